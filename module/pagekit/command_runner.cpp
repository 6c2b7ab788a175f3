// Runs outside programs with an argument vector (never a shell) and pumps
// their standard input, output and error through pipes with poll.
#include "command_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/fsuid.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>

#include "module_paths.h"
#include "unique_fd.h"

extern char **environ;

namespace zlk {
namespace {

using lantern::unique_fd;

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

// Everything the child needs, prepared before fork: after it only
// async-signal-safe calls are allowed, as the parent has other threads.
struct ChildPlan {
    const char *program = nullptr;
    char *const *argv = nullptr;
    char *const *envp = nullptr;
    int in = -1, out = -1, err = -1;  // -1: /dev/null
    int report = -1;                  // close-on-exec; gets the errno of a failed start
    bool dropIdentity = false;
    uid_t uid = 0;
    gid_t gid = 0;
    int maxFd = 1024;  // for closing stray descriptors without close_range
};

[[noreturn]] void FailChild(int report, int code) {
    const int error = errno;
    if (report >= 0) {
        ssize_t ignored = write(report, &error, sizeof error);
        (void)ignored;
    }
    _exit(code);
}

// Moves fd above the standard three, so that the dup2 calls below cannot
// overwrite one source with another.
int AboveStandard(int fd, int devnull) {
    if (fd < 0) fd = devnull;
    return fd > STDERR_FILENO ? fd : fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
}

void CloseFrom(int first, int last, int maxFd) {
    if (first > last) return;
#ifdef SYS_close_range
    if (syscall(SYS_close_range, static_cast<unsigned>(first), static_cast<unsigned>(last), 0u) ==
        0)
        return;
#endif
    for (int fd = first; fd <= last && fd < maxFd; ++fd) close(fd);
}

// Sets up the three standard descriptors, closes every other one but the
// report pipe (itself close-on-exec), resets signals, takes the identity and
// executes the program. The process group or session is the caller's job.
[[noreturn]] void ExecChild(const ChildPlan &plan) {
    int report = plan.report;
    if (report >= 0 && report <= STDERR_FILENO)
        report = fcntl(report, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    const int devnull = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (devnull < 0) FailChild(report, 127);
    const int in = AboveStandard(plan.in, devnull);
    const int out = AboveStandard(plan.out, devnull);
    const int err = AboveStandard(plan.err, devnull);
    if (in < 0 || out < 0 || err < 0 || dup2(in, STDIN_FILENO) < 0 ||
        dup2(out, STDOUT_FILENO) < 0 || dup2(err, STDERR_FILENO) < 0)
        FailChild(report, 127);
    // Descriptors opened without close-on-exec by other code must not reach
    // the program either.
    if (report > STDERR_FILENO) {
        CloseFrom(STDERR_FILENO + 1, report - 1, plan.maxFd);
        CloseFrom(report + 1, INT_MAX, plan.maxFd);
    } else {
        CloseFrom(STDERR_FILENO + 1, INT_MAX, plan.maxFd);
    }
    // Ignored signals and the signal mask survive execve: the daemon ignores
    // SIGQUIT and its workers block SIGPIPE.
    struct sigaction dfl;
    std::memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig)
        if (sig != SIGKILL && sig != SIGSTOP) sigaction(sig, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // execve gives the program the effective ids, not the thread's file-system
    // ids, so the user's identity must become the real one first. The
    // supplementary groups come with the thread's credentials.
    if (plan.dropIdentity) {
        if (syscall(SYS_setresgid, plan.gid, plan.gid, plan.gid) != 0) FailChild(report, 126);
        if (syscall(SYS_setresuid, plan.uid, plan.uid, plan.uid) != 0) FailChild(report, 126);
    } else {
        // The daemon's own identity: the program is found and opened with
        // it, not with the login's file-system ids the worker carries.
        syscall(SYS_setfsgid, getegid());
        syscall(SYS_setfsuid, geteuid());
    }
    execve(plan.program, plan.argv, plan.envp);
    FailChild(report, 127);
}

// Owns what a ChildPlan points to.
struct PreparedCommand {
    std::string program;
    std::vector<char *> argv;
    std::vector<std::string> extraEnvironment;
    std::vector<char *> envp;
    uid_t uid = 0;
    gid_t gid = 0;
    int maxFd = 1024;

    // 0 or errno (EINVAL for an empty argv or a malformed environment entry,
    // ENOENT when the program is not found).
    int Prepare(const std::vector<std::string> &args, RunAs who,
                const std::vector<std::string> &environment) {
        if (args.empty()) return EINVAL;
        program = FindOnPath(args[0]);
        if (program.empty()) return ENOENT;
        for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);

        extraEnvironment = environment;
        for (const std::string &entry : extraEnvironment) {
            const size_t eq = entry.find('=');
            if (eq == 0 || eq == std::string::npos) return EINVAL;
        }
        for (char **e = environ; e && *e; ++e) {
            const std::string_view entry = *e;
            const std::string_view name = entry.substr(0, entry.find('='));
            bool replaced = false;
            for (const std::string &extra : extraEnvironment)
                replaced = replaced || std::string_view(extra).substr(0, extra.find('=')) == name;
            if (!replaced) envp.push_back(*e);
        }
        for (std::string &extra : extraEnvironment) envp.push_back(extra.data());
        envp.push_back(nullptr);

        // setfsuid/setfsgid with an invalid id only report the current value.
        uid = static_cast<uid_t>(setfsuid(static_cast<uid_t>(-1)));
        gid = static_cast<gid_t>(setfsgid(static_cast<gid_t>(-1)));
        dropIdentity = who == RunAs::ThreadIdentity;
        struct rlimit limit;
        if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
            maxFd = static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 1 << 20));
        return 0;
    }

