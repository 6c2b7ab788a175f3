// The health engine watching three other consoles over a network: each agent
// in a network namespace of its own with its own Nagios, the console under
// test in a fourth, all on one bridge. The engine shows each agent's Nagios
// state; a cut link and a host that takes connections and never answers
// are lost within the poll time-out while the healthy agent keeps its pace.
#include "health_network.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "console_logins.h"
#include "health_items.h"
#include "nagios_sandbox.h"
#include "peers.h"
#include "sandbox.h"
#include "slapd_fixture.h"

namespace lantern::test {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kPollTimeoutSeconds = 2;

struct Agent {
    int exitCode;       // its Nagios service's first exit code
    const char *state;  // the engine's state for its light
    const char *icon;
};
// ok, warning, critical
const Agent kAgents[HealthNetwork::kAgents] = {{0, "1", "/sys/login/ZLKstatus_normal.png"},
                                               {1, "3", "/sys/login/ZLKstatus_warning.png"},
                                               {2, "5", "/sys/login/ZLKstatus_critical.png"}};

class HealthNetworkEngine : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        skip_ = ConsoleLoginsUnavailable();
        if (!skip_.empty()) return;
        if (access(kNagiosBinary, X_OK) != 0) {
            skip_ = "nagios4 is not installed";
            return;
        }
        net_ = new HealthNetwork;
        if (net_->unavailable()) {
            skip_ = net_->error();
            return;
        }
        ASSERT_TRUE(net_->ok()) << net_->error();
        std::vector<int> codes;
        for (const Agent &a : kAgents) codes.push_back(a.exitCode);
        ASSERT_TRUE(net_->startAgents(codes)) << net_->error();
        // From here on this process lives in home: its sockets, slapd and the
        // console under test.
        home_ = new NetnsScope(net_->home());
        ASSERT_TRUE(home_->entered());
        slapd_ = new SlapdFixture;
        if (!slapd_->ok()) {
            skip_ = "slapd: " + slapd_->error();
            return;
        }
        box_ = new Sandbox;
        const std::string load = box_->installConsole();
        ASSERT_FALSE(load.empty());
        PrepareConsoleLogins(*box_, *slapd_);
        tls_ = FreePort();
        // Items checked every second; lost connections noticed within 2 s.
        StartDaemon(*box_, FreePort(), tls_,
                    "HealthTimeScale 10\nHealthPollTimeout " + std::to_string(kPollTimeoutSeconds) +
                        "\n" + load);
        cookie_ = Client().LogIn(SlapdFixture::kAdmin, SlapdFixture::kAdminPassword);
        ASSERT_FALSE(cookie_.empty());
    }
    static void TearDownTestSuite() {
        if (box_ && box_->pid() > 0) {
            box_->signal(SIGTERM);
            box_->waitExit();
        }
        delete box_;
        delete slapd_;
        delete home_;
        delete net_;
        box_ = nullptr;
        slapd_ = nullptr;
        home_ = nullptr;
        net_ = nullptr;
    }
    void SetUp() override {
        if (!skip_.empty()) GTEST_SKIP() << skip_;
        ASSERT_FALSE(cookie_.empty()) << "the suite's set-up failed";
    }

    static ConsoleClient Client() { return {tls_}; }
    static std::string ItemPath(int i) {
        return "/HealthEngine/ZLK/" + HealthNetwork::agentName(i);
    }
    static std::string ItemFields(int i) {
        return "address=" + net_->agentAddress(i) + "&port=8008";
    }
    // Line 0 of agent i's item once it is state, or the last one read.
    static std::string StateBecomes(int i, const std::string &state, int tenths = 300) {
        return AnswerBecomes(Client(), cookie_, ItemPath(i), ItemFields(i), 0, state, tenths);
    }
    static std::string Answer(int i) {
        return Client().Post(ItemPath(i), cookie_, ItemFields(i)).body;
    }

    static inline std::string skip_, cookie_;
    static inline HealthNetwork *net_ = nullptr;
    static inline NetnsScope *home_ = nullptr;
    static inline SlapdFixture *slapd_ = nullptr;
    static inline Sandbox *box_ = nullptr;
    static inline int tls_ = 0;
};

