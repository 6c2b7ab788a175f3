// Reading a live process's detail and signalling it with a user's identity.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "sysinfo/process_detail.h"
#include "sysinfo/process_signal.h"

namespace zlk::sysinfo {
namespace {

// A child that holds /dev/null open on descriptor 7 and waits.
class Child {
  public:
    Child() {
        pid_ = fork();
        if (pid_ == 0) {
            const int fd = open("/dev/null", O_RDONLY);
            dup2(fd, 7);
            for (;;) pause();
        }
    }
    ~Child() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    pid_t pid() const { return pid_; }
    int WaitSignal() {
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFSIGNALED(status) ? WTERMSIG(status) : -1;
    }

  private:
    pid_t pid_ = -1;
};

TEST(ProcessDetail, ReadsStatMemoryAndDescriptorsFromThree) {
    Child child;
    ASSERT_GT(child.pid(), 0);
    ProcessDetail d;
    // The child may still be between fork and dup2: read until fd 7 shows.
    for (int i = 0; i < 1000; ++i) {
        ASSERT_EQ(ReadProcessDetail(child.pid(), d), 0);
        bool seven = false;
        for (const auto &[fd, target] : d.descriptors) seven |= fd == 7;
        if (seven) break;
        usleep(1000);
    }
    EXPECT_EQ(d.pid, child.pid());
    EXPECT_GT(d.pages[0], 0u);
    EXPECT_EQ(d.tasks.size(), 1u);
    bool found = false;
    for (const auto &[fd, target] : d.descriptors) {
        EXPECT_GE(fd, 3);
        if (fd == 7) found = target == "/dev/null";
    }
    EXPECT_TRUE(found);
    EXPECT_EQ(ReadProcessDetail(0x3ffffffe, d), ESRCH);
}

TEST(ProcessSignal, OnlyTheOwnerOrRootAndNeverAGroup) {
    const passwd *user = getpwnam("zlkuser");
    if (!user || getuid() != 0) GTEST_SKIP() << "needs root and the test user zlkuser";
    Child child;
    ASSERT_GT(child.pid(), 0);
    EXPECT_EQ(SignalProcessAs(-1, SIGKILL, 0), EINVAL);
    EXPECT_EQ(SignalProcessAs(0, SIGKILL, 0), EINVAL);
    EXPECT_EQ(SignalProcessAs(child.pid(), 0, 0), EINVAL);
    EXPECT_EQ(SignalProcessAs(child.pid(), 65, 0), EINVAL);
    EXPECT_EQ(SignalProcessAs(child.pid(), SIGTERM, user->pw_uid), EPERM);
    EXPECT_EQ(kill(child.pid(), 0), 0);  // still there
    EXPECT_EQ(SignalProcessAs(child.pid(), SIGTERM, 0), 0);
    EXPECT_EQ(child.WaitSignal(), SIGTERM);
    EXPECT_EQ(SignalProcessAs(0x3ffffffe, SIGTERM, 0), ESRCH);
}

}  // namespace
}  // namespace zlk::sysinfo