    ChildPlan Plan() const {
        ChildPlan plan;
        plan.program = program.c_str();
        plan.argv = argv.data();
        plan.envp = envp.data();
        plan.dropIdentity = dropIdentity;
        plan.uid = uid;
        plan.gid = gid;
        plan.maxFd = maxFd;
        return plan;
    }

    bool dropIdentity = false;
};

// The errno a starting child wrote to its report pipe, or 0 once the pipe
// closes on a successful execve.
int ReadStartReport(int fd) {
    int error = 0;
    size_t got = 0;
    while (got < sizeof error) {
        const ssize_t n = read(fd, reinterpret_cast<char *>(&error) + got, sizeof error - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    return got == sizeof error ? (error ? error : ECHILD) : 0;
}

int WaitFor(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return status;
}

// Splits output into lines for the callback, cutting lines at maxLine and
// skipping the rest of a cut line.
class LineSplitter {
  public:
    LineSplitter(size_t maxLine, const std::function<bool(std::string_view)> &onLine)
        : maxLine_(maxLine), onLine_(onLine) {}

    // False once the callback asked to stop.
    bool Feed(const char *data, size_t size) {
        const char *end = data + size;
        while (data < end) {
            const char *newline =
                static_cast<const char *>(std::memchr(data, '\n', static_cast<size_t>(end - data)));
            if (skipping_) {
                if (!newline) return true;
                skipping_ = false;
                data = newline + 1;
                continue;
            }
            if (!newline) {
                pending_.append(data, end);
                if (pending_.size() > maxLine_) {  // an endless line: hand over its start
                    skipping_ = true;
                    return Hand(pending_);
                }
                return true;
            }
            bool more;
            if (pending_.empty()) {
                more = Hand(std::string_view(data, static_cast<size_t>(newline - data)));
            } else {
                pending_.append(data, newline);
                more = Hand(pending_);
            }
            data = newline + 1;
            if (!more) return false;
        }
        return true;
    }

    // Hands over a last line without a line end.
    bool Finish() { return pending_.empty() || Hand(pending_); }

  private:
    bool Hand(std::string_view line) {
        if (line.size() > maxLine_) line = line.substr(0, maxLine_);
        const bool more = !onLine_ || onLine_(line);
        pending_.clear();
        return more;
    }

    size_t maxLine_;
    const std::function<bool(std::string_view)> &onLine_;
    std::string pending_;
    bool skipping_ = false;
};

long long NowMs() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Blocks SIGPIPE in the calling thread while it writes to a program that may
// have closed its standard input, and drops a SIGPIPE that the writes raised,
// so that a process without a SIGPIPE handler is not killed.
class SigpipeGuard {
  public:
    SigpipeGuard() {
        sigemptyset(&pipeOnly_);
        sigaddset(&pipeOnly_, SIGPIPE);
        sigset_t pending;
        sigemptyset(&pending);
        sigpending(&pending);
        wasPending_ = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &pipeOnly_, &old_);
    }
    ~SigpipeGuard() {
        if (!wasPending_) {
            const struct timespec zero = {0, 0};
            while (sigtimedwait(&pipeOnly_, nullptr, &zero) < 0 && errno == EINTR) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }

  private:
    sigset_t pipeOnly_, old_;
    bool wasPending_ = false;
};

bool SetNonBlocking(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

}  // namespace

bool RunResult::Exited() const {
    return error == 0 && status != -1 && WIFEXITED(status);
}
int RunResult::ExitCode() const {
    return Exited() ? WEXITSTATUS(status) : -1;
}
int RunResult::Signal() const {
    return status != -1 && WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}
bool RunResult::Succeeded() const {
    return !timedOut && Exited() && ExitCode() == 0;
}

std::string RunResult::Describe() const {
    if (timedOut) return "timed out";
    if (error) return std::strerror(error);
    if (Exited()) return "exit status " + std::to_string(ExitCode());
    if (Signal()) return "killed by signal " + std::to_string(Signal());
    return "not run";
}

RunResult Run(const std::vector<std::string> &argv, const RunOptions &options,
              const std::function<bool(std::string_view)> &onLine) {
    RunResult result;
    PreparedCommand command;
    if ((result.error = command.Prepare(argv, options.who, options.environment)) != 0)
        return result;

    int p[2];
    auto makePipe = [&](unique_fd &readEnd, unique_fd &writeEnd) {
        if (pipe2(p, O_CLOEXEC) != 0) return false;
        readEnd.reset(p[0]);
        writeEnd.reset(p[1]);
        return true;
    };
    unique_fd outRead, outWrite, errRead, errWrite, inRead, inWrite, reportRead, reportWrite;
    const bool separate = options.errors == RunOptions::Errors::Separate;
    if (!makePipe(outRead, outWrite) || (separate && !makePipe(errRead, errWrite)) ||
        (!options.input.empty() && !makePipe(inRead, inWrite)) ||
        !makePipe(reportRead, reportWrite)) {
        result.error = errno;
        return result;
    }

    ChildPlan plan = command.Plan();
    plan.in = inRead.get();
    plan.out = outWrite.get();
    plan.err = separate                                       ? errWrite.get()
               : options.errors == RunOptions::Errors::Joined ? outWrite.get()
                                                              : -1;
    plan.report = reportWrite.get();

    std::optional<SigpipeGuard> sigpipe;
    if (inWrite) sigpipe.emplace();
    const pid_t pid = fork();
    if (pid < 0) {
        result.error = errno;
        return result;
    }
    if (pid == 0) {
        // Its own process group, so that a time-out reaches its children too.
        setpgid(0, 0);
        ExecChild(plan);
    }
    setpgid(pid, pid);  // also here, so that no kill below can come before it
    outWrite.reset();
    errWrite.reset();
    inRead.reset();
    reportWrite.reset();
    if ((result.error = ReadStartReport(reportRead.get())) != 0) {
        WaitFor(pid);
        return result;
    }
    reportRead.reset();

    const long long deadline = options.timeoutMs > 0 ? NowMs() + options.timeoutMs : 0;
    LineSplitter lines(options.maxLine, onLine);
    size_t written = 0;
    if (inWrite && !SetNonBlocking(inWrite.get())) inWrite.reset();
    bool reading = true;
    char buffer[16384];
    while (reading && (outRead || errRead || inWrite)) {
        struct pollfd fds[3];
        nfds_t count = 0;
        auto watch = [&](const unique_fd &fd, short events) {
            if (fd) fds[count++] = {fd.get(), events, 0};
        };
        watch(outRead, POLLIN);
        watch(errRead, POLLIN);
        watch(inWrite, POLLOUT);
        int wait = -1;
        if (deadline) {
            const long long left = deadline - NowMs();
            if (left <= 0) {
                result.timedOut = true;
                break;
            }
            wait = static_cast<int>(std::min<long long>(left, 1 << 30));
        }
        const int ready = poll(fds, count, wait);
        if (ready < 0 && errno != EINTR) {
            result.error = errno;
            break;
        }
        if (ready <= 0) continue;
        for (nfds_t i = 0; i < count; ++i) {
            if (!fds[i].revents) continue;
            if (fds[i].fd == inWrite.get()) {
                const ssize_t n = write(inWrite.get(), options.input.data() + written,
                                        options.input.size() - written);
                if (n > 0) written += static_cast<size_t>(n);
                // A program that stops reading early is its own business.
                if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == options.input.size())
                    inWrite.reset();
                continue;
            }
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            const bool isOut = fds[i].fd == outRead.get();
            if (n <= 0) {
                (isOut ? outRead : errRead).reset();
            } else if (isOut) {
                reading = lines.Feed(buffer, static_cast<size_t>(n));
            } else if (result.errors.size() < RunResult::kMaxErrors) {
                result.errors.append(
                    buffer,
                    std::min(static_cast<size_t>(n), RunResult::kMaxErrors - result.errors.size()));
            }
        }
    }
    if (reading && !result.timedOut && !outRead) lines.Finish();
    // A reader that stopped early must not leave the program blocked on the pipe.
    outRead.reset();
    errRead.reset();
    inWrite.reset();
    if (!reading && !result.timedOut) kill(-pid, SIGTERM);

    // Output is closed; a time-out still applies to the program's ending.
    while (deadline && !result.timedOut) {
        int status = 0;
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            result.status = status;
            break;
        }
        if (done < 0 && errno != EINTR) break;
        const long long left = deadline - NowMs();
        if (left <= 0) {
            result.timedOut = true;
            break;
        }
        const struct timespec pause = {0, std::min<long long>(left, 10) * 1000000};
        nanosleep(&pause, nullptr);
    }
    if (result.timedOut) {
        kill(-pid, SIGKILL);
        kill(pid, SIGKILL);  // in case it left its group
        result.error = ETIMEDOUT;
    }
    if (result.status == -1) result.status = WaitFor(pid);
    return result;
}

