// The service log viewer: only the named logs of the file-sharing services.
#include <fcntl.h>
#include <sys/fsuid.h>
#include <unistd.h>

#include <cstring>

#include "fs_internal.h"
#include "fs_pages.h"
#include "pagekit/module_paths.h"

namespace zlk::fs {
namespace {

constexpr const char *kServiceLogs[] = {
    "hbxserv.log",    "hbx2jsv.log", "hbxserv.audit.log", "hbx2jsv.audit.log",
    "libzlk2afp.log", "afptcp.log",  "libzlk2cifs.log",   "cifs.log",
};

bool Under(const std::string &path, const char *root, std::string &rest) {
    std::string real;
    if (!zlk::SystemPath(root, real)) return false;
    real += '/';
    if (path.compare(0, real.size(), real) != 0) return false;
    rest = path.substr(real.size());
    return true;
}

// Restores the file-system identity on every way out.
struct IdentityGuard {
    bool switched = false;
    uid_t uid = 0;
    gid_t gid = 0;
    void becomeRoot() {
        uid = static_cast<uid_t>(setfsuid(0));
        gid = static_cast<gid_t>(setfsgid(0));
        switched = true;
    }
    ~IdentityGuard() {
        if (switched) {
            setfsuid(uid);
            setfsgid(gid);
        }
    }
};

int CheckPermittedLog(const std::string &path) {
    std::string rest;
    if (Under(path, "/var/opt/tarvek/log", rest)) {
        for (const char *name : kServiceLogs)
            if (rest == name) return 0;
        return 400;
    }
    if (Under(path, "/media/jsv", rest) || Under(path, "/usr/tarvek", rest)) {
        // Volume audit logs need the file-sharing module's volume list.
        if (!zlk2hbxLoadHandle) return 400;
        return 400;
    }
    return 403;
}

}  // namespace

int fsViewFile(HWORK work) {
    std::string path;
    if (!RequestPath(work, path)) return 400;
    IdentityGuard guard;
    if (HttpGetLoginInfoFlags(work) & (LANTERN_LOGIN_PRIVILEGED | LANTERN_LOGIN_PRIVILEGED_TOO))
        guard.becomeRoot();
    if (int status = CheckPermittedLog(path)) return status;
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return 400;
    return SendRegularFile(work, path);
}

}  // namespace zlk::fs
