// The server groups' pure rules: group names, group files read back as the
// form they were written from, the group and its items, the group cookie,
// uploads, the state a group item shows, and when a state is mailed.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "health/group_rules.h"

namespace zlk::health {
namespace {

TEST(GroupRules, GroupNamesAreOneFileNameComponent) {
    struct Case {
        std::string name;
        bool valid;
    } cases[] = {
        {"Servers", true},
        {"web farm 2", true},
        {"north.site", true},
        {"", false},
        {".", false},
        {"..", false},
        {"../etc", false},
        {"a/b", false},
        {"a..b", false},
        {".hidden", false},
        {"-rf", false},
        {"tab\there", false},
        {"line\nbreak", false},
        {std::string(255, 'g'), true},
        {std::string(256, 'g'), false},
    };
    for (const Case &c : cases) EXPECT_EQ(ValidGroupName(c.name), c.valid) << c.name;
    EXPECT_TRUE(ValidMapName("campus-map_1.png"));
    EXPECT_FALSE(ValidMapName("map's.png"));
    EXPECT_FALSE(ValidMapName("../map.png"));
    for (const char *color : {"red", "#fff", "#00AA11"}) EXPECT_TRUE(ValidColor(color)) << color;
    for (const char *color : {"", "#ff", "red;x:1", "#12345g", "url(x)"})
        EXPECT_FALSE(ValidColor(color)) << color;
}

TEST(GroupRules, GroupFileReadsBackAsTheFormItWasWrittenFrom) {
    const FormPairs posted = {
        {"HEALTH_MONITOR_PAGE_TITLE", "Lab & office = 100% \"up\""},
        {"GROUP_NAME", "lab"},
        {"HEALTH_MONITOR_SAVE_OPTIONS", "FILE"},
        {"MONITOR_NAME", "web+1\r\nsecond line"},
        {"PASSWORD", "never written"},
        {"MONITOR_ADDRESS", "10.0.0.5/status"},
        {"TEXT_COLOR", "gr\xC3\xBCn"},
        {"EMPTY", ""},
    };
    const std::string file = GroupFileText(posted);
    EXPECT_EQ(file.find("GROUP_NAME"), std::string::npos);
    EXPECT_EQ(file.find("HEALTH_MONITOR_SAVE_OPTIONS"), std::string::npos);
    EXPECT_EQ(file.find("never"), std::string::npos);
    EXPECT_EQ(file.substr(file.size() - 2), "\r\n");
    EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), 5) << "one line per field kept";

    FormPairs read;
    ASSERT_TRUE(ParseFormPairs(GroupFileToForm(file), read));
    const FormPairs expected = {posted[0], posted[3], posted[5], posted[6], posted[7]};
    EXPECT_EQ(read, expected);

    // Reading stops at the first empty line; a file without CR LF is one field.
    ASSERT_TRUE(ParseFormPairs(GroupFileToForm("A=1\r\nB=2\r\n\r\nC=3\r\n"), read));
    EXPECT_EQ(read, (FormPairs{{"A", "1"}, {"B", "2"}}));
    EXPECT_EQ(GroupFileToForm("A=1\nB=2"), "A=1\nB=2");
    EXPECT_FALSE(ParseFormPairs("A=%00", read)) << "a NUL byte is refused";
}

