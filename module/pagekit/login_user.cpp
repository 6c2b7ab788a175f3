// The login of the request as the console shows it.
#include "login_user.h"

#include <sys/fsuid.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zlk {

std::string LeafUserName(std::string_view name) {
    if (!name.empty() && name.back() == '.') {
        name.remove_suffix(1);
        const size_t dot = name.rfind('.');
        name = dot == std::string_view::npos ? std::string_view() : name.substr(0, dot);
    }
    if (!name.empty() && name.front() == '.') name.remove_prefix(1);
    return std::string(name.substr(0, name.find('.')));
}

bool PrivilegedLogin(HWORK work) {
    return (HttpGetLoginInfoFlags(work) &
            (LANTERN_LOGIN_PRIVILEGED | LANTERN_LOGIN_PRIVILEGED_TOO)) != 0;
}

PrivilegedLoginIdentity::PrivilegedLoginIdentity(HWORK work) {
    if (!PrivilegedLogin(work)) return;
    uid_ = static_cast<uid_t>(setfsuid(0));
    gid_ = static_cast<gid_t>(setfsgid(0));
    switched_ = true;
}

PrivilegedLoginIdentity::~PrivilegedLoginIdentity() {
    if (!switched_) return;
    setfsuid(uid_);
    setfsgid(gid_);
}

}  // namespace zlk

extern "C" int GetZLKAuthenticatedUser(HWORK work, char **name, char **password) {
    if (!name || !password) return 1;
    *name = nullptr;
    *password = nullptr;
    char nameBuffer[1024], passwordBuffer[256];
    uint32_t nameSize = sizeof nameBuffer - 1, passwordSize = sizeof passwordBuffer - 1;
    const int rc = serviceGetUserLoginInfo(work, nameBuffer, &nameSize, passwordBuffer,
                                           &passwordSize, nullptr);
    if (rc != 0) {
        explicit_bzero(passwordBuffer, sizeof passwordBuffer);
        return 1;
    }
    const std::string leaf = zlk::LeafUserName(std::string_view(nameBuffer, nameSize));
    *name = static_cast<char *>(calloc(1024, 1));
    *password = static_cast<char *>(calloc(256, 1));
    if (!*name || !*password) {
        free(*name);
        free(*password);
        *name = *password = nullptr;
        explicit_bzero(passwordBuffer, sizeof passwordBuffer);
        return 1;
    }
    snprintf(*name, 1024, "%s", leaf.c_str());
    memcpy(*password, passwordBuffer, passwordSize);
    explicit_bzero(passwordBuffer, sizeof passwordBuffer);
    return 0;
}
