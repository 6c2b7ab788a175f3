// The shadow storage pages: volumes and their shadow status, the policies,
// the duplicate-file and merged-view options, and the policy form.
#pragma once

#include <cstdint>

#include "lantern/lantern.h"
#include "pagekit/page_registration.h"

extern "C" {

/* "shadowvol": the options page, the policy form and its actions
 * (state changes only as same-site POSTs). */
int hbxShadowMethod(HWORK work, const char *query, int queryLength, uint32_t rights);

}  // extern "C"

namespace zlk::shadow {

// Registered only where the file-sharing module is installed.
extern const PageRow kShadowRow;

}  // namespace zlk::shadow