TEST_F(HealthNetworkEngine, EachAgentShowsItsNagiosStateAndIcon) {
    for (int i = 0; i < HealthNetwork::kAgents; ++i) {
        EXPECT_EQ(StateBecomes(i, kAgents[i].state), kAgents[i].state)
            << HealthNetwork::agentName(i);
        EXPECT_EQ(AnswerLine(Answer(i), 1), kAgents[i].icon) << HealthNetwork::agentName(i);
    }
    const std::string list = ListShows(Client(), cookie_, HealthNetwork::agentName(2));
    for (int i = 0; i < HealthNetwork::kAgents; ++i) {
        EXPECT_NE(list.find(HealthNetwork::agentName(i)), std::string::npos) << list;
        EXPECT_NE(list.find(kAgents[i].icon), std::string::npos) << kAgents[i].icon;
    }
    // The item follows its Nagios.
    net_->setAgentState(0, 2);
    EXPECT_EQ(StateBecomes(0, "5"), "5");
    net_->setAgentState(0, 0);
    EXPECT_EQ(StateBecomes(0, "1"), "1");
}

TEST_F(HealthNetworkEngine, ACutLinkAndASilentHostAreLostWithinThePollTimeout) {
    for (int i = 0; i < HealthNetwork::kAgents; ++i)
        ASSERT_EQ(StateBecomes(i, kAgents[i].state), kAgents[i].state);
    // The healthy agent's pace: the checks of its light in a few seconds.
    const auto window = std::chrono::seconds(6);
    const long checksBefore = net_->agentConnections(0);
    std::this_thread::sleep_for(window);
    const long paceBefore = net_->agentConnections(0) - checksBefore;

    const long checksAtCut = net_->agentConnections(0);
    const auto cut = Clock::now();
    ASSERT_TRUE(net_->setLink(1, false));
    net_->freeze(2, true);
    Clock::duration lost[HealthNetwork::kAgents] = {};
    for (int left = 2; left > 0 && Clock::now() - cut < std::chrono::seconds(20);) {
        for (int i = 1; i < HealthNetwork::kAgents; ++i) {
            if (lost[i] != Clock::duration{} || AnswerLine(Answer(i), 0) != "7") continue;
            lost[i] = Clock::now() - cut;
            --left;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // At most one check period (1 s) until the next check, then the time-out.
    const auto bound = std::chrono::seconds(kPollTimeoutSeconds + 1 + 3);
    for (int i = 1; i < HealthNetwork::kAgents; ++i) {
        EXPECT_NE(lost[i], Clock::duration{}) << HealthNetwork::agentName(i) << " never lost";
        EXPECT_LT(lost[i], bound) << HealthNetwork::agentName(i);
        std::printf("%s lost after %lld ms\n", HealthNetwork::agentName(i).c_str(),
                    static_cast<long long>(
                        std::chrono::duration_cast<std::chrono::milliseconds>(lost[i]).count()));
    }
    std::this_thread::sleep_until(cut + window);
    const long paceDuring = net_->agentConnections(0) - checksAtCut;
    EXPECT_EQ(AnswerLine(Answer(0), 0), kAgents[0].state);
    // Checked every second; checks stuck behind the lost ones (a round of two
    // time-outs) would leave a third of that.
    EXPECT_GE(paceBefore, 4);
    EXPECT_GE(paceDuring * 3, paceBefore * 2)
        << "the healthy agent was checked " << paceDuring << " times during the outage, "
        << paceBefore << " before";
    std::printf("checks of the healthy agent in %lld s: %ld before, %ld during the outage\n",
                static_cast<long long>(window.count()), paceBefore, paceDuring);

    // Back again: each shows its own state.
    ASSERT_TRUE(net_->setLink(1, true));
    net_->freeze(2, false);
    for (int i = 1; i < HealthNetwork::kAgents; ++i)
        EXPECT_EQ(StateBecomes(i, kAgents[i].state), kAgents[i].state)
            << HealthNetwork::agentName(i);
}

}  // namespace
}  // namespace lantern::test
