// The status and rights word a request gets from its service and login.
#pragma once

#include <cstdint>

namespace lantern {

struct LoginRecord;

extern int ForceAuthentication;  // 1: services' rights are enforced
extern int NoLoggedInAllowedFlag;

struct AccessDecision {
    int status;       // 200 or 401
    uint32_t rights;  // handed to the handler
};

// serviceFlags: the service's registration flags; user: the attached login
// record or null (its flags may gain 0x4); tls: the connection uses TLS;
// progressMark: the request is an unauthenticated progress poll.
AccessDecision DecideAccess(uint32_t serviceFlags, LoginRecord *user, bool tls, bool progressMark);

}  // namespace lantern
