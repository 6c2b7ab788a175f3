// The shadow pages' rules: commands, form values (hostile ones included),
// the duplicate-file options, and the walk's scope rules.
#include "shadow/shadow_rules.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "shadow/shadow_engine.h"
#include "unit_sandbox.h"

namespace {

using namespace zlk::shadow;

TEST(ShadowRules, Commands) {
    struct Case {
        const char *rest;
        Command command;
        uint32_t id;
    };
    const Case cases[] = {
        {"", Command::Options, 0},
        {"/E0001A2B3", Command::Edit, 0x1A2B3},
        {"/D0001a2b3", Command::Delete, 0x1A2B3},
        {"/FFFFFFFFF", Command::Store, 0xFFFFFFFF},
        {"/X00000001", Command::Stop, 1},
        {"/E00000000", Command::Options, 0},   // no policy has id 0
        {"/E0001A2B", Command::Options, 0},    // 9 characters
        {"/E0001A2B3x", Command::Options, 0},  // 11
        {"/E0001A2G3", Command::Options, 0},
        {"/Q0001A2B3", Command::Options, 0},
        {"/N", Command::New, 0},
        {"/T", Command::StopAll, 0},
        {"/A", Command::Duplicates, 0},
        {"/NX", Command::Options, 0},
        {"/SFSAutoload", Command::PelluxAutoload, 0},
        {"/SFSLoad", Command::PelluxLoad, 0},
        {"/SFSLoadx", Command::Options, 0},
        {"/HELP8", Command::Help, 0},
    };
    for (const Case &c : cases) {
        const ShadowCommand parsed = ParseShadowCommand(c.rest);
        EXPECT_EQ(parsed.command, c.command) << c.rest;
        EXPECT_EQ(parsed.id, c.id) << c.rest;
    }
    EXPECT_TRUE(CommandChangesState(Command::Store));
    EXPECT_FALSE(CommandChangesState(Command::Edit));
}

TEST(ShadowRules, PostValues) {
    const std::string body = "a=1&name=Q%26A+%3Cx%3E&empty=&nul=a%00b&crlf=a%0D%0Ab&long=abcdef";
    char out[64];
    auto get = [&](const char *name, size_t maximum) {
        return GetStringFromPostDataBuffer(body.data(), body.size(), name, maximum, out,
                                           sizeof out);
    };
    ASSERT_EQ(get("name", 64), 0);
    EXPECT_STREQ(out, "Q&A <x>");
    EXPECT_EQ(get("empty", 64), 0);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(get("nul", 64), 22);
    EXPECT_EQ(get("crlf", 64), 22);
    EXPECT_EQ(get("long", 5), 7);  // never cut
    EXPECT_EQ(get("missing", 64), 61);
    EXPECT_EQ(get("ame", 64), 61);  // a field name is matched whole
}

std::string GoodForm() {
    return "name=Nightly&shour=22&sminutes=0&ehour=2&eminutes=30&day=31&weekday=Friday"
           "&month=March&frequency=Daily&status=Active&EXECUTE=00000001&VOLUME=VOL1"
           "&OPERATION=00000000&SCOPE=2&SUBPATH1=%2Fproj&SUBPATH2=&SUBPATH3=*.tmp"
           "&SEARCHSTRING=*.doc%2C*.xls&MODIFIED=1&rangedir=%27%3E%27+Greater+than"
           "&rangedays=14&rangeweeks=0&rangemonths=1&rangeyears=0"
           "&sizedir=%27%3E%27+Greater+than&SIZESTRING=1000000000&UNIQUEID=0001A2B3";
}

TEST(ShadowRules, PolicyFormSetsEveryField) {
    ShadowPolicy p;
    const PolicyForm form = ParseShadowPostData(GoodForm(), p, "All Shadowed Volumes");
    ASSERT_EQ(form.error, "");
    EXPECT_TRUE(form.submission);
    EXPECT_EQ(form.uniqueID, 0x1A2B3u);
    EXPECT_EQ(p.name, "Nightly");
    EXPECT_EQ(p.startHour, 22);
    EXPECT_EQ(p.endMinutes, 30);
    EXPECT_EQ(p.startDate, 31);
    EXPECT_EQ(p.startWeekday, 5);
    EXPECT_EQ(p.startMonth, 3);
    EXPECT_EQ(p.frequency, kDaily);
    EXPECT_EQ(p.inactiveFlag, 0);
    EXPECT_EQ(p.executeNowFlag, 1u);
    EXPECT_EQ(p.volume, "VOL1");
    EXPECT_EQ(p.direction, 0);
    EXPECT_EQ(p.subdirRestriction, 2);
    EXPECT_EQ(p.subdirPath, "/proj\r\n*.tmp\r\n");
    EXPECT_EQ(p.searchString, "*.doc,*.xls");
    EXPECT_NE(p.modifiedFilter, kCriterionUnused);
    EXPECT_EQ(p.accessedFilter, kCriterionUnused);
    EXPECT_EQ(p.rangeDays, 14);
    EXPECT_EQ(p.rangeMonths, 1);
    EXPECT_EQ(p.sizeRestriction, 1000000000);  // 10^9 KB is kept whole

    // The translated "All Shadowed Volumes" is stored untranslated; unknown
    // names leave the previous values; 65 characters become "none".
    ShadowPolicy q;
    q.startWeekday = 2;
    ParseShadowPostData("name=" + std::string(65, 'n') +
                            "&VOLUME=Alle+Volumes&weekday=Someday&month=Smarch&frequency=Often",
                        q, "Alle Volumes");
    EXPECT_EQ(q.name, "none");
    EXPECT_EQ(q.volume, "All Shadowed Volumes");
    EXPECT_EQ(q.startWeekday, 2);
    EXPECT_EQ(q.startMonth, 1);
    EXPECT_EQ(q.frequency, kWeekly);
    EXPECT_FALSE(ParseShadowPostData("name=++&shour=1", q, "").submission);
}

TEST(ShadowRules, HostileFormValuesAreRefusedWhole) {
    const std::string cases[] = {
        "&shour=24",
        "&sminutes=-1",
        "&day=0",
        "&shour=99999999999999999999999",
        "&shour=1x",
        "&rangedays=15",
        "&SIZESTRING=9223372036854775807",
        "&UNIQUEID=123456789",
        "&UNIQUEID=xyz",
        "&EXECUTE=1%00",
        "&OPERATION=00000002",
        "&SCOPE=3",
        "&SUBPATH1=..%2Fetc",
        "&SUBPATH1=a%2F..",
        "&SUBPATH1=a%0Ab",
        "&SUBPATH1=" + std::string(257, 's'),
        "&SEARCHSTRING=" + std::string(65, '*'),
        "&VOLUME=" + std::string(68, 'v'),
        "&name=a%0Db",
    };
    for (const std::string &extra : cases) {
        ShadowPolicy p;
        // The first of repeated fields counts.
        EXPECT_NE(ParseShadowPostData(extra.substr(1) + "&" + GoodForm(), p, "").error, "")
            << extra;
    }
    // Eight subdirectories of 256 characters: over 2047 together.
    std::string paths;
    for (int i = 1; i <= 8; ++i)
        paths += "&SUBPATH" + std::to_string(i) + "=" + std::string(255, 'd');
    ShadowPolicy p;
    EXPECT_NE(ParseShadowPostData("name=x" + paths, p, "").error, "");
}

TEST(ShadowRules, DuplicateOptions) {
    std::string broadcast, resolution;
    ASSERT_TRUE(ParseDuplicateOptions("BROADCAST=1&RESOLUTION=4", broadcast, resolution));
    EXPECT_EQ(broadcast, "1");
    EXPECT_EQ(resolution, "4");
    ASSERT_TRUE(ParseDuplicateOptions("RESOLUTION=0", broadcast, resolution));
    EXPECT_EQ(broadcast, "0");
    EXPECT_EQ(resolution, "0");
    for (const char *bad : {"RESOLUTION=5", "RESOLUTION=-1", "RESOLUTION=01", "RESOLUTION=1%0A"})
        EXPECT_FALSE(ParseDuplicateOptions(bad, broadcast, resolution)) << bad;
}

TEST(ShadowRules, PatternsAndScope) {
    EXPECT_EQ(SplitPatterns("  *.doc, *.xls,,a b"),
              (std::vector<std::string>{"*.doc", "*.xls", "a b"}));
    EXPECT_TRUE(PathWithin("/v/proj", "/v/proj/x"));
    EXPECT_TRUE(PathWithin("/v/proj", "/v/proj"));
    EXPECT_FALSE(PathWithin("/v/proj", "/v/project2"));

    namespace fs = std::filesystem;
    const std::string root = lantern::unit::SandboxDir() + "/scope";
    fs::create_directories(root + "/proj");
    fs::create_directories(root + "/project2");
    fs::create_directories(lantern::unit::SandboxDir() + "/outside");
    fs::remove(root + "/away");
    fs::create_directory_symlink(lantern::unit::SandboxDir() + "/outside", root + "/away");
    ShadowPolicy p;
    p.subdirRestriction = 1;
    p.subdirPath = "/proj\r\n/missing\r\n/away\r\n/../outside\r\n";
    PolicyRun run;
    ResolveScope(p, root, run);
    // Only what resolves inside the area: no missing path, no way out.
    EXPECT_EQ(run.subdirs, std::vector<std::string>{root + "/proj"});
    p.subdirRestriction = 2;
    p.subdirPath = "/missing\r\n*.tmp\r\n";
    ResolveScope(p, root, run);
    EXPECT_EQ(run.subdirs, std::vector<std::string>{root + "/missing"});
    EXPECT_EQ(run.wildNames, std::vector<std::string>{"*.tmp"});
}

}  // namespace
