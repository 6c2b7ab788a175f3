// What handlers may learn about the logged-in user of a request.
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "credential_token.h"
#include "lantern/lantern.h"
#include "login/login.h"

using lantern::LoginRecord;

extern "C" int serviceGetUserLoginInfo(HWORK work, char *name, uint32_t *nameSize, char *password,
                                       uint32_t *passwordSize, uint32_t *codePage) {
    using namespace lantern;
    if (!IsValidWork(work) || (work->flags & kWorkClient)) return EINVAL;
    const LoginRecord *user = work->user;
    if (!user) return ENODATA;
    // The record keeps only the token; the password is decoded for this call.
    char text[kTokenSize + 1];
    int length = uudecode(user->token, static_cast<int>(user->tokenLength), text);
    const char *colon =
        length > 0 ? static_cast<const char *>(std::memchr(text, ':', static_cast<size_t>(length)))
                   : nullptr;
    if (!colon) {
        WipeCredentials(text, sizeof text);
        return 500;
    }
    const uint32_t nameLength = static_cast<uint32_t>(colon - text);
    const uint32_t passwordLength = static_cast<uint32_t>(length) - nameLength - 1;
    int rc = 0;
    if (nameSize) {
        if (name && *nameSize >= nameLength)
            std::memcpy(name, text, nameLength);
        else
            rc = EOVERFLOW;
        *nameSize = nameLength;
    }
    if (passwordSize) {
        if (password && *passwordSize >= passwordLength)
            std::memcpy(password, colon + 1, passwordLength);
        else
            rc = EOVERFLOW;
        *passwordSize = passwordLength;
    }
    if (codePage) *codePage = user->codePage;
    WipeCredentials(text, sizeof text);
    return rc;
}

extern "C" int HttpGetLoginIdentity(HWORK work, uint32_t *uid, uint32_t *gid) {
    using namespace lantern;
    if (!IsValidWork(work)) return -1;
    const LoginRecord *user = work->user;
    if (uid) *uid = user ? static_cast<uint32_t>(user->uid) : static_cast<uint32_t>(getuid());
    if (gid) *gid = user ? static_cast<uint32_t>(user->gid) : static_cast<uint32_t>(getgid());
    return 0;
}

extern "C" uint32_t HttpGetLoginInfoFlags(HWORK work) {
    using namespace lantern;
    if (!IsValidWork(work) || !work->user || work->progressMark) return 0;
    return work->user->flags.load();
}
