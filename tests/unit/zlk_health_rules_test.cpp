// The health service's pure rules: the Nagios statistics line, the traffic
// light it gives, the refresh words and the path components.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "health/health_rules.h"

namespace zlk::health {
namespace {

TEST(HealthRules, ServiceCountsAndTheLightTheyGive) {
    struct Case {
        const char *line;
        bool parsed;
        int light;
    } cases[] = {
        {"Services Ok/Warn/Unk/Crit:              12 / 0 / 0 / 0", true, 1},
        {"Services Ok/Warn/Unk/Crit: 12 / 0 / 1 / 0", true, 10},
        {"Services Ok/Warn/Unk/Crit: 12 / 1 / 1 / 0", true, 2},
        {"Services Ok/Warn/Unk/Crit: 0 / 1 / 1 / 5", true, 3},
        {"services ok/warn/unk/crit:3/0/0/0", true, 1},
        {"  Services Ok/Warn/Unk/Crit:\t0 /\t0 / 0 / 1", true, 3},
        {"Services Ok/Warn/Unk/Crit: 12 / 0 / 1", false, 0},
        {"Services Ok/Warn/Unk/Crit: 12 / x / 1 / 0", false, 0},
        {"Services Ok/Warn/Unk/Crit 12 / 0 / 1 / 0", false, 0},
        {"Services Ok/Warn/Unk/Crit: 99999999999999999999999 / 0 / 0 / 0", false, 0},
        {"Hosts Up/Down/Unreach: 1 / 0 / 0", false, 0},
        {"Active Services Last 1/5/15/60 min:    1 / 1 / 1 / 1", false, 0},
        {"", false, 0},
    };
    for (const Case &c : cases) {
        const auto counts = ParseServiceCounts(c.line);
        ASSERT_EQ(counts.has_value(), c.parsed) << c.line;
        if (counts) {
            EXPECT_EQ(TrafficLightOf(*counts), c.light) << c.line;
        }
    }
}

TEST(HealthRules, RefreshWords) {
    struct Case {
        const char *query;
        RefreshParse result;
        bool on;
        int seconds;
    } cases[] = {
        {"?UPDATE30", RefreshParse::Valid, true, 30},
        {"?update300", RefreshParse::Valid, true, 300},
        {"?UPDATE0", RefreshParse::Valid, true, 0},
        {"?UPDATE", RefreshParse::Valid, true, 0},
        {"?NOUPDATE", RefreshParse::Valid, false, 0},
        {"?NoUpdate", RefreshParse::Valid, false, 0},
        {"?UPDATE301", RefreshParse::Invalid, false, 0},
        {"?UPDATE-5", RefreshParse::Invalid, false, 0},
        {"?UPDATE99999999999999999999", RefreshParse::Invalid, false, 0},
        {"?UPDATE5x", RefreshParse::Invalid, false, 0},
        {"?other", RefreshParse::NotRefresh, false, 0},
        {"", RefreshParse::NotRefresh, false, 0},
    };
    for (const Case &c : cases) {
        RefreshRequest r;
        EXPECT_EQ(ParseRefreshQuery(c.query, r), c.result) << c.query;
        if (c.result == RefreshParse::Valid) {
            EXPECT_EQ(r.on, c.on) << c.query;
            EXPECT_EQ(r.seconds, c.seconds) << c.query;
        }
    }
}

TEST(HealthRules, ComponentsAfterTheServiceKeyword) {
    using V = std::vector<std::string>;
    EXPECT_EQ(ComponentsAfterService("/BWHealth/UPDATE/TrafficLight"),
              (V{"UPDATE", "TrafficLight"}));
    EXPECT_EQ(ComponentsAfterService("/BWHealth//UPDATE/"), (V{"UPDATE"}));
    EXPECT_EQ(ComponentsAfterService("/bwhealth/ganglias"), (V{"ganglias"}));
    EXPECT_EQ(ComponentsAfterService("/BWHealth"), V{});
    EXPECT_EQ(ComponentsAfterService(""), V{});
}

}  // namespace
}  // namespace zlk::health
