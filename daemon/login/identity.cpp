#include "login/identity.h"

#include <sys/fsuid.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "lantern/lantern.h"
#include "login/login.h"

namespace lantern {
namespace {

thread_local bool t_switched = false;
thread_local bool t_broken = false;
// The worker's own supplementary groups. Read at the thread's first switch
// only: every switch is undone (or the thread ends), so they never change.
thread_local bool t_groupsSaved = false;
thread_local std::vector<gid_t> t_savedGroups;

// The raw system call: the C library's setgroups() changes every thread of
// the process, which would hand one user's groups to all concurrent requests.
int SetThreadGroups(const gid_t *groups, size_t count) {
    return static_cast<int>(syscall(SYS_setgroups, count, groups));
}

bool SaveThreadGroups() {
    if (t_groupsSaved) return true;
    int n = getgroups(0, nullptr);
    if (n < 0) return false;
    t_savedGroups.resize(static_cast<size_t>(n));
    n = getgroups(n, t_savedGroups.data());
    if (n < 0) return false;
    t_savedGroups.resize(static_cast<size_t>(n));
    t_groupsSaved = true;
    return true;
}

// setfsuid/setfsgid report no errors; reading the value back tells.
bool FsUidIs(uid_t uid) {
    return static_cast<uid_t>(setfsuid(static_cast<uid_t>(-1))) == uid;
}
bool FsGidIs(gid_t gid) {
    return static_cast<gid_t>(setfsgid(static_cast<gid_t>(-1))) == gid;
}

}  // namespace

int httpSetProcessEUIDToUser(WorkObject *work) {
    // The process's real ids never change after start-up: read them once.
    static const uid_t processUid = getuid();
    static const gid_t processGid = getgid();
    work->savedUid = processUid;
    work->savedGid = processGid;
    LoginRecord *user = work->user;
    if (!user) return 0;
    // A handler must never run with root's identity on a user's behalf.
    if (!SaveThreadGroups()) return errno ? errno : EPERM;
    t_switched = true;
    size_t count = static_cast<size_t>(user->groupCount > 0 ? user->groupCount : 0);
    if (SetThreadGroups(user->groups, count) != 0) return errno ? errno : EPERM;
    setfsgid(user->gid);
    setfsuid(user->uid);
    if (!FsGidIs(user->gid) || !FsUidIs(user->uid)) return EPERM;
    return 0;
}

int httpRestoreProcessEUID(WorkObject *work) {
    if (!t_switched) return 0;
    t_switched = false;
    setfsuid(work->savedUid);
    setfsgid(work->savedGid);
    bool ok = SetThreadGroups(t_savedGroups.data(), t_savedGroups.size()) == 0;
    if (!ok || !FsUidIs(work->savedUid) || !FsGidIs(work->savedGid)) {
        Eprintf("Cannot restore the worker's identity (errno %d)", errno);
        t_broken = true;
    }
    return 0;
}

bool ThreadIdentityBroken() {
    return t_broken;
}

}  // namespace lantern
