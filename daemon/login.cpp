#include "login.h"

#include "lantern/lantern.h"

namespace lantern {

// No login records exist until the login service runs: every request is
// anonymous, and services that need a login are refused.
int DoKVSLocalLogin(WorkObject *, const char *, int) { return 200; }

int ProcessAuthorizationFailure(WorkObject *) { return 401; }

void ReleaseLoginRecord(LoginRecord *record) {
    if (record) record->useCount.fetch_sub(1);
}

}  // namespace lantern