TEST(GroupRules, GroupAndItemsFromTheFormAndBack) {
    const FormPairs form = {
        {"HEALTH_MONITOR_PAGE_TITLE", "Lab"},
        {"HEALTH_MONITOR_REFRESH_RATE", "1"},  // raised to the least
        {"HEALTH_MONITOR_CRITICAL_NOTIFY", "on"},
        {"HEALTH_MONITOR_NOTIFY_FIRST_TIME_CRITICAL", "5"},
        {"HEALTH_MONITOR_NOTIFY_OTHER_TIME_CRITICAL", "x"},  // not a number
        {"BACKGROUND_GIF", "../../etc/passwd"},
        {"MONITOR_TYPE", "ZLK"},  // before any item: ignored
        {"MONITOR_NAME", "alpha"},
        {"MONITOR_TYPE", "ZLK"},
        {"MONITOR_ADDRESS", "10.0.0.1"},
        {"MONITOR_PORT", "8008"},
        {"MONITOR_LOCX", "120"},
        {"TEXT_COLOR", "red;background:url(x)"},
        {"MONITOR_NAME", "beta"},
        {"MONITOR_TYPE", "GROUP"},
        {"HIDE_NORMAL_STATUS", "on"},
        {"TEXT_BACKGROUND", "#eee"},
        {"HEALTH_MONITOR_FULL_SCREEN", "on"},
    };
    const Group group = GroupFromPairs(form);
    EXPECT_EQ(group.settings.title, "Lab");
    EXPECT_EQ(group.settings.refreshSeconds, kRefreshLeast);
    EXPECT_TRUE(group.settings.criticalNotify);
    EXPECT_FALSE(group.settings.suspectNotify);
    EXPECT_EQ(group.settings.firstCritical, 5);
    EXPECT_EQ(group.settings.otherCritical, 0);
    EXPECT_EQ(group.settings.background, "");
    EXPECT_TRUE(group.settings.fullScreen);
    ASSERT_EQ(group.items.size(), 2u);
    EXPECT_EQ(group.items[0].name, "alpha");
    EXPECT_EQ(group.items[0].port, "8008");
    EXPECT_EQ(group.items[0].x, 120);
    EXPECT_EQ(group.items[0].y, -1);
    EXPECT_EQ(group.items[0].textColor, "");
    EXPECT_EQ(group.items[1].type, "GROUP");
    EXPECT_TRUE(group.items[1].hideNormal);
    EXPECT_EQ(group.items[1].textBackground, "#eee");

    const Group again = GroupFromPairs(PairsFromGroup(group));
    EXPECT_EQ(PairsFromGroup(again), PairsFromGroup(group));
}

TEST(GroupRules, GroupCookieValueAndDraftReferences) {
    EXPECT_EQ(GroupCookieValue("a=1; ZLKGroupDataCookie=X%3D1&Y=2; b=2"), "X%3D1&Y=2");
    EXPECT_EQ(GroupCookieValue("ZLKGroupDataCookie=v\r\nHost: x"), "v");
    EXPECT_EQ(GroupCookieValue("xZLKGroupDataCookie=no; other=1"), "");
    EXPECT_EQ(GroupCookieValue(""), "");
    EXPECT_TRUE(IsDraftReference("@0123456789abcdef0123456789abcdef"));
    EXPECT_FALSE(IsDraftReference("@0123456789ABCDEF0123456789abcdef"));
    EXPECT_FALSE(IsDraftReference("@0123"));
    // What travels in the cookie has no character a cookie value may not hold.
    const std::string value = EncodeFormPairs({{"MONITOR_NAME", "a b;c,\"d\"\\e\r\n"}});
    EXPECT_EQ(value.find_first_of(" ;,\"\\\r\n"), std::string::npos) << value;
}

TEST(GroupRules, UploadedGroupFiles) {
    const std::string type = "multipart/form-data; boundary=----b1";
    const std::string body =
        "------b1\r\nContent-Disposition: form-data; name=\"GROUP_FILE\"; "
        "filename=\"lab\"\r\nContent-Type: application/octet-stream\r\n\r\n"
        "A=1\r\nB=2\r\n\r\n------b1--\r\n";
    std::string text;
    ASSERT_TRUE(UploadedFileText(type, body, text));
    EXPECT_EQ(text, "A=1\r\nB=2\r\n");
    EXPECT_FALSE(UploadedFileText("application/x-www-form-urlencoded", body, text));
    EXPECT_FALSE(UploadedFileText("multipart/form-data", body, text));
    EXPECT_FALSE(UploadedFileText(type, body.substr(0, 90), text)) << "unterminated";
    EXPECT_FALSE(UploadedFileText(type, "------b1--\r\n", text)) << "no file part";
}

