#include "login.h"

#include "lantern/lantern.h"

namespace lantern {

// No login records exist until the login service runs: every request is
// anonymous, and services that need a login are refused.
int DoKVSLocalLogin(WorkObject *, const char *, int) { return 200; }

// Until the login service runs there is no login page to redirect to: a bare
// 401 with an empty body is the whole refusal.
int ProcessAuthorizationFailure(WorkObject *work) {
    if (HttpOpenResponseHeaderTag(work, 401) == 0 &&
        HttpAddResponseHeaderContentLengthTag(work, 0, 0) == 0)
        HttpSendResponseHeader(work);
    return 401;
}

void ReleaseLoginRecord(LoginRecord *record) {
    if (record) record->useCount.fetch_sub(1);
}

}  // namespace lantern
