// Browser languages: the "lang" table, Accept-Language mapping, code pages.
#include "lang/language.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "unit_sandbox.h"

namespace {

using lantern::unit::WriteConfig;

class LanguageTest : public ::testing::Test {
  protected:
    void TearDown() override {
        WriteConfig("");
        lantern::LoadLanugageTable();
    }

    static std::string Map(const std::string &list, int length = -1) {
        const char *locale = nullptr;
        const int found = lantern::MapLocaleString(
            list.c_str(), length < 0 ? static_cast<int>(list.size()) : length, &locale);
        return found ? locale : "<none>";
    }
};

TEST_F(LanguageTest, TableFromLangLines) {
    WriteConfig(
        "lang de-de de_DE.UTF-8\n"
        "lang \"en us\"   \"en_US.UTF-8\"\n"
        "lang sixteen-chars-xy xx_XX\n"  // browser name too long
        "lang fr " +
        std::string(32, 'f') +
        "\n"             // locale name too long
        "lang lonely\n"  // no locale name
        "lang ja ja_JP.eucJP trailing words\n"
        "lang fifteen-chars-x " +
        std::string(31, 'l') + "\n");
    EXPECT_EQ(lantern::LoadLanugageTable(), 4);
    EXPECT_EQ(Map("en us"), "en_US.UTF-8");
    EXPECT_EQ(Map("JA"), "ja_JP.eucJP");
    EXPECT_EQ(Map("fifteen-chars-x"), std::string(31, 'l'));
    EXPECT_EQ(Map("fr"), "<none>");

    std::string many;
    for (int i = 0; i < 300; ++i)
        many += "lang l" + std::to_string(i) + " loc" + std::to_string(i) + "\n";
    WriteConfig(many);
    EXPECT_EQ(lantern::LoadLanugageTable(), 256);
    EXPECT_EQ(Map("l255"), "loc255");
    EXPECT_EQ(Map("l256"), "<none>");
}

TEST_F(LanguageTest, MapLocaleString) {
    WriteConfig("lang de-de de_DE\nlang en en_US\nlang de de_AT\n");
    ASSERT_EQ(lantern::LoadLanugageTable(), 3);
    struct Case {
        std::string list;
        int length;
        std::string locale;
    } cases[] = {
        {"de-de,en;q=0.5", -1, "de_DE"},
        {"fr,en;q=0.5", -1, "en_US"},
        {"de-de, en", -1, "de_DE"},
        {"fr, en", -1, "<none>"},  // blanks are kept
        {"EN-?", -1, "<none>"},
        {"En;q=1", -1, "en_US"},
        {"fr,de,en", -1, "de_AT"},                      // the browser's order decides
        {"fr,en", 3, "<none>"},                         // the length ends the list
        {std::string(254, 'x') + ",en", -1, "<none>"},  // only 255 characters count
        {std::string(252, 'x') + ",en", -1, "en_US"},
        {"", -1, "<none>"},
    };
    for (const Case &c : cases) EXPECT_EQ(Map(c.list, c.length), c.locale) << c.list;
}

TEST_F(LanguageTest, FindTheCodePage) {
    struct Case {
        const char *tag;
        int row;  // -1: none
    } cases[] = {
        {"zh_TW", 40}, {"zh-CN", 39}, {"zh-HK", 7}, {"zh", 38}, {"zh-tw", 7},
        {"ja", 19},    {"de-DE", 5},  {"sl", 32},   {"qu", 7},  {"xx", 7},
        {"e", 7},      {"9x", -1},    {"Ja", -1},   {"", -1},
    };
    for (const Case &c : cases) {
        const lantern::CodePage *page = lantern::FindTheCodePage(c.tag);
        EXPECT_EQ(page ? static_cast<int>(page - lantern::CodePages) : -1, c.row) << c.tag;
    }
    EXPECT_EQ(lantern::FindTheCodePage(nullptr), nullptr);
    EXPECT_EQ(lantern::CodePages[19].number, 932);

    // A short Chinese tag is read only as far as it goes.
    std::vector<char> tag = {'z', 'h', '_', '\0'};
    EXPECT_EQ(lantern::FindTheCodePage(tag.data()) - lantern::CodePages, 7);
}

}  // namespace
