// The scheduled-task page: jobs for the cron daemon in the cron.d directory.
#pragma once

#include <cstdint>

#include "lantern/lantern.h"
#include "pagekit/page_registration.h"

extern "C" {

/* "ScheduledCommands": the list, the form, and create, change and delete
 * (same-site POSTs). */
int CronMethod(HWORK work, const char *query, int queryLength, uint32_t rights);

/* The request's login name reduced to its leaf (*name, 1024 bytes) and its
 * password (*password, 256 bytes); the caller frees both. 0, or 1 when the
 * request has no login (both null then). */
int GetZLKAuthenticatedUser(HWORK work, char **name, char **password);

}  // extern "C"

namespace zlk::cron {

extern const PageRow kCronRow;

}  // namespace zlk::cron
