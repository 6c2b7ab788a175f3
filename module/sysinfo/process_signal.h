// Sending a signal with the request's identity: the daemon runs as root and
// kill() ignores file-system ids, so the permission check a user's own kill
// would make is made here, on a descriptor that pins the process.
#pragma once

#include <sys/types.h>

#include <cstdint>

namespace zlk::sysinfo {

// Sends signal to pid as user `as` would be allowed to: root any process,
// others only processes whose real or saved user id is theirs. 0, or ESRCH,
// EPERM, EINVAL (pid not positive or signal outside 1 to 64).
int SignalProcessAs(int64_t pid, int signal, uid_t as);

}  // namespace zlk::sysinfo
