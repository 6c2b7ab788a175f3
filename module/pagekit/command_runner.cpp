// Runs outside programs with an argument vector (never a shell) and reads
// their output through a pipe.
#include "command_runner.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/fsuid.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

extern char **environ;

namespace zlk {
namespace {

// The program's full path from PATH, so that the child only has to execve.
std::string FindOnPath(const std::string &name) {
    if (name.find('/') != std::string::npos) return name;
    const char *path = getenv("PATH");
    std::string_view list = path && *path ? path : "/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin";
    while (true) {
        const size_t colon = list.find(':');
        std::string candidate(list.substr(0, colon));
        if (candidate.empty()) candidate = ".";
        candidate += '/';
        candidate += name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        if (colon == std::string_view::npos) return "";
        list.remove_prefix(colon + 1);
    }
}

// Only async-signal-safe calls: the parent has other threads.
[[noreturn]] void ExecChild(const char *program, char *const *argv, int outFd, bool dropIdentity,
                            uid_t uid, gid_t gid) {
    int devnull = open("/dev/null", O_RDWR);
    if (devnull < 0) _exit(127);
    dup2(devnull, STDIN_FILENO);
    dup2(outFd, STDOUT_FILENO);
    dup2(devnull, STDERR_FILENO);
#ifdef SYS_close_range
    syscall(SYS_close_range, 3u, ~0u, 0u);
#endif
    struct sigaction dfl;
    std::memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    sigaction(SIGPIPE, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // execve gives the program the effective ids, not the thread's file-system
    // ids, so the user's identity must become the real one first. The
    // supplementary groups come with the thread's credentials.
    if (dropIdentity) {
        if (syscall(SYS_setresgid, gid, gid, gid) != 0) _exit(126);
        if (syscall(SYS_setresuid, uid, uid, uid) != 0) _exit(126);
    }
    execve(program, argv, environ);
    _exit(127);
}

}  // namespace

int RunCommand(const std::vector<std::string> &argv, RunAs who,
               const std::function<bool(std::string_view)> &onLine, int *status, size_t maxLine) {
    if (status) *status = -1;
    if (argv.empty()) return EINVAL;
    const std::string program = FindOnPath(argv[0]);
    if (program.empty()) return ENOENT;
    std::vector<char *> args;
    args.reserve(argv.size() + 1);
    for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);

    // setfsuid/setfsgid with an invalid id only report the current value.
    const uid_t uid = static_cast<uid_t>(setfsuid(static_cast<uid_t>(-1)));
    const gid_t gid = static_cast<gid_t>(setfsgid(static_cast<gid_t>(-1)));

    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return errno;
    const pid_t pid = fork();
    if (pid < 0) {
        const int error = errno;
        close(fds[0]);
        close(fds[1]);
        return error;
    }
    if (pid == 0)
        ExecChild(program.c_str(), args.data(), fds[1], who == RunAs::ThreadIdentity, uid, gid);
    close(fds[1]);

    std::string pending;
    char buffer[16384];
    bool reading = true;
    while (reading) {
        const ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        pending.append(buffer, static_cast<size_t>(n));
        size_t start = 0;
        while (reading) {
            const size_t newline = pending.find('\n', start);
            if (newline == std::string::npos) break;
            std::string_view line(pending.data() + start, newline - start);
            if (line.size() > maxLine) line = line.substr(0, maxLine);
            reading = onLine(line);
            start = newline + 1;
        }
        pending.erase(0, start);
        if (pending.size() > maxLine) {  // an endless line: hand over its start
            if (reading) reading = onLine(std::string_view(pending).substr(0, maxLine));
            pending.clear();
            // skip the rest of that line
            while (reading) {
                const ssize_t m = read(fds[0], buffer, sizeof buffer);
                if (m < 0 && errno == EINTR) continue;
                if (m <= 0) break;
                const void *nl = std::memchr(buffer, '\n', static_cast<size_t>(m));
                if (nl) {
                    const char *after = static_cast<const char *>(nl) + 1;
                    pending.assign(after, static_cast<size_t>(buffer + m - after));
                    break;
                }
            }
        }
    }
    if (reading && !pending.empty()) onLine(pending);
    // A reader that stopped early must not leave the child blocked on the pipe.
    close(fds[0]);
    if (!reading) kill(pid, SIGTERM);
    int waitStatus = 0;
    while (waitpid(pid, &waitStatus, 0) < 0) {
        if (errno != EINTR) {
            waitStatus = -1;
            break;
        }
    }
    if (status) *status = waitStatus;
    return 0;
}

}  // namespace zlk