int RunCommand(const std::vector<std::string> &argv, RunAs who,
               const std::function<bool(std::string_view)> &onLine, int *status, size_t maxLine) {
    RunOptions options;
    options.who = who;
    options.maxLine = maxLine;
    const RunResult result = Run(argv, options, onLine);
    if (status) *status = result.status;
    return result.error;
}

int StartDetached(const std::vector<std::string> &argv, RunAs who) {
    PreparedCommand command;
    if (const int error = command.Prepare(argv, who, {}); error != 0) return error;
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) return errno;
    unique_fd reportRead(p[0]), reportWrite(p[1]);
    ChildPlan plan = command.Plan();
    plan.report = reportWrite.get();

    // Double fork: the middle process leads the new session and ends at once,
    // so the program is never our child and no zombie can remain.
    const pid_t middle = fork();
    if (middle < 0) return errno;
    if (middle == 0) {
        if (setsid() < 0) FailChild(plan.report, 1);
        const pid_t program = fork();
        if (program < 0) FailChild(plan.report, 1);
        if (program == 0) ExecChild(plan);
        _exit(0);
    }
    reportWrite.reset();
    const int error = ReadStartReport(reportRead.get());
    WaitFor(middle);
    return error;
}

namespace {

// Runs fn with the thread's file-system ids switched to the process's own,
// so that the root-only directory is reachable whatever user the worker
// thread is serving at the moment.
template <class F>
auto WithDaemonIdentity(F fn) {
    const uid_t uid = static_cast<uid_t>(setfsuid(geteuid()));
    const gid_t gid = static_cast<gid_t>(setfsgid(getegid()));
    const auto result = fn();
    const int error = errno;
    setfsgid(gid);
    setfsuid(uid);
    errno = error;
    return result;
}

// The private directory's real path, created 0700 when missing. Fails with
// EPERM when something else sits there: a link, another owner, open modes.
int PrivateDirectory(std::string &out) {
    if (!SystemPath(kPrivateDirectory, out)) return errno;
    return WithDaemonIdentity([&]() -> int {
        const std::string parent = out.substr(0, out.rfind('/'));
        if (make_path(parent.c_str(), 0755) != 0) return errno;
        if (mkdir(out.c_str(), 0700) != 0 && errno != EEXIST) return errno;
        struct stat st;
        if (lstat(out.c_str(), &st) != 0) return errno;
        if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid()) return EPERM;
        if ((st.st_mode & 077) != 0 && chmod(out.c_str(), 0700) != 0) return errno;
        return 0;
    });
}

}  // namespace

