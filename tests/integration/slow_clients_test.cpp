// Clients that are slow, silent, idle or many at once: each holds only its
// own connection, idle kept-alive connections hold no thread, and the threads
// a burst needed end once it is over. Every
// wait has a generous deadline; nothing asserts a duration.
#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "http_client.h"
#include "peers.h"
#include "sandbox.h"

namespace lantern::test {
namespace {

int Threads(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
    return -1;
}

// True while the peer has neither closed nor sent anything.
bool StillOpen(int fd) {
    char byte;
    ssize_t n = recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

class SlowClients : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        box_ = new Sandbox;
        plain_ = FreePort();
        tls_ = FreePort();
        // A short body allowance and idle time, so that the tests see both
        // act; the head's time-out stays long, so a silent peer outlives
        // the test that makes it.
        StartDaemon(*box_, plain_, tls_,
                    "RequestHeaderTimeout 60\nRequestBodyTimeout 2\nRequestBodyMinRate 1000000\n"
                    "WorkerIdleTimeout 1\n");
        baseline_ = Threads(box_->pid());
    }
    static void TearDownTestSuite() {
        box_->signal(SIGTERM);
        EXPECT_EQ(box_->waitExit(), 1);
        delete box_;
    }
    static Sandbox *box_;
    static int plain_, tls_, baseline_;
};
Sandbox *SlowClients::box_ = nullptr;
int SlowClients::plain_ = 0;
int SlowClients::tls_ = 0;
int SlowClients::baseline_ = 0;

TEST_F(SlowClients, ASilentTLSPeerDoesNotHoldUpOtherHandshakes) {
    // Connected to the TLS port, and never a byte of a handshake.
    const int silent = ConnectLoopback(tls_);
    ASSERT_GE(silent, 0);
    RawClient c(tls_, true);
    ASSERT_TRUE(c.connected());
    ASSERT_TRUE(c.send("GET /hello HTTP/1.1\r\nHost: t\r\n\r\n"));
    EXPECT_EQ(c.readResponse(30000).status, 200);
    // Answered while the silent peer still waits: it held only itself.
    EXPECT_TRUE(StillOpen(silent));
    close(silent);
}

TEST_F(SlowClients, ABodyBelowTheMinimumRateIsCutOffWith408) {
    struct Case {
        const char *name;
        std::string head;
        char byte;
        bool tls;
    };
    // A streamed body's first 64 KiB piece arrives whole; the handler reads
    // the rest itself, under the same rule.
    const std::string streamed =
        "POST /bigbody HTTP/1.1\r\nHost: t\r\nContent-Length: 1000000\r\n\r\n" +
        std::string(65536, 'x');
    const Case cases[] = {
        {"length", "POST /body HTTP/1.1\r\nHost: t\r\nContent-Length: 1000000\r\n\r\n", 'x', false},
        // Chunk-size digits: a size line that never ends.
        {"chunked", "POST /body HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n", '0',
         false},
        {"streamed", streamed, 'x', false},
        {"streamed over TLS", streamed, 'x', true},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        RawClient c(k.tls ? tls_ : plain_, k.tls);
        c.sendAtOnce();
        ASSERT_TRUE(c.send(k.head));
        // One byte at a time, each while the daemon waits for more, until it
        // answers. Every read restarting a time-out would never answer.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(90);
        bool answered = false;
        while (!answered && std::chrono::steady_clock::now() < giveUp) {
            if (!c.send(std::string(1, k.byte))) break;  // closed: the answer is waiting
            answered = c.waitReadable(200);
        }
        Response r = c.readResponse(30000);
        EXPECT_EQ(r.status, 408);
        EXPECT_TRUE(c.closedByPeer());
    }
}

// True once the peer closes within timeoutMs (bytes before the close are dropped).
bool ClosesWithin(int fd, int timeoutMs) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    char buffer[4096];
    while (std::chrono::steady_clock::now() < giveUp) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 200) <= 0) continue;
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) return true;
    }
    return false;
}

TEST_F(SlowClients, ATLSRecordStoppedHalfWayDoesNotOutwaitTheBodyDeadline) {
    const int fd = ConnectLoopback(tls_);
    ASSERT_GE(fd, 0);
    SSL_CTX *ctx = SSL_CTX_new(TLS_client_method());
    SSL *ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    ASSERT_EQ(SSL_connect(ssl), 1);
    const std::string head = "POST /body HTTP/1.1\r\nHost: t\r\nContent-Length: 100\r\n\r\n";
    ASSERT_EQ(SSL_write(ssl, head.data(), static_cast<int>(head.size())),
              static_cast<int>(head.size()));
    // The body's record is sealed into memory, and only its first half sent.
    BIO *sealed = BIO_new(BIO_s_mem());
    SSL_set0_wbio(ssl, sealed);
    const std::string body(100, 'x');
    ASSERT_EQ(SSL_write(ssl, body.data(), 100), 100);
    char *record = nullptr;
    const long length = BIO_get_mem_data(sealed, &record);
    ASSERT_GT(length, 100);
    ASSERT_EQ(send(fd, record, static_cast<size_t>(length / 2), MSG_NOSIGNAL), length / 2);
    // The body may take 2 s here; the socket's own time-out would have let the
    // read inside the record wait for more than a minute.
    EXPECT_TRUE(ClosesWithin(fd, 30000));
    SSL_free(ssl);
    SSL_CTX_free(ctx);
    close(fd);
}

// Waits (with a generous deadline) until the daemon is back to its baseline
// threads plus a small margin.
bool BackToBaseline(pid_t pid, int baseline) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (Threads(pid) > baseline + 2) {
        if (std::chrono::steady_clock::now() > giveUp) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

TEST_F(SlowClients, ABurstsThreadsEndAndItsIdleConnectionsHoldNone) {
    const pid_t pid = box_->pid();
    constexpr int kBurst = 200;
    const std::string get = "GET /hello HTTP/1.1\r\nHost: t\r\nConnection: keep-alive\r\n\r\n";
    std::vector<std::unique_ptr<RawClient>> burst;
    for (int i = 0; i < kBurst; ++i) {
        burst.push_back(std::make_unique<RawClient>(plain_));
        ASSERT_TRUE(burst.back()->send(get));
    }
    for (auto &c : burst) ASSERT_EQ(c->readResponse(60000).status, 200);
    // Still open but quiet: the connections wait without a worker each, and
    // the workers above the pool's base end.
    EXPECT_TRUE(BackToBaseline(pid, baseline_))
        << Threads(pid) << " threads, baseline " << baseline_;
    // Each connection is served at its next request.
    for (auto &c : burst) ASSERT_TRUE(c->send(get));
    for (auto &c : burst) EXPECT_EQ(c->readResponse(60000).status, 200);
    burst.clear();
    EXPECT_TRUE(BackToBaseline(pid, baseline_))
        << Threads(pid) << " threads, baseline " << baseline_;
    EXPECT_NE(Page(plain_, "/hello").find("Hello from the test"), std::string::npos);
}

}  // namespace
}  // namespace lantern::test
