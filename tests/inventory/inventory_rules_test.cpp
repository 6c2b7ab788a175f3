// What the inventory pages read from requests: row commands, criteria, form
// bodies (names must come back byte for byte) and the paths a shift may touch.
#include "inventory_rules.h"

#include <gtest/gtest.h>

namespace inv = zlk::inventory;

namespace {

TEST(InventoryRules, RowCommandsReadOnlyNumbers) {
    const struct {
        const char *rest;
        bool find;
        bool ok;
        int type;
        uint32_t index;
        const char *name;
    } cases[] = {
        {"00_0_txt", true, true, 0, 0, "txt"},
        {"11_0_*", true, true, 11, 0, "*"},
        {"06_4242_Unknown%20ID%3D4242", true, true, 6, 4242, "Unknown ID=4242"},
        {"03_10_*", true, true, 3, 10, "*"},
        {"0x_1_a", true, false, 0, 0, ""},
        {"21_1_a", true, false, 0, 0, ""},
        {"01_-1_a", true, false, 0, 0, ""},
        {"01_1a_a", true, false, 0, 0, ""},
        {"01__a", true, false, 0, 0, ""},
        {"01_1", true, false, 0, 0, ""},
        {"01_1_%zz", true, false, 0, 0, ""},
        {"01_1_a%00b", true, false, 0, 0, ""},
        {"56_0_", false, true, 6, 0, ""},
        {"50_0_t%3Ft", false, true, 0, 0, "t?t"},
        {"49_0_x", false, false, 0, 0, ""},
        {"5x_0_x", false, false, 0, 0, ""},
    };
    for (const auto &c : cases) {
        const auto row = c.find ? inv::ParseFindCommand(c.rest) : inv::ParseDoitCommand(c.rest);
        ASSERT_EQ(row.has_value(), c.ok) << c.rest;
        if (!row) continue;
        EXPECT_EQ(row->type, c.type) << c.rest;
        EXPECT_EQ(row->index, c.index) << c.rest;
        EXPECT_EQ(row->name, c.name) << c.rest;
    }
}

TEST(InventoryRules, QueriesAndCriteria) {
    auto q = inv::SplitFindQuery("/vol/a//P/shadow/a");
    EXPECT_EQ(q.path, "/vol/a");
    EXPECT_EQ(q.customType, 1);
    EXPECT_EQ(q.mirrorPath, "/shadow/a");
    q = inv::SplitFindQuery("/vol/a");
    EXPECT_EQ(q.path, "/vol/a");
    EXPECT_EQ(q.customType, 0);
    EXPECT_EQ(inv::SplitFindQuery("/s//S/p").customType, 2);

    EXPECT_EQ(inv::ParseHexCriterion("ffffffff"), 0xFFFFFFFFu);
    EXPECT_EQ(inv::ParseHexCriterion("00000200"), 0x200u);
    EXPECT_EQ(inv::ParseHexCriterion("1A"), 0x1Au);
    for (const char *bad : {"", "nobody", "0x10", "123456789", "1 "})
        EXPECT_FALSE(inv::ParseHexCriterion(bad)) << bad;

    const auto p = inv::ParseProgressQuery("?/progress_4_15");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->mode, 4);
    EXPECT_EQ(p->slot, 15u);
    for (const char *bad : {"?/progress_", "?/progress_a_1", "?/progress_1_", "?/progress_1_x",
                            "?/progress_1-2", "?/other"})
        EXPECT_FALSE(inv::ParseProgressQuery(bad)) << bad;
}

TEST(InventoryRules, CustomFormRangesGoOnlyToCriteriaCheckedBeforeThem) {
    const struct {
        const char *body;
        uint32_t modified, accessed, changed, size, owner;
        const char *pattern;
    } cases[] = {
        {"SEARCHSTRING=*.txt&OWNER=ffffffff", 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,
         0xFFFFFFFF, "*.txt"},
        {"MODIFIED=00000000&DRANGE0=00000001&ACCESSED=00000000&DRANGE1=00000002", 3, 2, 0xFFFFFFFF,
         0xFFFFFFFF, 0xFFFFFFFF, "*"},
        {"DRANGE0=00000001&MODIFIED=00000000", 0, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,
         "*"},
        {"SRANGE0=00000001&SRANGEa=00000400&OWNER=3e8&SEARCHSTRING=a+b%2Bc", 0xFFFFFFFF, 0xFFFFFFFF,
         0xFFFFFFFF, 0x401, 1000, "a b+c"},
    };
    for (const auto &c : cases) {
        inv::CustomRequest r;
        std::string error;
        ASSERT_TRUE(inv::ParseCustomBody(c.body, r, error)) << c.body << " " << error;
        EXPECT_EQ(r.modified, c.modified) << c.body;
        EXPECT_EQ(r.accessed, c.accessed) << c.body;
        EXPECT_EQ(r.changed, c.changed) << c.body;
        EXPECT_EQ(r.size, c.size) << c.body;
        EXPECT_EQ(r.owner, c.owner) << c.body;
        EXPECT_EQ(r.pattern, c.pattern) << c.body;
    }
    for (const char *bad :
         {"OWNER=root", "OWNER=", "MODIFIED=zz", "SRANGE1=x", "SEARCHSTRING=", "SEARCHSTRING=%4"}) {
        inv::CustomRequest r;
        std::string error;
        EXPECT_FALSE(inv::ParseCustomBody(bad, r, error)) << bad;
        EXPECT_FALSE(error.empty()) << bad;
    }
    // Owners of id 65534 carry their name; other ids drop one.
    const std::pair<const char *, const char *> named[] = {
        {"OWNER=0000fffe%3Aalice%20b", "alice b"}, {"OWNER=000003e8%3Aalice", ""}};
    for (const auto &[body, name] : named) {
        inv::CustomRequest r;
        std::string error;
        ASSERT_TRUE(inv::ParseCustomBody(body, r, error)) << body;
        EXPECT_EQ(r.ownerName, name) << body;
    }
    inv::CustomRequest r;
    std::string error;
    EXPECT_FALSE(inv::ParseCustomBody("OWNER=zzzzzzzz%3Aalice", r, error));
}

