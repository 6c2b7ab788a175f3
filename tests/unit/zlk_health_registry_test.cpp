// The health monitor registry's rules: codes of every call, table growth,
// updates by name, the 20-second rule, removal, and the mail texts.
#include <gtest/gtest.h>

#include <string>

#include "health/health_internal.h"
#include "lantern/zlk_health.h"

namespace zlk::health {
namespace {

constexpr uint32_t kBase = ZLK_HEALTH_HANDLE_BASE;

class HealthRegistry : public ::testing::Test {
  protected:
    void SetUp() override {
        InitHealthMonitorRegistry();
        ClearHealthMonitorRegistry();
    }
    void TearDown() override { ClearHealthMonitorRegistry(); }

    uint32_t Add(uint32_t owner, uint32_t category, const char *name = "disk") {
        uint32_t handle = 0;
        EXPECT_EQ(RegisterHealthMonitorEx(owner, &handle, category, ZLK_HEALTH_ADD, name, "two",
                                          "three", nullptr),
                  0);
        return handle;
    }
    static MonitorView View(uint32_t category, uint32_t handle) {
        MonitorView v;
        EXPECT_TRUE(ReadHealthMonitor(category, handle, v));
        return v;
    }
};

TEST_F(HealthRegistry, RegistrationCodes) {
    struct Case {
        uint32_t owner, category, flags;
        const char *nameToUpdate;
        int expected;
    } cases[] = {
        {0, 0, ZLK_HEALTH_ADD, nullptr, ZLK_HEALTH_E_OWNER},
        {7, 13, ZLK_HEALTH_ADD, nullptr, ZLK_HEALTH_E_CATEGORY},
        {7, 0xffffffffu, ZLK_HEALTH_ADD, nullptr, ZLK_HEALTH_E_CATEGORY},
        {7, 0, 0, nullptr, ZLK_HEALTH_E_FLAGS},
        {7, 0, 0x4, nullptr, ZLK_HEALTH_E_FLAGS},
        {7, 0, ZLK_HEALTH_UPDATE, "nobody", ZLK_HEALTH_E_NO_NAME},
        {7, 0, ZLK_HEALTH_UPDATE, nullptr, ZLK_HEALTH_E_NO_NAME},
        {7, 12, ZLK_HEALTH_ADD, nullptr, ZLK_HEALTH_OK},
    };
    for (const Case &c : cases) {
        uint32_t handle = 0;
        EXPECT_EQ(RegisterHealthMonitorEx(c.owner, &handle, c.category, c.flags, "n", "", "",
                                          c.nameToUpdate),
                  c.expected)
            << c.owner << " " << c.category << " " << c.flags;
    }
    EXPECT_EQ(RegisteredHealthMonitors(), 1u);
}

TEST_F(HealthRegistry, AFullTableGrowsByThreeAndFreedSlotsAreReused) {
    for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(Add(5, 4), kBase + i);
    EXPECT_EQ(HealthCategoryTableSize(4), 3u);
    EXPECT_EQ(Add(5, 4), kBase + 3);
    EXPECT_EQ(HealthCategoryTableSize(4), 6u);
    EXPECT_EQ(HealthCategoryTableSize(3), 0u) << "categories are separate";
    EXPECT_EQ(UnregisterHealthMonitor(5, kBase + 1, 4), 0);
    EXPECT_EQ(Add(5, 4), kBase + 1);
    EXPECT_EQ(RegisteredHealthMonitors(), 4u);
}

TEST_F(HealthRegistry, NewMonitorsCutTheirTextsAndStartGoodWithBlankStatus) {
    const std::string longName(300, 'n'), longText(200, 't');
    uint32_t handle = 0;
    ASSERT_EQ(RegisterHealthMonitorEx(9, &handle, 2, ZLK_HEALTH_ADD, longName.c_str(),
                                      longText.c_str(), longText.c_str(), nullptr),
              0);
    const MonitorView v = View(2, handle);
    EXPECT_EQ(v.name.size(), 255u);
    EXPECT_EQ(v.text2.size(), 127u);
    EXPECT_EQ(v.text3.size(), 127u);
    for (const auto &s : v.status) EXPECT_EQ(s, "&nbsp; ");
    EXPECT_EQ(v.state, uint32_t{ZLK_HEALTH_GOOD});
    EXPECT_EQ(v.owner, 9u);
}

TEST_F(HealthRegistry, UpdateTakesOverTheMonitorOfThatExactNameWithoutRegardToCase) {
    const uint32_t other = Add(1, 6, "Volume SYS2");
    const uint32_t target = Add(1, 6, "Volume SYS");
    ASSERT_EQ(PostHealthStateAt(1, target, 6, "busy", "", "", 20, 1000), 0);
    ASSERT_EQ(PostHealthStateAt(1, target, 6, "", "", "", 20, 30000), 0);
    ASSERT_EQ(View(6, target).state, uint32_t{ZLK_HEALTH_BAD});

    const std::string longName(300, 'x');
    uint32_t handle = 0;
    EXPECT_EQ(RegisterHealthMonitorEx(2, &handle, 6, ZLK_HEALTH_UPDATE, longName.c_str(), "a", "b",
                                      "volume sys"),
              0);
    EXPECT_EQ(handle, target);
    const MonitorView v = View(6, target);
    EXPECT_EQ(v.owner, 2u);
    EXPECT_EQ(v.name.size(), 255u) << "an updated name is kept to 255 characters too";
    EXPECT_EQ(v.state, uint32_t{ZLK_HEALTH_GOOD});
    EXPECT_EQ(v.status[0], "&nbsp; ");
    EXPECT_EQ(v.flags, uint32_t{ZLK_HEALTH_UPDATE});
    EXPECT_EQ(View(6, other).owner, 1u);

    // RegisterHealthMonitor keeps the old name.
    EXPECT_EQ(
        RegisterHealthMonitor(3, &handle, 6, ZLK_HEALTH_UPDATE, "ignored", "", "", "VOLUME SYS2"),
        0);
    EXPECT_EQ(View(6, other).name, "Volume SYS2");
    EXPECT_EQ(View(6, other).owner, 3u);
}

TEST_F(HealthRegistry, PostingCodes) {
    const uint32_t mine = Add(4, 1);
    uint32_t updated = 0;
    Add(4, 1, "shared");
    ASSERT_EQ(RegisterHealthMonitorEx(5, &updated, 1, ZLK_HEALTH_UPDATE, "", "", "", "shared"), 0);
    struct Case {
        uint32_t owner, handle, category;
        int expected;
    } cases[] = {
        {4, mine, 1, ZLK_HEALTH_OK},
        {0, mine, 1, ZLK_HEALTH_E_OWNER},
        {9, mine, 1, ZLK_HEALTH_E_OWNER},
        {9, updated, 1, ZLK_HEALTH_E_NOT_OWNER},
        {5, updated, 1, ZLK_HEALTH_OK},
        {4, mine, 13, ZLK_HEALTH_E_CATEGORY},
        {4, kBase - 1, 1, ZLK_HEALTH_E_HANDLE},
        {4, 0, 1, ZLK_HEALTH_E_HANDLE},
        {4, kBase + 2, 1, ZLK_HEALTH_E_HANDLE},    // empty slot
        {4, kBase + 3, 1, ZLK_HEALTH_E_HANDLE},    // past the table
        {4, 0xffffffffu, 1, ZLK_HEALTH_E_HANDLE},  // far past it
        {4, mine, 2, ZLK_HEALTH_E_HANDLE},         // another category's table
    };
    for (const Case &c : cases)
        EXPECT_EQ(PostHealthStateEx(c.owner, c.handle, c.category, "s", "", "", 0), c.expected)
            << c.owner << " " << c.handle << " " << c.category;
}

TEST_F(HealthRegistry, AStateIsShownOnlyAfterTwentySecondsOfPosts) {
    const uint32_t h = Add(3, 0);
    struct Step {
        int64_t atMs;
        uint32_t posted, shown;
        bool pending;
    } steps[] = {
        {1000, 20, ZLK_HEALTH_GOOD, true},       // once: still good
        {20999, 20, ZLK_HEALTH_GOOD, true},      // 19.999 s later
        {21000, 20, ZLK_HEALTH_BAD, false},      // 20 s: shown
        {22000, 10, ZLK_HEALTH_BAD, true},       // suspect starts pending
        {23000, 20, ZLK_HEALTH_BAD, false},      // back to the shown state: pending cleared
        {24000, 10, ZLK_HEALTH_BAD, true},       // starts again
        {50000, 77, ZLK_HEALTH_UNKNOWN, false},  // any other value: unknown
        {51000, 0, ZLK_HEALTH_UNKNOWN, true},   {71000, 0, ZLK_HEALTH_GOOD, false},
    };
    for (const Step &s : steps) {
        ASSERT_EQ(PostHealthStateAt(3, h, 0, "", "", "", s.posted, s.atMs), 0);
        const MonitorView v = View(0, h);
        EXPECT_EQ(v.state, s.shown) << "at " << s.atMs;
        EXPECT_EQ(v.pending, s.pending) << "at " << s.atMs;
    }
}

TEST_F(HealthRegistry, StatusTextsReplaceOnlyWhenGivenAndAreCutTo63) {
    const uint32_t h = Add(3, 0);
    const std::string longText(100, 's');
    ASSERT_EQ(PostHealthStateEx(3, h, 0, longText.c_str(), "two", nullptr, 0), 0);
    ASSERT_EQ(PostHealthStateEx(3, h, 0, "", nullptr, "three", 0), 0);
    const MonitorView v = View(0, h);
    EXPECT_EQ(v.status[0], std::string(63, 's'));
    EXPECT_EQ(v.status[1], "two");
    EXPECT_EQ(v.status[2], "three");
}

TEST_F(HealthRegistry, UnregisterChecksTheWholeHandleRangeTheOwnerAndTakesCategory12) {
    const uint32_t h = Add(8, 12);
    struct Case {
        uint32_t owner, handle, category;
        int expected;
    } cases[] = {
        {0, h, 12, ZLK_HEALTH_E_OWNER},
        {9, h, 12, ZLK_HEALTH_E_OWNER},
        {8, kBase - 1, 12, ZLK_HEALTH_E_HANDLE},
        {8, kBase + 3, 12, ZLK_HEALTH_E_HANDLE},
        {8, 0xffffffffu, 12, ZLK_HEALTH_E_HANDLE},
        {8, h, 13, ZLK_HEALTH_E_CATEGORY},
        {8, h, 12, ZLK_HEALTH_OK},
        {8, h, 12, ZLK_HEALTH_E_HANDLE},  // already gone
    };
    for (const Case &c : cases)
        EXPECT_EQ(UnregisterHealthMonitor(c.owner, c.handle, c.category), c.expected)
            << c.owner << " " << c.handle << " " << c.category;
    EXPECT_EQ(RegisteredHealthMonitors(), 0u);
}

TEST(HealthMailText, NamesTheMonitorAndTheServerAsPlainText) {
    struct Case {
        uint32_t state;
        const char *expected;
    } cases[] = {
        {1, "disk %n%s on server fs1 is in a SUSPECT State, Please Check the server."},
        {2, "disk %n%s on server fs1 is in a BAD State, Please Check the server."},
        {0, "disk %n%s on server fs1 has returned to a GOOD State."},
        {10, "disk %n%s on server fs1 has returned to a GOOD State."},
    };
    for (const Case &c : cases) EXPECT_EQ(HealthMailText(c.state, "disk %n%s", "fs1"), c.expected);
    EXPECT_EQ(HealthMailText(2, std::string(3000, 'm'), "fs1").size(), 2047u);
}

}  // namespace
}  // namespace zlk::health