PrivateTempFile::~PrivateTempFile() {
    Remove();
}

PrivateTempFile::PrivateTempFile(PrivateTempFile &&other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {
    other.path_.clear();
}

PrivateTempFile &PrivateTempFile::operator=(PrivateTempFile &&other) noexcept {
    if (this != &other) {
        Remove();
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::move(other.path_);
        other.path_.clear();
    }
    return *this;
}

int PrivateTempFile::Create(std::string_view stem) {
    Remove();
    if (stem.empty() || stem.size() > 64) return EINVAL;
    for (const char c : stem)
        if (!isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') return EINVAL;
    std::string name;
    if (const int error = PrivateDirectory(name); error != 0) return error;
    name += '/';
    name += stem;
    name += ".XXXXXX";
    const int fd = WithDaemonIdentity([&] { return mkostemp(name.data(), O_CLOEXEC); });
    if (fd < 0) return errno;
    fd_ = fd;
    path_ = std::move(name);
    return 0;
}

int PrivateTempFile::OpenAnonymous() {
    std::string directory;
    if (const int error = PrivateDirectory(directory); error != 0) {
        errno = error;
        return -1;
    }
    const int fd = WithDaemonIdentity(
        [&] { return open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600); });
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR)) return fd;
    // A file system without unnamed files: a named one, removed at once.
    PrivateTempFile named;
    if (const int error = named.Create("anon"); error != 0) {
        errno = error;
        return -1;
    }
    WithDaemonIdentity([&] { return unlink(named.path_.c_str()); });
    named.path_.clear();
    return std::exchange(named.fd_, -1);
}

void PrivateTempFile::Remove() {
    if (!path_.empty()) WithDaemonIdentity([&] { return unlink(path_.c_str()); });
    path_.clear();
    if (fd_ >= 0) close(std::exchange(fd_, -1));
}

}  // namespace zlk
