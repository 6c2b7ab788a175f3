// The console module in the real daemon: loading through the packaged
// configuration, the module's first output, and a registration refused
// half-way.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "http_client.h"
#include "sandbox.h"

namespace lantern::test {
namespace {

std::string Get(const std::string &path) {
    return "GET " + path + " HTTP/1.1\r\nHost: test\r\nConnection: close\r\n\r\n";
}

Response Fetch(int port, const std::string &path) {
    RawClient c(port);
    if (!c.connected() || !c.send(Get(path))) return {};
    return c.readResponse();
}

// The packaged configuration with its addresses moved to free loopback ports.
std::string PackagedConfig(int port) {
    std::ifstream in(std::string(LANTERN_SOURCE_DIR) + "/packaging/lanternd.conf");
    std::stringstream all;
    all << in.rdbuf();
    return std::regex_replace(all.str(), std::regex("(^|\n)addr [^\n]*"), "") +
           "\naddr 127.0.0.1:" + std::to_string(port) + "\n";
}

class ConsoleModule : public ::testing::Test {
  protected:
    void SetUp() override {
        if (box_.installConsole().empty()) GTEST_SKIP() << "the console's web files are not built";
        port_ = FreePort();
    }
    void Start(const std::string &config) {
        box_.writeConfig(config);
        box_.start();
        ASSERT_TRUE(box_.waitForPidFile()) << box_.output();
    }
    void TearDown() override {
        if (box_.pid() > 0) {
            box_.signal(SIGTERM);
            box_.waitExit();
        }
        unsetenv("TESTPAGES_TAKE");
    }
    Sandbox box_;
    int port_ = 0;
};

TEST_F(ConsoleModule, LoadsThroughThePackagedConfigurationAndPrintsItsSwitchesFirst) {
    Start(PackagedConfig(port_));
    const std::string out = box_.output();
    const char *lines[] = {"/inv=0",  "/dbg=0",   "/shdbg=0", "/shddbg=0", "/pdbg=0",
                           "/mdbg=0", "/thdbg=0", "/noown=0", "/repdbg=0", "/procdbg=0"};
    const size_t first = out.find("/inv=");
    ASSERT_NE(first, std::string::npos) << out;
    std::string expected;
    for (const char *line : lines) expected += std::string(line) + "\n";
    EXPECT_EQ(out.substr(first, expected.size()), expected) << out;
    EXPECT_EQ(out.find("ZLK"), std::string::npos)
        << "no module output before the switches: " << out;

    Response update = Fetch(port_, "/hupdate.html");
    EXPECT_EQ(update.status, 200);
    // No Nagios in the sandbox: its statistics cannot be had, which reads as suspect.
    EXPECT_NE(update.body.find("   top.frames[0].SetHealthState(2);\n"), std::string::npos);
    EXPECT_EQ(update.headers["cache-control"], "no-cache");
    // The frame needs a login; the home page does not.
    EXPECT_EQ(Fetch(port_, "/").status, 302);
    EXPECT_EQ(Fetch(port_, "/top.html").status, 302);
    const Response home = Fetch(port_, "/main.html");
    EXPECT_EQ(home.status, 200);
    EXPECT_NE(home.body.find("File System Management"), std::string::npos);
}

TEST_F(ConsoleModule, ARefusedRegistrationKeepsTheEarlierPagesAndStopsTheRest) {
    // The test module, loaded first, takes "MainHelp": the console registers
    // "/", "TOP.HTML", "side.html" and "main.html" and then stops.
    setenv("TESTPAGES_TAKE", "MainHelp", 1);
    Start("addr 127.0.0.1:" + std::to_string(port_) + "\n" + box_.installTestModule() +
          "load /opt/tarvek/lib/libzlk.so\n");
    EXPECT_NE(box_.output().find("ZLK page registration failed: 22"), std::string::npos)
        << box_.output();
    EXPECT_EQ(Fetch(port_, "/").status, 302);
    EXPECT_EQ(Fetch(port_, "/top.html").status, 302);
    EXPECT_NE(Fetch(port_, "/main.html").body.find("File System Management"), std::string::npos);
    EXPECT_NE(Fetch(port_, "/MainHelp").body.find("Hello from the test module."),
              std::string::npos);
    // Later pages were never registered: no service answers them.
    EXPECT_NE(Fetch(port_, "/hupdate.html").status, 200);
    EXPECT_NE(Fetch(port_, "/XMLAdmin").status, 200);
}

}  // namespace
}  // namespace lantern::test
