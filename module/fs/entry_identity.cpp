// The file-system identity per entry: a user listed as a member of an entry's
// group acts with that group on it.
#include <grp.h>
#include <pwd.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <vector>

#include "fs_internal.h"
#include "fs_pages.h"

namespace zlk::fs {

struct GroupMembershipCache {
    std::map<gid_t, bool> member;
};

GroupMembershipCache *NewGroupMembershipCache() {
    return new (std::nothrow) GroupMembershipCache;
}
void FreeGroupMembershipCache(GroupMembershipCache *cache) {
    delete cache;
}

void LoginIdentity(HWORK work, uid_t &uid, gid_t &gid) {
    uint32_t u = static_cast<uint32_t>(getuid()), g = static_cast<uint32_t>(getgid());
    HttpGetLoginIdentity(work, &u, &g);
    uid = static_cast<uid_t>(u);
    gid = static_cast<gid_t>(g);
}

namespace {

// Reentrant look-ups: several workers run pages at once.
bool IsListedMember(gid_t group, uid_t uid) {
    std::vector<char> buffer(16384);
    struct group entry;
    struct group *found = nullptr;
    int rc;
    while ((rc = getgrgid_r(group, &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
           buffer.size() < (1u << 22))
        buffer.resize(buffer.size() * 2);
    if (rc != 0 || !found || !found->gr_mem) return false;
    std::vector<char> userBuffer(4096);
    for (char **name = found->gr_mem; *name; ++name) {
        struct passwd pw;
        struct passwd *user = nullptr;
        if (getpwnam_r(*name, &pw, userBuffer.data(), userBuffer.size(), &user) == 0 && user &&
            user->pw_uid == uid)
            return true;
    }
    return false;
}

}  // namespace

void AssumeEntryGroup(HWORK work, const char *path, GroupMembershipCache *cache) {
    if (!path) return;
    uid_t loginUid;
    gid_t loginGid;
    LoginIdentity(work, loginUid, loginGid);
    // The check itself runs with the daemon's own user so that it cannot fail
    // on rights; the caller's file-system user is put back afterwards (it is
    // root inside the configuration-file save).
    const uid_t previous = static_cast<uid_t>(setfsuid(getuid()));
    struct stat st;
    const bool found = stat(path, &st) == 0;
    setfsuid(previous);
    if (!found || st.st_gid == loginGid) return;
    bool member;
    if (cache) {
        auto known = cache->member.find(st.st_gid);
        if (known != cache->member.end()) {
            member = known->second;
        } else {
            member = IsListedMember(st.st_gid, loginUid);
            cache->member.emplace(st.st_gid, member);
        }
    } else {
        member = IsListedMember(st.st_gid, loginUid);
    }
    if (member) setfsgid(st.st_gid);
}

}  // namespace zlk::fs

extern "C" void fsAssumeEntryGroupForUser(HWORK work, const char *path) {
    zlk::fs::AssumeEntryGroup(work, path, nullptr);
}
