// The traffic light over a real Nagios: a sandbox configuration with one host
// and one service whose check exits with the state the test writes, read by
// the real statistics tool through the console's health service.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "http_client.h"
#include "nagios_sandbox.h"
#include "peers.h"
#include "sandbox.h"

namespace lantern::test {
namespace {

constexpr char kLight[] = "/BWHealth/UPDATE/TrafficLight";

void WriteExecutable(const std::string &path, const std::string &text) {
    std::ofstream(path) << text;
    chmod(path.c_str(), 0755);
}

class TrafficLight : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (geteuid() != 0 || access(kNagiosBinary, X_OK) != 0) {
            skip_ = "needs root and nagios4";
            return;
        }
        box_ = new Sandbox;
        const std::string console = box_->installConsole();
        if (console.empty()) {
            skip_ = "the console's web files are not built";
            return;
        }
        dir_ = box_->path("/nagios");
        LayOutNagios(*box_);
        // A wrapper that records each run of the statistics tool.
        box_->writeFile("/bin/.keep", "");
        WriteExecutable(
            box_->path("/bin/nagiostats"),
            "#!/bin/sh\necho run >> " + dir_ + "/runs\nexec /usr/sbin/nagios4stats \"$@\"\n");
        const char *path = getenv("PATH");
        oldPath_ = path ? path : "";
        setenv("PATH", (box_->path("/bin") + ":" + oldPath_).c_str(), 1);
        port_ = FreePort();
        StartDaemon(*box_, port_, FreePort(),
                    "NagiosConfig /nagios/nagios.cfg\nHealthPollTimeout 2\n" + console);
        setenv("PATH", oldPath_.c_str(), 1);
    }
    static void TearDownTestSuite() {
        delete nagios_;
        nagios_ = nullptr;
        if (box_ && box_->pid() > 0) {
            box_->signal(SIGTERM);
            box_->waitExit();
        }
        delete box_;
        box_ = nullptr;
    }
    void SetUp() override {
        if (!skip_.empty()) GTEST_SKIP() << skip_;
    }
    static void StartNagios() {
        if (nagios_) return;
        nagios_ = new PeerProcess;
        ASSERT_TRUE(nagios_->start({kNagiosBinary, dir_ + "/nagios.cfg"}, false));
    }
    // Polls the light until it answers expected; the last answer.
    static std::string LightBecomes(const std::string &expected) {
        std::string body;
        for (int i = 0; i < 300 && body != expected; ++i) {
            if (i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
            body = Page(port_, kLight);
        }
        return body;
    }
    static int Runs() {
        std::ifstream in(dir_ + "/runs");
        std::string line;
        int n = 0;
        while (std::getline(in, line)) ++n;
        return n;
    }
    static Sandbox *box_;
    static PeerProcess *nagios_;
    static std::string dir_, oldPath_, skip_;
    static int port_;
};
Sandbox *TrafficLight::box_ = nullptr;
PeerProcess *TrafficLight::nagios_ = nullptr;
std::string TrafficLight::dir_, TrafficLight::oldPath_, TrafficLight::skip_;
int TrafficLight::port_ = 0;

TEST_F(TrafficLight, AnswersTwoWithoutNagiosThenFollowsTheServiceState) {
    RawClient c(port_);
    ASSERT_TRUE(c.send("GET " + std::string(kLight) + " HTTP/1.1\r\nHost: t\r\n\r\n"));
    Response first = c.readResponse(60000);
    EXPECT_EQ(first.status, 200);
    EXPECT_EQ(first.headers["content-type"], "application/octet-stream");
    EXPECT_EQ(first.body, "2") << "no Nagios running: no statistics";

    StartNagios();
    struct Step {
        const char *exitCode;
        const char *light;
    } steps[] = {{"0", "1"}, {"1", "2"}, {"3", "10"}, {"2", "3"}, {"0", "1"}};
    for (const Step &s : steps) {
        box_->writeFile("/nagios/state", std::string(s.exitCode) + "\n");
        EXPECT_EQ(LightBecomes(s.light), s.light) << "check exiting " << s.exitCode;
    }
    // The path words are compared without regard to case.
    EXPECT_EQ(Page(port_, "/BWHealth/update/trafficlight"), "1");
}

TEST_F(TrafficLight, AZlkItemCheckReadsAnotherConsolesLight) {
    StartNagios();
    const std::string item = "/zlkitem?ip=127.0.0.1&port=" + std::to_string(port_);
    struct Step {
        const char *exitCode, *light, *state;
    } steps[] = {{"0", "1", "state=1\n"},
                 {"1", "2", "state=3\n"},
                 {"3", "10", "state=4\n"},
                 {"2", "3", "state=5\n"}};
    for (const Step &s : steps) {
        box_->writeFile("/nagios/state", std::string(s.exitCode) + "\n");
        ASSERT_EQ(LightBecomes(s.light), s.light);
        EXPECT_EQ(Page(port_, item), s.state) << "light " << s.light;
    }
    // Nobody listens there.
    EXPECT_EQ(Page(port_, "/zlkitem?ip=127.0.0.1&port=" + std::to_string(FreePort())), "state=7\n");
    // A host that takes the connection and never answers: unreachable once
    // the polling time-out (2 s here) has passed, not after the client's 60 s.
    const int silent = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof sa;
    ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr *>(&sa), sizeof sa), 0);
    ASSERT_EQ(listen(silent, 8), 0);
    ASSERT_EQ(getsockname(silent, reinterpret_cast<sockaddr *>(&sa), &length), 0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Page(port_, "/zlkitem?ip=127.0.0.1&port=" + std::to_string(ntohs(sa.sin_port))),
              "state=7\n");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    close(silent);
}

TEST_F(TrafficLight, ConcurrentRequestsShareRunsOfTheTool) {
    StartNagios();
    box_->writeFile("/nagios/state", "0\n");
    ASSERT_EQ(LightBecomes("1"), "1");
    // Planted where the statistics once went: never followed or written.
    const bool planted = symlink((dir_ + "/planted").c_str(), "/tmp/nstats") == 0;
    box_->writeFile("/nagios/planted", "keep\n");

    // Past the window in which the last answer is shared, so that the burst
    // needs a run of its own.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    const int before = Runs();
    std::vector<std::thread> threads;
    std::vector<std::string> answers(200);
    for (size_t i = 0; i < answers.size(); ++i)
        threads.emplace_back([&answers, i] { answers[i] = Page(port_, kLight); });
    for (auto &t : threads) t.join();
    const int runs = Runs() - before;
    for (const std::string &a : answers) EXPECT_EQ(a, "1");
    EXPECT_GE(runs, 1);
    EXPECT_LT(runs, 25) << "200 requests ran the tool " << runs << " times";
    std::printf("200 concurrent traffic-light requests: %d runs of the tool\n", runs);

    EXPECT_EQ(box_->readFile("/nagios/planted"), "keep\n");
    if (planted) unlink("/tmp/nstats");
}

TEST_F(TrafficLight, OtherPathsOfTheServiceAreRefused) {
    EXPECT_EQ(Page(port_, "/BWHealth/UPDATE/Other"), "status 400");
    EXPECT_EQ(Page(port_, "/BWHealth/a/b/c"), "status 400");
    EXPECT_EQ(Page(port_, "/BWHealth/UPDATE/TrafficLight?UPDATE301"), "status 400");
    EXPECT_EQ(Page(port_, "/BWHealth/UPDATE/TrafficLight?UPDATE30").size(), 1u);
}

}  // namespace
}  // namespace lantern::test
