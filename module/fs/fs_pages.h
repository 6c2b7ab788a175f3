// The console's file-system browser: the handlers the module registers and
// the helpers other modules may call. Every handler has the service-method
// shape (LanternServiceHandler) and returns an HTTP status.
#pragma once

#include <cstdint>

#include "lantern/lantern.h"
#include "pagekit/page_registration.h"

extern "C" {

/* Registered as "fSrOoT" and as the daemon's file-system method: the URL path
 * is the file-system path; a query word after "?" selects the operation. */
int fsInterfaceMethod(HWORK work, const char *query, int queryLength, uint32_t rights);
/* "ZLKRemote": open/read/write/close requests on files by handle (POST). */
int fsRemoteInterfaceMethod(HWORK work, const char *query, int queryLength, uint32_t rights);
/* "favicon.ico": a redirect to the console's status image. */
int faviconMethod(HWORK work, const char *query, int queryLength, uint32_t rights);
/* "Mounts": mounted file-system information and unmount. */
int mountInterfaceMethod(HWORK work, const char *query, int queryLength, uint32_t rights);

/* Lets a supplementary member of path's group act with that group: sets the
 * thread's file-system group to the entry's group when the login is listed as
 * a member of it. Leaves the file-system user as it found it. */
void fsAssumeEntryGroupForUser(HWORK work, const char *path);

/* A page whose script sends the browser to the root listing. 200. */
int RedirectToFSRoot(HWORK work);

/* Sends length bytes of text for a TEXTAREA ("<" and "&" as entities).
 * 0 or the send's error. */
int SendDataToTextBox(HWORK work, const char *data, int length);

/* A copy of text with quotes, backslash, "|" and "$" preceded by a backslash
 * and each backquote turned into ".". The caller frees it; null without memory. */
char *parmSecurityCheck(const char *text);

/* Lower-cases text in place; returns it. */
char *strlwr(char *text);

/* Sends the lines of the activity hand-off file (kActivityHandOff, in the
 * module's root-only directory) as HTML lines and removes the file. 200, or
 * 400 when there is no such regular file. */
int generateFSInfoTmpFile(HWORK work);

}  // extern "C"

namespace zlk::fs {

// The file browser's rows of the registration table.
extern const PageRow kRootRow, kFileSystemMethodRow, kRemoteRow, kFaviconRow, kMountsRow;

}  // namespace zlk::fs
