#include "command_output.h"

#include <fcntl.h>
#include <sys/fsuid.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace zlk {

namespace {

// In the child: only async-signal-safe calls until exec.
[[noreturn]] void ExecAsThreadIdentity(char *const *args, int output) {
    // setfsuid/setfsgid with an invalid id change nothing and return the
    // current value.
    const uid_t uid = static_cast<uid_t>(setfsuid(static_cast<uid_t>(-1)));
    const gid_t gid = static_cast<gid_t>(setfsgid(static_cast<gid_t>(-1)));
    const int in = open("/dev/null", O_RDONLY);
    const int err = open("/dev/null", O_WRONLY);
    if (in < 0 || err < 0 || dup2(in, 0) < 0 || dup2(output, 1) < 0 || dup2(err, 2) < 0) _exit(126);
    if (setresgid(gid, gid, gid) != 0 || setresuid(uid, uid, uid) != 0) _exit(126);
    execvp(args[0], args);
    _exit(127);
}

}  // namespace

CommandResult RunCommand(const std::vector<std::string> &argv, size_t maxOutput) {
    CommandResult result;
    if (argv.empty()) {
        result.error = EINVAL;
        return result;
    }
    std::vector<char *> args;
    for (const auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    int pipeEnds[2];
    if (pipe2(pipeEnds, O_CLOEXEC) != 0) {
        result.error = errno;
        return result;
    }
    const pid_t pid = fork();
    if (pid == 0) ExecAsThreadIdentity(args.data(), pipeEnds[1]);
    const int forkError = errno;
    close(pipeEnds[1]);
    if (pid < 0) {
        close(pipeEnds[0]);
        result.error = forkError;
        return result;
    }
    char buffer[8192];
    for (;;) {
        const ssize_t n = read(pipeEnds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        const size_t room = maxOutput - std::min(maxOutput, result.output.size());
        result.output.append(buffer, std::min(room, static_cast<size_t>(n)));
    }
    close(pipeEnds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // 127 from the child means exec failed: the program is not there.
    result.started = result.status != 127;
    if (!result.started) result.error = ENOENT;
    return result;
}

}  // namespace zlk
