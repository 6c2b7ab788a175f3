// Login records and the authorization hand-offs of the request path.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>

#include "work_object.h"

namespace lantern {

inline constexpr uint32_t kLoginInvalidated = 0x1;
inline constexpr uint32_t kLoginPrivileged = 0x20;
inline constexpr uint32_t kLoginPrivilegedToo = 0x40;
inline constexpr uint32_t kLoginPasswordExpired = 0x10;
inline constexpr int kMaxSupplementaryGroups = 64;
inline constexpr int kTokenSize = 680;
inline constexpr int kUserNameSize = 512;

struct LoginRecord {
    LoginRecord *next;
    LoginRecord *previous;
    std::atomic<int> useCount;
    uint32_t lastUse;
    uint32_t loginTime;
    std::atomic<uint32_t> flags;
    uint32_t reserved;
    uid_t uid;
    gid_t gid;
    int groupCount;  // supplementary groups, so handlers open files with the user's whole identity
    gid_t groups[kMaxSupplementaryGroups];
    uint32_t codePage;
    uint32_t tokenLength;
    uint32_t userNameLength;
    char token[kTokenSize];
    char userName[kUserNameSize];
};

// Checks Basic credentials or the login cookie's token; attaches the login
// record to the work object (holding a reference) when one matches. Returns
// an HTTP status (200 to go on), or 12 when the user's password has expired.
int DoKVSLocalLogin(WorkObject *work, const char *token, int length);

// The answer to a request that failed authorization.
int ProcessAuthorizationFailure(WorkObject *work);

// Drops a work object's reference to a record.
void ReleaseLoginRecord(LoginRecord *record);

}  // namespace lantern
