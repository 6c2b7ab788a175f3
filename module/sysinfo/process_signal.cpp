// Signals through a process descriptor after the owner check.
#include "sysinfo/process_signal.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

namespace zlk::sysinfo {
namespace {

// Real and saved user ids from /proc/<pid>/status.
bool ProcessUsers(int64_t pid, uid_t &real, uid_t &saved) {
    const std::string path = "/proc/" + std::to_string(pid) + "/status";
    FILE *f = fopen(path.c_str(), "re");
    if (!f) return false;
    char line[256];
    bool found = false;
    while (fgets(line, sizeof line, f)) {
        unsigned r = 0, e = 0, s = 0;
        if (std::strncmp(line, "Uid:", 4) == 0 && sscanf(line + 4, "%u %u %u", &r, &e, &s) == 3) {
            real = r;
            saved = s;
            found = true;
            break;
        }
    }
    fclose(f);
    return found;
}

}  // namespace

int SignalProcessAs(int64_t pid, int signal, uid_t as) {
    if (pid <= 0 || pid > 0x3fffffff || signal < 1 || signal > 64) return EINVAL;
    const int fd = static_cast<int>(syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
    if (fd < 0) return errno;
    int error = 0;
    uid_t real = 0, saved = 0;
    if (as != 0) {
        if (!ProcessUsers(pid, real, saved)) {
            error = ESRCH;
        } else if (real != as && saved != as) {
            error = EPERM;
        }
    }
    if (!error && syscall(SYS_pidfd_send_signal, fd, signal, nullptr, 0) != 0) error = errno;
    close(fd);
    return error;
}

}  // namespace zlk::sysinfo