TEST(GroupRules, GroupItemShowsItsWorstState) {
    struct Case {
        std::vector<int> states;
        int worst;
    } cases[] = {
        {{}, 4},        {{0, 1}, 0},    {{1, 4}, 4}, {{4, 3, 1}, 3},
        {{3, 7, 2}, 7}, {{7, 5, 0}, 5}, {{6, 7}, 6}, {{1, 42}, 42},
    };
    for (const Case &c : cases) EXPECT_EQ(WorstState(c.states), c.worst);
}

TEST(GroupRules, MailWindows) {
    struct Case {
        long elapsed, first, repeat, refresh;
        long window;
    } cases[] = {
        {59, 1, 2, 30, -1},     // before F
        {60, 1, 2, 30, 0},      // at F
        {92, 1, 2, 30, 0},      // F + refresh + 2
        {93, 1, 2, 30, -1},     // past the slack
        {179, 1, 2, 30, -1},    //
        {180, 1, 2, 30, 1},     // F + R
        {300, 1, 2, 30, 2},     // F + 2R
        {333, 1, 2, 30, -1},    //
        {0, 0, 0, 10, 0},       // F = 0: at once
        {60, 1, 0, 30, 0},      // R = 0 mails once
        {10000, 1, 0, 30, -1},  // and never again
        {-5, 1, 2, 30, -1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(MailWindow(c.elapsed, c.first, c.repeat, c.refresh), c.window)
            << c.elapsed << " F=" << c.first << " R=" << c.repeat;
}

TEST(GroupRules, OneMailPerItemPerWindowWhateverRefreshesIt) {
    // Two browsers refresh the same group every 20 s, 7 s apart; the item
    // turned critical at 0; F = 1, R = 2, so mails at 60, 180 and 300 s only.
    MailLedger ledger;
    std::vector<long> mailed;
    for (long now = 0; now <= 400; ++now) {
        for (long offset : {0L, 7L}) {
            if (now < offset || (now - offset) % 20 != 0) continue;
            if (ledger.Claim("ZLK\nalpha", 1000, MailWindow(now, 1, 2, 20))) mailed.push_back(now);
        }
    }
    EXPECT_EQ(mailed, (std::vector<long>{60, 180, 300}));

    // A new episode (the state changed and came back) starts over.
    EXPECT_TRUE(ledger.Claim("ZLK\nalpha", 2000, 0));
    EXPECT_FALSE(ledger.Claim("ZLK\nalpha", 2000, 0));
    EXPECT_TRUE(ledger.Claim("ZLK\nbeta", 2000, 0)) << "items are apart";
    EXPECT_FALSE(ledger.Claim("ZLK\ngamma", 2000, -1));

    for (size_t i = 0; i < MailLedger::kMost + 10; ++i)
        ledger.Claim("item" + std::to_string(i), 1, 0);
    EXPECT_LE(ledger.size(), MailLedger::kMost);
}

TEST(GroupRules, MailTexts) {
    EXPECT_EQ(MailKindOf(3), MailKind::Suspect);
    EXPECT_EQ(MailKindOf(5), MailKind::Critical);
    EXPECT_EQ(MailKindOf(6), MailKind::Down);
    EXPECT_EQ(MailKindOf(7), MailKind::NoContact);
    EXPECT_EQ(MailKindOf(4), MailKind::None);
    EXPECT_EQ(MailKindOf(1), MailKind::None);
    const MailText down = GroupMailText(MailKind::Down, "@/etc/shadow", "10.0.0.1", "80");
    EXPECT_EQ(down.subject, "Health Monitor Item does not respond.");
    EXPECT_NE(down.text[0], '@') << "the mail service would attach the file";
    EXPECT_EQ(GroupMailText(MailKind::NoContact, "web", "h", "1").text,
              "Unable to communicate with web : h:1");
}

}  // namespace
}  // namespace zlk::health