TEST(InventoryRules, CheckedNamesComeBackByteForByte) {
    // Names as a browser posts them: every byte outside [A-Za-z0-9*-._] escaped.
    const std::string body =
        "CUSTOMTYPE=1&ENTRY_NUMBER=%2Fv%2Fa+b%23c%25d%26e%2Bf.txt"
        "&ENTRY_NUMBER=%2Fv%2F%22q%27%FF%FE.bin&ENTRY_NUMBER=%2Fv%2FENTRY_NUMBER%3Dx"
        "&SOURCEPATH=%2Fv&MIRRORPATH=%2Fs&SHIFT=Move";
    inv::ActionRequest r;
    std::string error;
    ASSERT_TRUE(inv::ParseActionBody(body, r, error)) << error;
    EXPECT_EQ(r.action, inv::FileAction::Shift);
    EXPECT_EQ(r.direction, 1);
    EXPECT_EQ(r.sourcePath, "/v");
    EXPECT_EQ(r.mirrorPath, "/s");
    const std::vector<std::string> expected = {"/v/a b#c%d&e+f.txt", "/v/\"q'\xff\xfe.bin",
                                               "/v/ENTRY_NUMBER=x"};
    EXPECT_EQ(r.entries, expected);

    ASSERT_TRUE(inv::ParseActionBody(
        "MOVE=1&TARGETDIR=%2Fdst&CTARGETDIR=%2Fother&ENTRY_NUMBER=%2Fa", r, error));
    EXPECT_EQ(r.action, inv::FileAction::Move);
    EXPECT_EQ(r.targetDirectory, "/dst");
    EXPECT_FALSE(inv::ParseActionBody("DELETE=1&ENTRY_NUMBER=%2Fa%00b", r, error));
    EXPECT_FALSE(inv::ParseActionBody("DELETE=1&ENTRY_NUMBER=" + std::string(4096, 'a'), r, error));
    EXPECT_EQ(inv::MoveTarget("/dst", "/a/b c"), "/dst/b c");
    EXPECT_EQ(inv::MoveTarget("/dst/", "/a/b"), "/dst/b");
}

TEST(InventoryRules, FormFieldsByExactName) {
    const std::string body =
        "XTARGETDIR=%2Fno&TARGETDIR=%2Fa+b%26c&TARGETDIR=%2Fsecond&BAD=%zz&EMPTY=";
    const struct {
        const char *name;
        std::optional<std::string> value;
    } cases[] = {
        {"TARGETDIR", "/a b&c"},  // the first of two, decoded
        {"XTARGETDIR", "/no"},   {"ARGETDIR", std::nullopt},
        {"BAD", std::nullopt},  // an escape that does not decode
        {"EMPTY", ""},           {"MISSING", std::nullopt},
    };
    for (const auto &c : cases) EXPECT_EQ(inv::FindFormField(body, c.name), c.value) << c.name;
}

TEST(InventoryRules, ShiftsMatchWholeComponents) {
    const struct {
        const char *path, *root;
        int code;
        const char *relative;
    } cases[] = {
        {"/vol/a/b", "/vol", 0, "/a/b"},  {"/vol/a", "/vol/", 0, "/a"},
        {"/volume2/a", "/vol", -102, ""}, {"/vol", "/vol", -101, ""},
        {"/other/x", "/vol", -102, ""},   {"/vol/../etc/passwd", "/vol", -102, ""},
        {"/vol/a/./b", "/vol", -102, ""}, {"/vol//a", "/vol", -102, ""},
    };
    for (const auto &c : cases) {
        std::string relative;
        EXPECT_EQ(inv::ShiftRelativePath(c.path, c.root, "/shadow", relative), c.code) << c.path;
        if (c.code == 0) {
            EXPECT_EQ(relative, c.relative) << c.path;
        }
    }
    std::string relative;
    EXPECT_EQ(inv::ShiftRelativePath("/vol/" + std::string(4000, 'a'), "/vol",
                                     "/" + std::string(100, 's'), relative),
              -103);
    EXPECT_TRUE(inv::ShiftLeavesAlone("/._BRELLOW/VOLDATA.TDF", "VOL1"));
    EXPECT_TRUE(inv::ShiftLeavesAlone("/VOL1_Inventory.html", "VOL1"));
    EXPECT_FALSE(inv::ShiftLeavesAlone("/d/VOL1_Inventory.html", "VOL1"));
}

}  // namespace
