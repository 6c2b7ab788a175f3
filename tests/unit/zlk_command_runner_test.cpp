// The command runner: standard input, the three ways with standard error,
// exit status and signals, time-outs that reach grandchildren, lines handed
// over as they come, detached starts and private temporary files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "pagekit/command_runner.h"
#include "pagekit/module_paths.h"
#include "unit_sandbox.h"

namespace zlk {
namespace {

namespace fs = std::filesystem;

class TempDir {
  public:
    TempDir() {
        std::string name = lantern::unit::SandboxDir() + "/runner-XXXXXX";
        path_ = mkdtemp(name.data());
    }
    ~TempDir() { fs::remove_all(path_); }
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

std::string ReadFile(const std::string &path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Waits (without a time limit of its own: ctest's ends a hang) until path exists.
void WaitForFile(const std::string &path) {
    while (!fs::exists(path)) usleep(10000);
}

struct Output {
    std::vector<std::string> lines;
    std::function<bool(std::string_view)> Collector() {
        return [this](std::string_view line) {
            lines.emplace_back(line);
            return true;
        };
    }
};

RunResult Shell(const std::string &script, RunOptions options, Output &out) {
    return zlk::Run({"sh", "-c", script}, options, out.Collector());
}

RunOptions WithInput(std::string input) {
    RunOptions options;
    options.input = std::move(input);
    return options;
}

TEST(CommandRunner, StandardInputReachesTheProgramAndNeverItsCommandLine) {
    // The secret on standard input; the program reports what it read and its
    // own command line.
    Output out;
    RunOptions options;
    options.input = "s3cret-Pass word\n";
    const RunResult r =
        Shell("read -r p; echo \"got:$p\"; tr '\\0' '\\n' </proc/$$/cmdline", options, out);
    ASSERT_TRUE(r.Succeeded()) << r.Describe();
    ASSERT_FALSE(out.lines.empty());
    EXPECT_EQ(out.lines[0], "got:s3cret-Pass word");
    for (size_t i = 1; i < out.lines.size(); ++i)
        EXPECT_EQ(out.lines[i].find("s3cret"), std::string::npos) << out.lines[i];

    // Far more input and output than a pipe holds, both ways at once: pumped
    // together they cannot block each other.
    std::string big;
    for (int i = 0; i < 200000; ++i) big += "line " + std::to_string(i) + "\n";
    Output echoed;
    const RunResult copy = zlk::Run({"cat"}, WithInput(big), echoed.Collector());
    ASSERT_TRUE(copy.Succeeded()) << copy.Describe();
    ASSERT_EQ(echoed.lines.size(), 200000u);
    EXPECT_EQ(echoed.lines.back(), "line 199999");

    // A program that ignores its input does not make the caller fail or die
    // of SIGPIPE.
    Output none;
    EXPECT_TRUE(zlk::Run({"true"}, WithInput(big), none.Collector()).Succeeded());
}

TEST(CommandRunner, StandardErrorDiscardedJoinedOrSeparate) {
    using Errors = RunOptions::Errors;
    struct Case {
        Errors errors;
        std::vector<std::string> lines;
        std::string kept;
    } cases[] = {
        {Errors::Discard, {"out"}, ""},
        {Errors::Joined, {"out", "err"}, ""},
        {Errors::Separate, {"out"}, "err\n"},
    };
    for (const Case &c : cases) {
        Output out;
        RunOptions options;
        options.errors = c.errors;
        const RunResult r = Shell("echo out; echo err >&2", options, out);
        EXPECT_TRUE(r.Succeeded()) << r.Describe();
        EXPECT_EQ(out.lines, c.lines) << static_cast<int>(c.errors);
        EXPECT_EQ(r.errors, c.kept) << static_cast<int>(c.errors);
    }
}

TEST(CommandRunner, ReportsExitStatusSignalsAndStartFailures) {
    TempDir dir;
    const std::string notExecutable = dir / "plain";
    std::ofstream(notExecutable) << "echo never\n";
    struct Case {
        std::vector<std::string> argv;
        int error, exitCode, signal;
        std::string described;
    } cases[] = {
        {{"sh", "-c", "exit 0"}, 0, 0, 0, "exit status 0"},
        {{"sh", "-c", "exit 3"}, 0, 3, 0, "exit status 3"},
        {{"sh", "-c", "kill -9 $$"}, 0, -1, 9, "killed by signal 9"},
        {{"no-such-program-here"}, ENOENT, -1, 0, std::strerror(ENOENT)},
        {{notExecutable}, EACCES, -1, 0, std::strerror(EACCES)},
        {{}, EINVAL, -1, 0, std::strerror(EINVAL)},
    };
    for (const Case &c : cases) {
        const std::string name = c.argv.empty() ? "(empty)" : c.argv.back();
        const RunResult r = zlk::Run(c.argv, {}, nullptr);
        EXPECT_EQ(r.error, c.error) << name;
        EXPECT_EQ(r.ExitCode(), c.exitCode) << name;
        EXPECT_EQ(r.Signal(), c.signal) << name;
        EXPECT_EQ(r.Succeeded(), c.described == "exit status 0") << name;
        EXPECT_EQ(r.Describe(), c.described) << name;
    }

    // Extra environment entries replace inherited ones of the same name.
    setenv("ZLK_RUNNER_VALUE", "inherited", 1);
    Output out;
    RunOptions options;
    options.environment = {"ZLK_RUNNER_VALUE=a b;$(c)", "ZLK_RUNNER_OTHER=2"};
    EXPECT_TRUE(Shell("echo \"$ZLK_RUNNER_VALUE|$ZLK_RUNNER_OTHER\"", options, out).Succeeded());
    EXPECT_EQ(out.lines, std::vector<std::string>{"a b;$(c)|2"});
    options.environment = {"NOEQUALS"};
    EXPECT_EQ(Shell("true", options, out).error, EINVAL);
    unsetenv("ZLK_RUNNER_VALUE");
}

TEST(CommandRunner, TimeOutEndsTheWholeProcessGroup) {
    // As a subreaper this process inherits the orphaned grandchild and can
    // wait for it: it must end by the time-out's SIGKILL.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    TempDir dir;
    const std::string pidFile = dir / "grandchild";
    Output out;
    RunOptions options;
    options.timeoutMs = 2000;  // room for a loaded machine to start both
    const RunResult r = Shell("sleep 600 & echo $! >" + pidFile + ".new && mv " + pidFile +
                                  ".new " + pidFile + "; echo started; wait",
                              options, out);
    prctl(PR_SET_CHILD_SUBREAPER, 0);
    EXPECT_TRUE(r.timedOut);
    EXPECT_EQ(r.error, ETIMEDOUT);
    EXPECT_EQ(r.Signal(), SIGKILL);
    EXPECT_EQ(r.Describe(), "timed out");
    EXPECT_EQ(out.lines, std::vector<std::string>{"started"});
    const pid_t grandchild = std::atoi(ReadFile(pidFile).c_str());
    ASSERT_GT(grandchild, 0);
    // The SIGKILL is on its way; a grandchild still there after half a
    // minute was never sent one.
    int status = 0;
    pid_t ended = 0;
    for (int i = 0; i < 3000 && ended == 0; ++i) {
        ended = waitpid(grandchild, &status, WNOHANG);
        if (ended == 0) usleep(10000);
    }
    if (ended == 0) kill(grandchild, SIGKILL);
    ASSERT_EQ(ended, grandchild);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
}

TEST(CommandRunner, LinesArriveAsTheProgramWritesThem) {
    // The program writes its second line only after the callback has seen the
    // first one: a runner that waited for the end would never finish.
    TempDir dir;
    const std::string flag = dir / "seen-first";
    Output out;
    RunOptions options;
    options.timeoutMs = 120000;  // turns a hang into a failure
    const RunResult r = zlk::Run(
        {"sh", "-c", "echo first; while [ ! -e \"$0\" ]; do sleep 0.01; done; echo second", flag},
        options, [&](std::string_view line) {
            out.lines.emplace_back(line);
            if (line == "first") std::ofstream(flag) << "";
            return true;
        });
    EXPECT_FALSE(r.timedOut);
    EXPECT_TRUE(r.Succeeded()) << r.Describe();
    EXPECT_EQ(out.lines, (std::vector<std::string>{"first", "second"}));

    // Stopping early ends the program; a long line is cut and its rest skipped.
    int seen = 0;
    const RunResult stopped =
        zlk::Run({"seq", "1", "100000000"}, {}, [&](std::string_view) { return ++seen < 3; });
    EXPECT_EQ(seen, 3);
    EXPECT_FALSE(stopped.Succeeded());
    Output cut;
    options = RunOptions();
    options.maxLine = 4;
    EXPECT_TRUE(Shell("echo 123456789; echo ab; printf tail", options, cut).Succeeded());
    EXPECT_EQ(cut.lines, (std::vector<std::string>{"1234", "ab", "tail"}));
}

// The pids of a process's descriptor targets, as text lines "fd -> target".
std::vector<std::string> DescriptorsOf(pid_t pid) {
    std::vector<std::string> out;
    for (const auto &entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd"))
        out.push_back(entry.path().filename().string() + " -> " +
                      fs::read_symlink(entry.path()).string());
    std::sort(out.begin(), out.end());
    return out;
}

TEST(CommandRunner, DetachedProgramOutlivesItsStarterWithoutInheritance) {
    TempDir dir;
    const std::string pidFile = dir / "detached";
    // A descriptor someone forgot to open close-on-exec.
    const int stray = open((dir / "stray").c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(stray, 0);
    // Started from a process that ends at once: the program lives on.
    const pid_t starter = fork();
    ASSERT_GE(starter, 0);
    if (starter == 0) {
        const int rc = StartDetached(
            {"sh", "-c", "echo $$ >\"$0.new\" && mv \"$0.new\" \"$0\" && exec sleep 600", pidFile},
            RunAs::Daemon);
        _exit(rc);
    }
    int status = 0;
    ASSERT_EQ(waitpid(starter, &status, 0), starter);
    close(stray);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    WaitForFile(pidFile);
    const pid_t program = std::atoi(ReadFile(pidFile).c_str());
    ASSERT_GT(program, 0);
    // Wait until sh has become sleep, so its descriptors are the program's.
    while (fs::read_symlink("/proc/" + std::to_string(program) + "/exe").filename() != "sleep")
        usleep(10000);

    std::ifstream stat("/proc/" + std::to_string(program) + "/stat");
    std::string statText;
    std::getline(stat, statText);
    // Fields after the command name: state, ppid, pgrp, session.
    std::istringstream fields(statText.substr(statText.rfind(')') + 2));
    char state = 0;
    pid_t parent = 0, group = 0, session = 0;
    fields >> state >> parent >> group >> session;
    EXPECT_NE(state, 'Z');
    EXPECT_NE(parent, getpid());
    EXPECT_NE(parent, starter);
    EXPECT_NE(session, getsid(0));
    EXPECT_EQ(DescriptorsOf(program),
              (std::vector<std::string>{"0 -> /dev/null", "1 -> /dev/null", "2 -> /dev/null"}));
    kill(program, SIGKILL);

    EXPECT_EQ(StartDetached({"no-such-program-here"}, RunAs::Daemon), ENOENT);
    EXPECT_EQ(StartDetached({dir / "stray"}, RunAs::Daemon), EACCES);
}

TEST(CommandRunner, PrivateTempFilesAreRootOnlyAndRemoved) {
    const std::string directory = lantern::unit::SandboxPath(kPrivateDirectory);
    std::string path;
    {
        PrivateTempFile file;
        ASSERT_EQ(file.Create("report"), 0);
        path = file.path();
        EXPECT_EQ(path.rfind(directory + "/report.", 0), 0u) << path;
        struct stat st;
        ASSERT_EQ(stat(directory.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0700u);
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_NE(fcntl(file.fd(), F_GETFD) & FD_CLOEXEC, 0);

        // A tool writes the file by name; the caller reads it back.
        Output out;
        RunOptions daemon;
        daemon.who = RunAs::Daemon;
        EXPECT_TRUE(zlk::Run({"sh", "-c", "echo written >\"$0\"", path}, daemon, out.Collector())
                        .Succeeded());
        EXPECT_EQ(ReadFile(path), "written\n");
        EXPECT_EQ(file.Create("no/slash"), EINVAL);
        EXPECT_FALSE(file);  // the earlier file went with the refused one
        EXPECT_FALSE(fs::exists(path));
        ASSERT_EQ(file.Create(), 0);
        path = file.path();
    }
    EXPECT_FALSE(fs::exists(path));

    const int anonymous = PrivateTempFile::OpenAnonymous();
    ASSERT_GE(anonymous, 0) << std::strerror(errno);
    EXPECT_EQ(write(anonymous, "x", 1), 1);
    close(anonymous);
    EXPECT_TRUE(fs::is_empty(directory));
}

}  // namespace
}  // namespace zlk
