// The health engine's monitored items: exact matching, creation, refusals of
// hostile texts, expiry and reset while a check still holds an item.
#include <gtest/gtest.h>

#include <string>

#include "health/engine_items.h"

namespace zlk::health {
namespace {

class HealthItems : public ::testing::Test {
  protected:
    void SetUp() override { ResetItems(); }
    void TearDown() override { ResetItems(); }
    static int Check(const std::string &name, const std::string &password = "pw",
                     int64_t now = 1000, const std::string &type = "PING") {
        std::string icon;
        long seconds = -1;
        int valid = -1;
        return CheckItemHealthAt(type, name, "10.0.0.5", "80", "admin", password, &icon, &seconds,
                                 &valid, now);
    }
};

TEST_F(HealthItems, ExactTextsFindAnItemOthersCreateOne) {
    std::string icon;
    long seconds = -1;
    int valid = -1;
    EXPECT_EQ(CheckItemHealthAt("ZLK", "srv10", "srv10.example.org/x", "", "u", "p", &icon,
                                &seconds, &valid, 1000),
              4);
    EXPECT_EQ(icon, "/sys/login/ZLKstatus_unknown.png");
    EXPECT_EQ(seconds, 0);
    EXPECT_EQ(valid, 0);
    const auto items = SnapshotItems();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0]->typeDisplayName, "ZLK Agent");
    EXPECT_EQ(items[0]->path, "/x");

    // Prefixes of an item's texts are other items: "srv1" is not "srv10",
    // and an empty password does not match a set one.
    EXPECT_EQ(CheckItemHealthAt("ZLK", "srv1", "srv10.example.org/x", "", "u", "p", nullptr,
                                nullptr, nullptr, 2000),
              4);
    EXPECT_EQ(CheckItemHealthAt("ZLK", "srv10", "srv10.example.org/x", "", "u", "", nullptr,
                                nullptr, nullptr, 2000),
              4);
    EXPECT_EQ(SnapshotItems().size(), 3u);
    // The same texts again: the existing item, its age since the last change.
    items[0]->state = 1;
    EXPECT_EQ(CheckItemHealthAt("ZLK", "srv10", "srv10.example.org/x", "", "u", "p", &icon,
                                &seconds, &valid, 6000),
              1);
    EXPECT_EQ(seconds, 5);
    EXPECT_EQ(icon, "/sys/login/ZLKstatus_normal.png");
    EXPECT_EQ(SnapshotItems().size(), 3u);
}

TEST_F(HealthItems, HostileTextsCreateNothing) {
    struct Case {
        const char *type, *name, *address, *port, *user;
    } cases[] = {
        {"PING", "a:b", "h", "", "u"},
        {"PING", "a\nb", "h", "", "u"},
        {"PING", "n", "-oN/x", "", "u"},
        {"PING", "n", "h;id", "", "u"},
        {"PING", "n", "$(touch canary)", "", "u"},
        {"PING", "n", "h", "0", "u"},
        {"PING", "n", "h", "65536", "u"},
        {"PING", "n", "h", "", "u\r\n"},
        {"", "n", "h", "", "u"},
    };
    for (const Case &c : cases) {
        std::string icon;
        EXPECT_EQ(CheckItemHealthAt(c.type, c.name, c.address, c.port, c.user, "p", &icon, nullptr,
                                    nullptr, 1000),
                  4);
        EXPECT_EQ(icon, "/sys/login/ZLKstatus_unknown.png");
    }
    EXPECT_EQ(Check(std::string(256, 'n')), 4);
    EXPECT_TRUE(SnapshotItems().empty());
    EXPECT_EQ(Check(std::string(255, 'n')), 4);
    EXPECT_EQ(SnapshotItems().size(), 1u);
}

TEST_F(HealthItems, IdleItemsExpireAndResetEmptiesWhileAHolderKeepsItsItem) {
    Check("old", "pw", 1000);
    Check("new", "pw", 150000);
    EXPECT_EQ(RemoveIdleItems(181001, 180000), 1);
    auto items = SnapshotItems();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0]->name, "new");
    // A check in flight holds its item across a reset.
    ItemRef held = items[0];
    items.clear();
    ResetItems();
    EXPECT_TRUE(SnapshotItems().empty());
    EXPECT_EQ(held->name, "new");
    EXPECT_EQ(held.use_count(), 1);
}

}  // namespace
}  // namespace zlk::health
