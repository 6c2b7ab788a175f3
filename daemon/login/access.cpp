#include "login/access.h"

#include "login/login.h"
#include "net/listeners.h"

namespace lantern {

int ForceAuthentication = 1;
int NoLoggedInAllowedFlag = 0;

namespace {

constexpr uint32_t kRightsBits = 0x407;

AccessDecision EnforceServiceRights(uint32_t serviceFlags, AccessDecision d) {
    if (!(serviceFlags & kRightsBits)) return d;
    if (serviceFlags & 0x1) {
        if (!(d.rights & 0x1)) d.status = 401;
        d.rights |= 0x2;
    } else if ((serviceFlags & 0x2) && !(d.rights & 0x2)) {
        d.status = 401;
    }
    return d;
}

}  // namespace

AccessDecision DecideAccess(uint32_t serviceFlags, LoginRecord *user, bool tls, bool progressMark) {
    if (ForceAuthentication != 1)
        return {200, NoLoggedInAllowedFlag == 1 ? 0x30000000u : 0x10000007u};
    if (SSLAlways && !tls) return {401, 0};
    const uint32_t T = tls ? 0x8 : 0;
    AccessDecision d{200, T};
    if (!user) {
        if (!progressMark && (serviceFlags & kRightsBits)) d.status = 401;
    } else {
        if (serviceFlags & 0x20) user->flags.fetch_or(0x4);
        const uint32_t U = user->flags.load();
        d.rights = T + 4;
        if (U & 0x10) {
            if (!(serviceFlags & 0x400)) {
                d.rights = T | 0x407;
            } else {
                d.status = 401;
            }
        } else if (U & 0x20) {
            d.rights = T | 7;
        } else if (U & 0x40) {
            d.rights = T | 6;
        }
    }
    return EnforceServiceRights(serviceFlags, d);
}

}  // namespace lantern
