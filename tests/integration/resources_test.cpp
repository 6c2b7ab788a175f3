// What one client without a login can make the daemon hold: memory for
// bodies, and descriptors. Bounds on memory are generous; nothing is timed.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "http_client.h"
#include "sandbox.h"

namespace lantern::test {
namespace {

// A line of /proc/<pid>/status, in KiB.
long StatusKiB(pid_t pid, const std::string &key) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(key + ":", 0) == 0) return std::stol(line.substr(key.size() + 1));
    return -1;
}

int Descriptors(pid_t pid) {
    int n = 0;
    for (auto &e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd"))
        (void)e, ++n;
    return n;
}

class Resources : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        box_ = new Sandbox;
        port_ = FreePort();
        box_->writeConfig("addr 127.0.0.1:" + std::to_string(port_) + "\n" +
                          "RequestHeaderTimeout 10\nKeepAliveTimeout 10\nRequestBodyTimeout 10\n" +
                          box_->installTestModule());
        box_->start();
        ASSERT_TRUE(box_->waitForPidFile()) << box_->output();
    }
    static void TearDownTestSuite() {
        box_->signal(SIGTERM);
        EXPECT_EQ(box_->waitExit(), 1);
        delete box_;
    }
    static Sandbox *box_;
    static int port_;
};
Sandbox *Resources::box_ = nullptr;
int Resources::port_ = 0;

TEST_F(Resources, AMillionOneByteChunksCostAboutTheirData) {
    const pid_t pid = box_->pid();
    const long peakBefore = StatusKiB(pid, "VmHWM");
    const long before = StatusKiB(pid, "VmRSS");
    constexpr int kChunks = 1000000;
    std::string body;
    body.reserve(kChunks * 6 + 5);
    for (int i = 0; i < kChunks; ++i) body += "1\r\nx\r\n";
    body += "0\r\n\r\n";
    RawClient c(port_);
    ASSERT_TRUE(
        c.send("POST /body HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n" + body));
    Response r = c.readResponse(120000);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body.substr(0, r.body.find(" fnv")), "bytes=1000000 pieces=1");
    // The body's 1,000,000 bytes, with room for its buffer's doubling and a
    // few MiB of slack; chunk bookkeeping would be gigabytes.
    EXPECT_LE(StatusKiB(pid, "VmHWM"), std::max(peakBefore, before + 4096) + 4096);
    // And it is given back when the request ends.
    EXPECT_LE(StatusKiB(pid, "VmRSS"), before + 4096);
}

TEST_F(Resources, ABodyTooLargeForTheLoginFormIsRefusedBeforeItIsRead) {
    const pid_t pid = box_->pid();
    const long before = StatusKiB(pid, "VmRSS");
    const std::string head = "POST /_LOGIN_SERVER_ HTTP/1.1\r\nHost: t\r\n";
    {
        SCOPED_TRACE("200 MiB announced");
        RawClient c(port_);
        // Only the head: bytes left unread would turn the daemon's close into a reset.
        ASSERT_TRUE(c.send(head + "Content-Length: 209715200\r\n\r\n"));
        Response r = c.readResponse();
        EXPECT_EQ(r.status, 413);
        EXPECT_TRUE(c.closedByPeer());
    }
    {
        SCOPED_TRACE("chunks that never end");
        RawClient c(port_);
        // 16 KiB of data, then the size line that goes past the limit.
        std::string chunks;
        for (int i = 0; i < 4; ++i) chunks += "1000\r\n" + std::string(4096, 'b') + "\r\n";
        ASSERT_TRUE(c.send(head + "Transfer-Encoding: chunked\r\n\r\n" + chunks + "1000\r\n"));
        Response r = c.readResponse();
        EXPECT_EQ(r.status, 413);
        EXPECT_TRUE(c.closedByPeer());
    }
    EXPECT_LE(StatusKiB(pid, "VmRSS"), before + 4096);
}

// The linger setting of the daemon's end of the connection from local port
// clientPort, read through a copy of the daemon's descriptor; false when no
// such descriptor was found.
bool DaemonLinger(pid_t pid, uint16_t clientPort, linger &out) {
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0) return false;
    bool found = false;
    for (auto &e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
        const int target = std::stoi(e.path().filename().string());
        const int fd = static_cast<int>(syscall(SYS_pidfd_getfd, pidfd, target, 0));
        if (fd < 0) continue;
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        socklen_t size = sizeof out;
        if (getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &length) == 0 &&
            peer.sin_family == AF_INET && ntohs(peer.sin_port) == clientPort)
            found = getsockopt(fd, SOL_SOCKET, SO_LINGER, &out, &size) == 0;
        close(fd);
        if (found) break;
    }
    close(pidfd);
    return found;
}

TEST_F(Resources, ConnectionsCloseWithoutTheListenersLinger) {
    // A connection must not inherit the listening socket's long linger, or a
    // worker closing on a client that stopped reading would wait in close().
    const int fd = ConnectLoopback(port_);
    ASSERT_GE(fd, 0);
    const std::string get = "GET /hello HTTP/1.1\r\nHost: t\r\nConnection: keep-alive\r\n\r\n";
    ASSERT_EQ(send(fd, get.data(), get.size(), MSG_NOSIGNAL), static_cast<ssize_t>(get.size()));
    char byte;
    ASSERT_EQ(recv(fd, &byte, 1, 0), 1);  // accepted and served, still open
    sockaddr_in local{};
    socklen_t length = sizeof local;
    ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr *>(&local), &length), 0);
    linger l{};
    ASSERT_TRUE(DaemonLinger(box_->pid(), ntohs(local.sin_port), l));
    EXPECT_EQ(l.l_onoff, 0);
    close(fd);
}

TEST_F(Resources, RunningOutOfDescriptorsIsSurvivedWithoutARestart) {
    const pid_t pid = box_->pid();
    rlimit original{};
    ASSERT_EQ(prlimit(pid, RLIMIT_NOFILE, nullptr, &original), 0);
    const rlimit low{64, original.rlim_max};
    ASSERT_EQ(prlimit(pid, RLIMIT_NOFILE, &low, nullptr), 0);
    {
        // More idle connections than the daemon has descriptors.
        std::vector<std::unique_ptr<RawClient>> idle;
        for (int i = 0; i < 100; ++i) idle.push_back(std::make_unique<RawClient>(port_));
        // Until the daemon has taken every descriptor it may have.
        for (int i = 0; i < 200 && Descriptors(pid) < static_cast<int>(low.rlim_cur) - 1; ++i)
            usleep(50 * 1000);
        ASSERT_GE(Descriptors(pid), static_cast<int>(low.rlim_cur) - 1);
        RawClient c(port_);
        ASSERT_TRUE(c.send("GET /hello HTTP/1.1\r\nHost: t\r\n\r\n"));
        idle.clear();  // their descriptors come back; the waiting client is then served
        EXPECT_EQ(c.readResponse(30000).status, 200);
    }
    ASSERT_EQ(prlimit(pid, RLIMIT_NOFILE, &original, nullptr), 0);
    RawClient fresh(port_);
    ASSERT_TRUE(fresh.send("GET /hello HTTP/1.1\r\nHost: t\r\n\r\n"));
    EXPECT_EQ(fresh.readResponse().status, 200);
    EXPECT_EQ(StatusKiB(pid, "VmRSS") > 0, true);  // the same daemon, still running
}

}  // namespace
}  // namespace lantern::test
