// Runs turnstile, the helper that checks a password through PAM and reads the
// user's directory rights, and reads its verdict from its output lines.
//
// The credentials travel as two tokens on the helper's standard input, never
// on its command line, where every user of the machine could read them.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>

#include "credential_token.h"
#include "lantern/lantern.h"
#include "login/login.h"
#include "paths.h"

extern char **environ;

namespace lantern {

int HelperTimeoutSeconds = 30;

namespace {

constexpr std::string_view kHelperPath = "/opt/tarvek/lanternd/sbin/turnstile";
constexpr size_t kHelperLineMax = 4095;
constexpr int kTokenBuffer = 4 * 256 / 3 + 8;

enum class LineKind { Ignore, Failure, FailureStop, Info, Uid, Gid, Flag, Privileges };

struct LinePrefix {
    std::string_view prefix;
    LineKind kind;
};

constexpr LinePrefix kLinePrefixes[] = {
    {"PAM_PROMPT_ECHO_OFF: ", LineKind::Ignore},
    {"PAM_PROMPT_ECHO_ON: ", LineKind::Ignore},
    {"PAM_ERROR_MSG: ", LineKind::Failure},
    {"PAM_TEXT_INFO: ", LineKind::Failure},
    {"PAM_BINARY_PROMPT: ", LineKind::Failure},
    {"erroneous conversation ", LineKind::Failure},
    {"ERROR: invalid input parameters", LineKind::Failure},
    {"PAM_INFO: ", LineKind::Info},
    {"PAM_ERROR: ", LineKind::FailureStop},
    {"PAM_UID: ", LineKind::Uid},
    {"PAM_GID: ", LineKind::Gid},
    {"PAM_FLG: ", LineKind::Flag},
    {"PAM_PRIVS: ", LineKind::Privileges},
};

int DecimalAfter(std::string_view text) {
    std::string digits(text.substr(0, 16));
    return static_cast<int>(std::strtol(digits.c_str(), nullptr, 10));
}

// The child process and the two pipe ends the daemon keeps.
struct Helper {
    pid_t pid = -1;
    int input = -1;   // helper's standard input
    int output = -1;  // helper's standard output
};

void CloseFd(int &fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

int StartHelper(Helper &helper) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0) return errno;
    if (pipe2(out, O_CLOEXEC) != 0) {
        int err = errno;
        close(in[0]);
        close(in[1]);
        return err;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // dup2 onto 0 and 1 clears close-on-exec there; every other descriptor
    // of the daemon is close-on-exec and stays behind.
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // The workers block SIGPIPE; the helper starts with a clean signal state.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    const std::string path = SystemPath(kHelperPath);
    char arg0[] = "turnstile";
    char arg1[] = "--stdin";
    char *argv[] = {arg0, arg1, nullptr};
    fflush(nullptr);
    int rc = posix_spawn(&helper.pid, path.c_str(), &actions, &attr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    close(in[0]);
    close(out[1]);
    if (rc != 0) {
        close(in[1]);
        close(out[0]);
        helper.pid = -1;
        return rc;
    }
    helper.input = in[1];
    helper.output = out[0];
    return 0;
}

bool WriteAll(int fd, const char *data, size_t length) {
    while (length > 0) {
        ssize_t n = write(fd, data, length);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

using Clock = std::chrono::steady_clock;

int MillisecondsLeft(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Reaps the helper; one that outlives the deadline is killed, so no zombie
// and no stuck helper is left behind.
void ReapHelper(Helper &helper, Clock::time_point deadline) {
    if (helper.pid <= 0) return;
    for (;;) {
        int status = 0;
        pid_t r = waitpid(helper.pid, &status, WNOHANG);
        if (r == helper.pid || (r < 0 && errno != EINTR)) break;
        if (MillisecondsLeft(deadline) == 0) {
            kill(helper.pid, SIGKILL);
            while (waitpid(helper.pid, &status, 0) < 0 && errno == EINTR) {
            }
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    helper.pid = -1;
}

// Reads the helper's lines until it closes its output, says to stop, or
// the deadline passes. False on time-out.
bool ReadHelperLines(Helper &helper, HelperReport &report, Clock::time_point deadline) {
    std::string line;
    char buffer[4096];
    for (;;) {
        pollfd pfd{helper.output, POLLIN, 0};
        int ready = poll(&pfd, 1, MillisecondsLeft(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        ssize_t n = read(helper.output, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        for (ssize_t i = 0; i < n; ++i) {
            char c = buffer[i];
            if (c != '\n') {
                // A line longer than the limit keeps its first part only.
                if (line.size() < kHelperLineMax) line.push_back(c);
                continue;
            }
            if (!line.empty() && line.back() == '\r') line.pop_back();
            bool more = ClassifyHelperLine(line, report);
            line.clear();
            if (!more) return true;
        }
    }
    if (!line.empty()) ClassifyHelperLine(line, report);
    return true;
}

}  // namespace

bool ClassifyHelperLine(std::string_view line, HelperReport &report) {
    for (const LinePrefix &p : kLinePrefixes) {
        if (line.substr(0, p.prefix.size()) != p.prefix) continue;
        std::string_view rest = line.substr(p.prefix.size());
        switch (p.kind) {
            case LineKind::Ignore:
                return true;
            case LineKind::Failure:
                if (report.result == 0) report.result = 19;
                return true;
            case LineKind::FailureStop:
                if (report.result == 0) report.result = 19;
                return false;
            case LineKind::Info:
                if (PAMFlag) Dprintf("%.*s", static_cast<int>(line.size()), line.data());
                return true;
            case LineKind::Uid:
                report.uid = DecimalAfter(rest);
                report.sawUid = true;
                return true;
            case LineKind::Gid:
                report.gid = DecimalAfter(rest);
                report.sawGid = true;
                return true;
            case LineKind::Flag:
                report.expired = DecimalAfter(rest);
                return true;
            case LineKind::Privileges:
                report.privileges = DecimalAfter(rest);
                return true;
        }
    }
    return true;
}

int FinishHelperReport(HelperReport &report) {
    if (report.result != 0) return report.result;
    if (!report.sawUid || !report.sawGid) {
        report.uid = report.gid = -1;
        return 5;
    }
    return 0;
}

int GetInfoFromPAM(const char *userName, const char *password, int *uid, int *gid, int *expired,
                   int *privileges) {
    *uid = *gid = -1;
    *expired = *privileges = 0;
    const size_t nameLength = std::strlen(userName);
    const size_t passwordLength = std::strlen(password);
    if (nameLength > 255 || passwordLength > 255) return 500;

    char tokens[2][kTokenBuffer];
    int userLength = uuencode(reinterpret_cast<const unsigned char *>(userName),
                              static_cast<int>(nameLength), tokens[0]);
    int passwordTokenLength = uuencode(reinterpret_cast<const unsigned char *>(password),
                                       static_cast<int>(passwordLength), tokens[1]);
    auto wipe = [&] { WipeCredentials(tokens, sizeof tokens); };
    if (userLength <= 0 || passwordTokenLength <= 0) {
        wipe();
        return 500;
    }
    tokens[0][userLength] = '\n';
    tokens[1][passwordTokenLength] = '\n';

    if (PAMFlag) Dprintf("popen(\"%s %s *****\")", std::string(kHelperPath).c_str(), userName);
    Helper helper;
    if (int rc = StartHelper(helper); rc != 0) {
        wipe();
        Eprintf("popen() failed");
        return 401;
    }
    const auto deadline = Clock::now() + std::chrono::seconds(HelperTimeoutSeconds);
    // Both tokens fit the pipe's buffer, so this cannot wait on the helper.
    bool written = WriteAll(helper.input, tokens[0], static_cast<size_t>(userLength) + 1) &&
                   WriteAll(helper.input, tokens[1], static_cast<size_t>(passwordTokenLength) + 1);
    wipe();
    CloseFd(helper.input);

    HelperReport report;
    bool inTime = written && ReadHelperLines(helper, report, deadline);
    if (PAMFlag) Dprintf("closing pipe");
    CloseFd(helper.output);
    ReapHelper(helper, inTime ? deadline : Clock::now());
    if (PAMFlag) Dprintf("pipe closed");
    if (!inTime) {
        Eprintf("turnstile did not answer for %s; login refused", userName);
        return 401;
    }
    int result = FinishHelperReport(report);
    *uid = report.uid;
    *gid = report.gid;
    *expired = report.expired;
    *privileges = report.privileges;
    return result;
}

}  // namespace lantern
