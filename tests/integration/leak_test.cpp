// A thousand queued mails and a thousand client requests leave the daemon
// with the threads, descriptors and memory it had before.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "peers.h"
#include "sandbox.h"

namespace lantern::test {
namespace {

struct Usage {
    int threads = 0;
    int descriptors = 0;
    long rssKiB = 0;
};

Usage Measure(pid_t pid) {
    namespace fs = std::filesystem;
    Usage u;
    const std::string proc = "/proc/" + std::to_string(pid);
    for (auto &e : fs::directory_iterator(proc + "/task")) (void)e, ++u.threads;
    for (auto &e : fs::directory_iterator(proc + "/fd")) (void)e, ++u.descriptors;
    std::ifstream status(proc + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) u.rssKiB = std::stol(line.substr(6));
    return u;
}

// Waits until the descriptor count has stopped changing (connections closing).
Usage Settled(pid_t pid) {
    Usage last = Measure(pid);
    for (int i = 0; i < 50; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        Usage now = Measure(pid);
        if (now.descriptors == last.descriptors && now.threads == last.threads) return now;
        last = now;
    }
    return last;
}

TEST(MailAndClientLeaks, ThousandsOfMailsAndRequestsLeaveNothingBehind) {
    NginxPeer nginx;
    ASSERT_TRUE(nginx.start());
    SmtpSink smtp;
    ASSERT_TRUE(smtp.start());
    Sandbox box;
    const int port = FreePort();
    StartDaemon(box, port, FreePort(),
                "mailserver 127.0.0.1:" + std::to_string(smtp.port()) + "\n");
    const std::string plain = "port=" + std::to_string(nginx.plainPort());
    const std::string tls = "tls=1&port=" + std::to_string(nginx.tlsPort());
    auto round = [&](int requests, int mails) {
        EXPECT_EQ(
            Page(port, "/fetchmany?path=/conn&n=" + std::to_string(requests / 2) + "&" + plain),
            "ok=" + std::to_string(requests / 2) + " \n");
        EXPECT_EQ(
            Page(port, "/fetchmany?path=/big.bin&n=" + std::to_string(requests / 2) + "&" + tls),
            "ok=" + std::to_string(requests / 2) + " \n");
        EXPECT_EQ(Page(port, "/mail?to=a@example.org&msg=m&n=" + std::to_string(mails)), "rc=0\n");
    };
    // Warm-up: the pools, caches and the TLS library reach their working size.
    // The worker pool may still start a worker in the first large round when
    // requests happen to arrive together, so the second large round is the
    // one measured: a leak grows with every round.
    round(100, 100);
    ASSERT_TRUE(smtp.waitForMessages(100));
    round(1000, 1000);
    ASSERT_TRUE(smtp.waitForMessages(1100, 120));
    const Usage before = Settled(box.pid());

    round(1000, 1000);
    ASSERT_TRUE(smtp.waitForMessages(2100, 120));
    const Usage after = Settled(box.pid());
    EXPECT_EQ(after.threads, before.threads);
    EXPECT_EQ(after.descriptors, before.descriptors);
#if !defined(__SANITIZE_ADDRESS__)
    // Under AddressSanitizer freed memory waits in its quarantine, so resident
    // memory says nothing there; its leak checker covers that build instead.
    EXPECT_LE(after.rssKiB, before.rssKiB + 4096) << "before " << before.rssKiB << " KiB";
#endif

    box.signal(SIGTERM);
    EXPECT_EQ(box.waitExit(), 1);
}

}  // namespace
}  // namespace lantern::test
