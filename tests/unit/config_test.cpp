// lanternd.conf: the key lookup, its cursor, trimming and comments, the
// appending writer, and the walk the daemon's readers build on.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "config_file.h"
#include "lantern/lantern.h"
#include "paths.h"
#include "unit_sandbox.h"

namespace {

using lantern::unit::ReadSandboxFile;
using lantern::unit::SandboxFileExists;
using lantern::unit::SandboxFileMode;
using lantern::unit::SandboxPath;
using lantern::unit::WriteConfig;

const std::string kConfig(lantern::kConfigFile);

// Lines 1-4 are comments or blank; "load" occurs on lines 5, 8 and 12.
const char kSample[] =
    "# load commented.so\n"
    ";load semicolon.so\n"
    "   \n"
    "\t\r\n"
    "load first.so\n"
    "   beta    indented value\n"
    "gamma\n"
    "LOAD second.so\n"
    "delta \x01\x85 inner  blanks \xa0\xff\t\r\n"
    "#load hash.so\n"
    "epsilon\tx\n"
    "Load third.so\n";

struct Lookup {
    int rc;
    std::string value;
    int length;  // the value length after the call
    int cursor;  // the cursor after the call (when one was given)
};

Lookup Read(const char *key, int capacity = 512, int *cursor = nullptr) {
    char line[lantern::kConfigLineSize];
    std::string value(static_cast<size_t>(capacity > 0 ? capacity : 1), '\0');
    int length = capacity;
    int rc = lanternReadConfigureValue(line, key, value.data(), &length, cursor);
    return {rc, rc == 0 ? std::string(value.c_str()) : std::string(), length, cursor ? *cursor : 0};
}

TEST(ConfigLookup, FirstOccurrenceTrimmingCommentsAndCase) {
    WriteConfig(kSample);
    struct Case {
        const char *key;
        int rc;
        const char *value;
    } cases[] = {
        {"load", 0, "first.so"},
        {"LoAd", 0, "first.so"},
        {"beta", 0, "indented value"},  // leading blanks on the line; inner blanks kept
        {"gamma", 0, ""},               // key only
        {"delta", 0, "inner  blanks"},  // control and 0x80-0xFF bytes trimmed at both ends
        {"epsilon", 0, "x"},
        {"#load", 61, ""},  // commented keys are never found
        {";load", 61, ""},
        {"#", 61, ""},
        {"missing", 61, ""},
        {"loa", 61, ""},  // whole key only
    };
    for (const Case &c : cases) {
        Lookup got = Read(c.key);
        EXPECT_EQ(got.rc, c.rc) << c.key;
        EXPECT_EQ(got.value, c.value) << c.key;
    }
    char line[lantern::kConfigLineSize], value[16];
    int length = sizeof value;
    EXPECT_EQ(lanternReadConfigureValue(line, nullptr, value, &length, nullptr), 22);
}

TEST(ConfigLookup, ValueThatDoesNotFitReportsNeededLength) {
    WriteConfig(kSample);
    struct Case {
        const char *key;
        int capacity;
        int rc;
        int length;
    } cases[] = {
        {"beta", 14, 90, 15},  // "indented value" is 14 characters
        {"beta", 15, 0, 15},
        {"gamma", 0, 90, 1},  // even the empty value needs its terminator
        {"gamma", 1, 0, 1},
    };
    for (const Case &c : cases) {
        Lookup got = Read(c.key, c.capacity);
        EXPECT_EQ(got.rc, c.rc) << c.key << " capacity " << c.capacity;
        EXPECT_EQ(got.length, c.length) << c.key << " capacity " << c.capacity;
    }
}

TEST(ConfigLookup, CursorWalksEveryOccurrenceThenStops) {
    WriteConfig(kSample);
    int cursor = 0;
    std::vector<std::pair<std::string, int>> seen;
    for (Lookup got = Read("load", 512, &cursor); got.rc == 0; got = Read("load", 512, &cursor)) {
        seen.emplace_back(got.value, got.cursor);
        ASSERT_LT(seen.size(), 10u) << "the walk does not end";
    }
    const std::vector<std::pair<std::string, int>> expected = {
        {"first.so", 5}, {"second.so", 8}, {"third.so", 12}};
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(cursor, -1);

    // At the end, and past the end of the file, the answer is 61 with the cursor at -1.
    for (int start : {-1, 12, 13, 1000}) {
        cursor = start;
        EXPECT_EQ(Read("load", 512, &cursor).rc, 61) << start;
        EXPECT_EQ(cursor, -1) << start;
    }
    // A cursor in the middle resumes after that line.
    cursor = 5;
    Lookup got = Read("load", 512, &cursor);
    EXPECT_EQ(got.value, "second.so");
    EXPECT_EQ(cursor, 8);
}

TEST(ConfigLookup, OverlongLineIsReadAsTwoLines) {
    // 511 characters fill one line; the rest of the physical line is a line of its own.
    std::string first = "longkey ";
    first += std::string(511 - first.size(), 'x');
    WriteConfig(first + "tailkey tail value\nafter 1\n");
    Lookup got = Read("longkey");
    EXPECT_EQ(got.rc, 0);
    EXPECT_EQ(got.value, std::string(503, 'x'));
    int cursor = 0;
    got = Read("tailkey", 512, &cursor);
    EXPECT_EQ(got.rc, 0);
    EXPECT_EQ(got.value, "tail value");
    EXPECT_EQ(cursor, 2);
    cursor = 0;
    got = Read("after", 512, &cursor);
    EXPECT_EQ(got.value, "1");
    EXPECT_EQ(cursor, 3);
}

TEST(ConfigLookup, MissingFileIsCreatedEmptyUnopenableFileGives2) {
    lantern::unit::RemoveSandboxFile(kConfig);
    EXPECT_EQ(Read("load").rc, 61);
    ASSERT_TRUE(SandboxFileExists(kConfig));
    EXPECT_EQ(ReadSandboxFile(kConfig), "");
    EXPECT_EQ(SandboxFileMode(kConfig), 0600);

    lantern::unit::RemoveSandboxFile(kConfig);
    ASSERT_EQ(mkdir(SandboxPath(kConfig).c_str(), 0700), 0);
    EXPECT_EQ(Read("load").rc, 2);
    EXPECT_EQ(lanternWriteConfigureValue("load", "x.so"), 2);
    rmdir(SandboxPath(kConfig).c_str());
}

TEST(ConfigWrite, AppendsKeyValueLines) {
    WriteConfig("load first.so\n");
    EXPECT_EQ(lanternWriteConfigureValue(nullptr, "v"), 22);
    EXPECT_EQ(lanternWriteConfigureValue("k", nullptr), 22);
    EXPECT_EQ(lanternWriteConfigureValue("mailto", "a@b.example"), 0);
    EXPECT_EQ(lanternWriteConfigureValue("mailto", "c@d.example two words"), 0);
    EXPECT_EQ(ReadSandboxFile(kConfig),
              "load first.so\nmailto a@b.example\nmailto c@d.example two words\n");

    WriteConfig("");
    EXPECT_EQ(lanternWriteConfigureValue("mailfrom", "x@y.example"), 0);
    EXPECT_EQ(lantern::ConfigValue("mailfrom"), "x@y.example");
}

TEST(ConfigWalk, VisitsEveryOccurrenceWithLineNumbersAndStopsOnRequest) {
    // The longest value a line can carry still fits the walk's buffer.
    const std::string longest(511 - std::string("filteraddr ").size() - 1, '9');
    WriteConfig("filteraddr a\n# filteraddr no\nfilteraddr " + longest +
                "\nother x\nFILTERADDR c\n");
    std::vector<std::pair<std::string, int>> seen;
    lantern::ForEachConfigValue("filteraddr", [&](const std::string &value, int line) {
        seen.emplace_back(value, line);
        return seen.size() < 10;
    });
    const std::vector<std::pair<std::string, int>> expected = {{"a", 1}, {longest, 3}, {"c", 5}};
    EXPECT_EQ(seen, expected);

    int visits = 0;
    lantern::ForEachConfigValue("filteraddr", [&](const std::string &, int) {
        ++visits;
        return false;
    });
    EXPECT_EQ(visits, 1);
}

}  // namespace
