// The health monitor registry used by another module inside the real daemon:
// found through dlopen/dlsym, its codes, table growth, the 20-second rule on
// the test time scale, and the mail SendMailByState sends.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "http_client.h"
#include "peers.h"
#include "sandbox.h"

namespace lantern::test {
namespace {

// Every duration of the health family runs this many times faster.
constexpr int kTimeScale = 100;

class HealthRegistryInDaemon : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        smtp_ = new SmtpSink;
        ASSERT_TRUE(smtp_->start());
        box_ = new Sandbox;
        const std::string console = box_->installConsole();
        if (console.empty()) GTEST_SKIP() << "the console's web files are not built";
        port_ = FreePort();
        // The console loads first, so that the test module finds it loaded.
        StartDaemon(*box_, port_, FreePort(),
                    "mailserver 127.0.0.1:" + std::to_string(smtp_->port()) +
                        "\nmailto ops@example.org\nHealthTimeScale " + std::to_string(kTimeScale) +
                        "\n" + console);
    }
    static void TearDownTestSuite() {
        if (box_ && box_->pid() > 0) {
            box_->signal(SIGTERM);
            box_->waitExit();
        }
        delete box_;
        delete smtp_;
        box_ = nullptr;
        smtp_ = nullptr;
    }
    static std::string Call(const std::string &query) {
        std::string body = Page(port_, "/healthregistry?" + query);
        return body.substr(0, body.find('\n'));
    }
    static SmtpSink *smtp_;
    static Sandbox *box_;
    static int port_;
};
SmtpSink *HealthRegistryInDaemon::smtp_ = nullptr;
Sandbox *HealthRegistryInDaemon::box_ = nullptr;
int HealthRegistryInDaemon::port_ = 0;

TEST_F(HealthRegistryInDaemon, GrowsItsTablesAndAnswersItsCodes) {
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(Call("op=add&owner=11&category=7&name=vol" + std::to_string(i)),
                  "rc=0 handle=" + std::to_string(76543210 + i));
    EXPECT_EQ(Call("op=add&owner=0&category=7&name=x"), "rc=1 handle=0");
    EXPECT_EQ(Call("op=add&owner=11&category=13&name=x"), "rc=3 handle=0");
    EXPECT_EQ(Call("op=update&owner=11&category=7&name=nobody"), "rc=4 handle=0");
    EXPECT_EQ(Call("op=post&owner=12&category=7&handle=76543213"), "rc=1 handle=76543213");
    EXPECT_EQ(Call("op=post&owner=11&category=7&handle=76543216"), "rc=2 handle=76543216");
    EXPECT_EQ(Call("op=remove&owner=12&category=7&handle=76543213"), "rc=1 handle=76543213");
    EXPECT_EQ(Call("op=remove&owner=11&category=7&handle=76543299"), "rc=2 handle=76543299");
    for (int i = 0; i < 4; ++i) {
        const std::string h = std::to_string(76543210 + i);
        EXPECT_EQ(Call("op=remove&owner=11&category=7&handle=" + h), "rc=0 handle=" + h);
    }
}

TEST_F(HealthRegistryInDaemon, ABadStateShowsAfterTwentySecondsAndIsMailed) {
    ASSERT_EQ(Call("op=add&owner=21&category=2&name=Backup%20job"), "rc=0 handle=76543210");
    const std::string post = "op=post&owner=21&category=2&handle=76543210&state=20";
    ASSERT_EQ(Call(post), "rc=0 handle=76543210");
    EXPECT_EQ(Call("op=mail&state=2"), "sent=0") << "one post is not shown";
    // 20 seconds on the time scale.
    std::this_thread::sleep_for(std::chrono::milliseconds(20000 / kTimeScale + 50));
    ASSERT_EQ(Call(post), "rc=0 handle=76543210");
    const int before = smtp_->messageCount();
    EXPECT_EQ(Call("op=mail&state=2"), "sent=1");
    ASSERT_TRUE(smtp_->waitForMessages(before + 1));
    const std::string mail = smtp_->message(before + 1);
    EXPECT_NE(mail.find("Subject: Server Health Warning"), std::string::npos) << mail;
    EXPECT_NE(mail.find("Backup job on server "), std::string::npos) << mail;
    EXPECT_NE(mail.find(" is in a BAD State, Please Check the server."), std::string::npos) << mail;
    EXPECT_EQ(Call("op=remove&owner=21&category=2&handle=76543210"), "rc=0 handle=76543210");
}

}  // namespace
}  // namespace lantern::test
