// Policy files: the layout, the reading rules, entity coding, the rewrite and
// what it refuses to read or rewrite; the schedule test; selection criteria.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "pagekit/config_files.h"
#include "shadow/shadow_policy.h"
#include "unit_sandbox.h"

namespace {

using namespace zlk::shadow;
using lantern::unit::SandboxDir;
using lantern::unit::SandboxPath;
using lantern::unit::WriteSandboxFile;

ShadowPolicy SamplePolicy() {
    ShadowPolicy p;
    p.uniqueID = 0x1A2B3C;
    p.name = "Q&A <\"x\"> 'y'";
    p.frequency = kDaily;
    p.startDate = 31;
    p.startHour = 22;
    p.endHour = 2;
    p.endMinutes = 5;
    p.lastYear = 2026;
    p.lastMonth = 12;
    p.lastDay = 13;
    p.lastHour = 4;
    p.lastMinutes = 55;
    p.searchString = "*.doc,*.txt";
    p.volume = "VOL1";
    p.modifiedFilter = 2;
    p.sizeFilter = 2;
    p.lastFilesMoved = 1;
    p.totalFilesMoved = 0x123456789;
    p.rangeDays = 30;
    p.sizeRestriction = 1000000000;
    p.subdirRestriction = 2;
    p.subdirPath = "/a\r\n/b&c\r\n";
    return p;
}

TEST(ShadowPolicyFile, LayoutByteForByte) {
    ShadowPolicy p = SamplePolicy();
    EXPECT_EQ(FormatPolicyFile({&p}),
              "<Shadow_Policy_Data>\n"
              "    <Policy>\n"
              "        <uniqueID>001A2B3C</uniqueID>\n"
              "        <name>Q&amp;A &lt;&quot;x&quot;&gt; &apos;y&apos;</name>\n"
              "        <frequency>2</frequency>\n"
              "        <start_month>1</start_month>\n"
              "        <start_date>31</start_date>\n"
              "        <start_weekday>6</start_weekday>\n"
              "        <start_hour>22</start_hour>\n"
              "        <start_minutes>0</start_minutes>\n"
              "        <end_hour>2</end_hour>\n"
              "        <end_minutes>5</end_minutes>\n"
              "        <last_year>2026</last_year>\n"
              "        <last_month>12</last_month>\n"
              "        <last_day>13</last_day>\n"
              "        <last_hour>4</last_hour>\n"
              "        <last_minutes>55</last_minutes>\n"
              "        <last_weekday>0</last_weekday>\n"
              "        <inactive_flag>0</inactive_flag>\n"
              "        <processing_flag>0</processing_flag>\n"
              "        <direction>1</direction>\n"
              "        <search_string>*.doc,*.txt</search_string>\n"
              "        <volume>VOL1</volume>\n"
              "        <modified_filter>00000002</modified_filter>\n"
              "        <accessed_filter>FFFFFFFF</accessed_filter>\n"
              "        <changed_filter>FFFFFFFF</changed_filter>\n"
              "        <size_filter>00000002</size_filter>\n"
              "        <last_files_moved>00000001</last_files_moved>\n"
              "        <last_MB_moved>00000000</last_MB_moved>\n"
              "        <total_files_moved>123456789</total_files_moved>\n"
              "        <total_MB_moved>00000000</total_MB_moved>\n"
              "        <range_direction>0</range_direction>\n"
              "        <range_days>30</range_days>\n"
              "        <range_weeks>0</range_weeks>\n"
              "        <range_months>0</range_months>\n"
              "        <range_years>0</range_years>\n"
              "        <size_direction>0</size_direction>\n"
              "        <size_restriction>1000000000</size_restriction>\n"
              "        <subdir_restriction>2</subdir_restriction>\n"
              "        <subdir_path>/a\r\n/b&amp;c\r\n</subdir_path>\n"
              "        <Execute_Now_Flag>00000000</Execute_Now_Flag>\n"
              "    </Policy>\n"
              "</Shadow_Policy_Data>\n");
    EXPECT_EQ(FormatPolicyFile({}), "<Shadow_Policy_Data>\n</Shadow_Policy_Data>\n");
}

// What is written is read back, whatever the text holds.
TEST(ShadowPolicyFile, HostileRoundTrips) {
    const std::string hostileNames[] = {
        "</name><direction>0</direction>",
        "&amp; stays &amp;",
        "&unknown; & &#60; &",
        "line\r\nbreak",
        "\xc3\xa9t\xc3\xa9 \xe2\x82\xac",
        std::string(67, 'n'),
        "",
    };
    for (const std::string &name : hostileNames) {
        SCOPED_TRACE(name);
        ShadowPolicy p = SamplePolicy();
        p.name = name;
        p.searchString = "</Policy>";
        p.volume = "<Shadow_Policy_Data>";
        p.subdirPath = std::string(2045, 's') + "\r\n";
        p.sizeRestriction = INT64_MAX;
        p.lastYear = INT64_MIN;
        p.totalMBMoved = UINT64_MAX;
        p.uniqueID = 0xFFFFFFFF;
        const std::string text = FormatPolicyFile({&p, &p});
        PolicyFileReading reading = ParsePolicyFileText(text);
        ASSERT_TRUE(reading.whole);
        ASSERT_EQ(reading.policies.size(), 2u);
        EXPECT_EQ(reading.skipped, 0u);
        EXPECT_EQ(reading.policies[0].name, name);
        EXPECT_EQ(reading.policies[0].subdirPath, p.subdirPath);
        EXPECT_EQ(reading.policies[1].direction, 1);
        EXPECT_EQ(FormatPolicyFile({&reading.policies[0], &reading.policies[1]}), text);
    }
}

TEST(ShadowPolicyFile, ReadingRules) {
    ShadowPolicy good = SamplePolicy();
    const std::string whole = FormatPolicyFile({&good});
    auto replaced = [&](const std::string &from, const std::string &to) {
        std::string t = whole;
        t.replace(t.find(from), from.size(), to);
        return t;
    };
    const struct {
        const char *why;
        std::string text;
        bool whole;
        size_t policies, skipped;
    } cases[] = {
        {"as written", whole, true, 1, 0},
        {"no direction", replaced("        <direction>1</direction>\n", ""), true, 0, 1},
        {"optional fields absent",
         replaced("        <subdir_path>/a\r\n/b&amp;c\r\n</subdir_path>\n", ""), true, 1, 0},
        {"id of nine digits", replaced("001A2B3C", "0001A2B3C"), true, 0, 1},
        {"id not hex", replaced("001A2B3C", "001A2B3G"), true, 0, 1},
        {"number with junk", replaced("<frequency>2", "<frequency>2x"), true, 0, 1},
        {"number overflowing", replaced("1000000000<", "99999999999999999999<"), true, 0, 1},
        {"number of ten digits", replaced("1000000000<", "9999999999<"), true, 1, 0},
        {"name of 68",
         replaced("Q&amp;A &lt;&quot;x&quot;&gt; &apos;y&apos;", std::string(68, 'n')), true, 0, 1},
        {"cut short", whole.substr(0, whole.size() / 2), false, 0, 0},
        {"closing tag missing", replaced("</Shadow_Policy_Data>\n", ""), false, 0, 0},
        {"policy left open", replaced("    </Policy>\n", ""), true, 0, 1},
        {"empty", "", false, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        PolicyFileReading r = ParsePolicyFileText(c.text);
        EXPECT_EQ(r.whole, c.whole);
        EXPECT_EQ(r.policies.size(), c.policies);
        EXPECT_EQ(r.skipped, c.skipped);
    }
    PolicyFileReading r = ParsePolicyFileText(replaced("1000000000<", "9999999999<"));
    ASSERT_EQ(r.policies.size(), 1u);
    EXPECT_EQ(r.policies[0].sizeRestriction, 9999999999);
    EXPECT_EQ(r.policies[0].name, good.name);
}

TEST(ShadowPolicyFile, EntityCoding) {
    const struct {
        const char *plain, *encoded;
    } cases[] = {
        {"a\"b&c'd<e>f", "a&quot;b&amp;c&apos;d&lt;e&gt;f"},
        {"", ""},
        {"&&", "&amp;&amp;"},
    };
    for (const auto &c : cases) {
        char out[64];
        size_t size = sizeof out;
        ASSERT_EQ(EncodeXMLReservedCharacters(c.plain, std::strlen(c.plain), out, &size), 0);
        EXPECT_STREQ(out, c.encoded);
        EXPECT_EQ(size, std::strlen(c.encoded));
        size = sizeof out;
        ASSERT_EQ(DecodeXMLReservedCharacters(c.encoded, std::strlen(c.encoded), out, &size), 0);
        EXPECT_STREQ(out, c.plain);
    }
    char out[64];
    size_t size = sizeof out;
    ASSERT_EQ(DecodeXMLReservedCharacters("&bogus; &amp &#38;", 18, out, &size), 0);
    EXPECT_STREQ(out, "&bogus; &amp &#38;");
    // Never cut: too small an output is refused whole with the size needed.
    std::strcpy(out, "untouched");
    size = 8;
    EXPECT_EQ(EncodeXMLReservedCharacters("<<", 2, out, &size), 90);
    EXPECT_EQ(size, 9u);
    EXPECT_STREQ(out, "untouched");
    const std::string big(5000, '&');
    std::string encoded(5 * 5000 + 1, '\0');
    size = encoded.size();
    ASSERT_EQ(EncodeXMLReservedCharacters(big.data(), big.size(), encoded.data(), &size), 0);
    EXPECT_EQ(size, 25000u);
}

// Schedule test. 2026-12-13 is a Sunday; times are local.
std::tm At(int year, int month, int day, int hour, int minute) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_isdst = -1;
    std::mktime(&t);
    return t;
}

ShadowPolicy Scheduled(int64_t frequency, int sh, int sm, int eh, int em) {
    ShadowPolicy p;
    p.frequency = frequency;
    p.startHour = sh;
    p.startMinutes = sm;
    p.endHour = eh;
    p.endMinutes = em;
    p.startWeekday = 0;
    p.startDate = 31;
    p.startMonth = 12;
    return p;
}

TEST(ShadowPolicySchedule, TimeCheck) {
    ShadowPolicy hourly = Scheduled(kHourly, 0, 55, 0, 55);
    ShadowPolicy hourlyRan = hourly;
    hourlyRan.lastYear = 2026, hourlyRan.lastMonth = 12, hourlyRan.lastDay = 13;
    hourlyRan.lastHour = 10;
    ShadowPolicy night = Scheduled(kDaily, 22, 0, 2, 0);
    ShadowPolicy nightRanLastMonth = night;
    nightRanLastMonth.lastYear = 2026, nightRanLastMonth.lastMonth = 11;
    nightRanLastMonth.lastDay = 13;
    ShadowPolicy nightRanToday = nightRanLastMonth;
    nightRanToday.lastMonth = 12;
    ShadowPolicy equal = Scheduled(kDaily, 9, 0, 9, 0);
    ShadowPolicy monthly = Scheduled(kMonthly, 1, 0, 3, 0);
    ShadowPolicy monthlyRan = monthly;
    monthlyRan.lastYear = 2026, monthlyRan.lastMonth = 11, monthlyRan.lastDay = 30;
    ShadowPolicy weekly = Scheduled(kWeekly, 8, 0, 17, 0);
    ShadowPolicy once = Scheduled(kOneTime, 8, 0, 17, 0);
    ShadowPolicy inactive = night;
    inactive.inactiveFlag = 1;
    ShadowPolicy processing = night;
    processing.processingFlag = 1;
    const struct {
        const char *why;
        const ShadowPolicy &policy;
        std::tm now;
        bool running;
        int due;
    } cases[] = {
        {"hourly at 55: minute 55", hourly, At(2026, 12, 13, 10, 55), false, 1},
        {"hourly at 55: minute 59", hourly, At(2026, 12, 13, 10, 59), false, 1},
        {"hourly at 55: minute 4 of the next hour", hourly, At(2026, 12, 13, 11, 4), false, 0},
        {"hourly at 55: minute 54", hourly, At(2026, 12, 13, 11, 54), false, 0},
        {"hourly: ran this hour", hourlyRan, At(2026, 12, 13, 10, 56), false, 0},
        {"hourly: same hour on another day", hourlyRan, At(2026, 12, 14, 10, 56), false, 1},
        {"22-02: 22:00", night, At(2026, 12, 13, 22, 0), false, 1},
        {"22-02: 21:59", night, At(2026, 12, 13, 21, 59), false, 0},
        {"22-02: 01:00 does not start", night, At(2026, 12, 13, 1, 0), false, 0},
        {"22-02: running at 01:59", night, At(2026, 12, 14, 1, 59), true, 2},
        {"22-02: running at 02:00", night, At(2026, 12, 14, 2, 0), true, 0},
        {"22-02: running at 23:00", night, At(2026, 12, 13, 23, 0), true, 2},
        {"22-02: ran the 13th of last month", nightRanLastMonth, At(2026, 12, 13, 22, 30), false,
         1},
        {"22-02: ran today", nightRanToday, At(2026, 12, 13, 22, 30), false, 0},
        {"equal times start", equal, At(2026, 12, 13, 9, 0), false, 1},
        {"equal times: not before start", equal, At(2026, 12, 13, 8, 59), false, 0},
        {"equal times run on", equal, At(2026, 12, 13, 8, 59), true, 2},
        {"monthly on the 31st: December 31st", monthly, At(2026, 12, 31, 1, 0), false, 1},
        {"monthly on the 31st: December 30th", monthly, At(2026, 12, 30, 1, 0), false, 0},
        {"monthly on the 31st: November 30th", monthly, At(2026, 11, 30, 1, 0), false, 1},
        {"monthly on the 31st: February 28th", monthly, At(2027, 2, 28, 1, 0), false, 1},
        {"monthly on the 31st: leap February 28th", monthly, At(2028, 2, 28, 1, 0), false, 0},
        {"monthly: ran this month", monthlyRan, At(2026, 11, 30, 2, 0), false, 0},
        {"monthly: ran last month", monthlyRan, At(2026, 12, 31, 2, 0), false, 1},
        {"monthly: window closed", monthly, At(2026, 12, 31, 3, 0), false, 0},
        {"weekly: Sunday", weekly, At(2026, 12, 13, 9, 0), false, 1},
        {"weekly: Monday", weekly, At(2026, 12, 14, 9, 0), false, 0},
        {"weekly: after the window", weekly, At(2026, 12, 13, 17, 0), false, 0},
        {"one time: its day", once, At(2026, 12, 31, 8, 0), false, 1},
        {"one time: other day", once, At(2026, 12, 30, 8, 0), false, 0},
        {"inactive", inactive, At(2026, 12, 13, 22, 0), false, 0},
        {"inactive running", inactive, At(2026, 12, 13, 22, 0), true, 0},
        {"being processed", processing, At(2026, 12, 13, 22, 0), false, 0},
        {"being processed may go on", processing, At(2026, 12, 13, 22, 0), true, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(PolicyTimeCheck(c.policy, c.now, c.running), c.due);
    }
    ShadowPolicy unknown = Scheduled(7, 0, 0, 0, 0);
    EXPECT_EQ(PolicyTimeCheck(unknown, At(2026, 12, 13, 1, 0), false), 0);
    ShadowPolicy edited = Scheduled(kHourly, 0, 0, 0, 0);
    edited.startMinutes = INT64_MIN;
    EXPECT_EQ(PolicyTimeCheck(edited, At(2026, 12, 13, 1, 0), false), 0);
    edited = Scheduled(kDaily, 99, 0, 2, 0);
    EXPECT_EQ(PolicyTimeCheck(edited, At(2026, 12, 13, 23, 0), true), 0);

    // By id, from the list, with the clock given.
    std::lock_guard<std::mutex> guard(PolicyListMutex);
    ShadowPolicy listed = night;
    listed.uniqueID = 0xAB;
    scheduledShadowVolumePolicyList.push_back(listed);
    std::tm ten = At(2026, 12, 13, 22, 10);
    EXPECT_EQ(ShadowVolumePolicyTimeCheck(0xAB, false, false, std::mktime(&ten)), 1);
    EXPECT_EQ(ShadowVolumePolicyTimeCheck(0xAB, false, true, std::mktime(&ten)), 2);
    EXPECT_EQ(ShadowVolumePolicyTimeCheck(0xAC, false, false, std::mktime(&ten)), 0);
    scheduledShadowVolumePolicyList.clear();
}

TEST(ShadowPolicyCriteria, SizesAndAges) {
    const int64_t now = 1'800'000'000;
    const uint64_t gib5 = 5ull << 30;
    auto larger = [](int64_t kb) {
        ShadowPolicy p;
        p.sizeRestriction = kb;
        return p;
    };
    auto atMost = [](int64_t kb) {
        ShadowPolicy p;
        p.sizeRestriction = kb;
        p.sizeDirection = 1;
        return p;
    };
    ShadowPolicy older30;
    older30.rangeDays = 30;
    older30.modifiedFilter = 2;
    ShadowPolicy newer30 = older30;
    newer30.rangeDirection = 1;
    ShadowPolicy everything;
    ShadowPolicy huge = larger(INT64_MAX);
    const struct {
        const char *why;
        ShadowPolicy policy;
        uint64_t size;
        int64_t modified;
        bool selected;
    } cases[] = {
        {"no rule: 5 GiB", everything, gib5, now, true},
        {"> 1 KB: 5 GiB", larger(1), gib5, now, true},
        {"> 1 KB: 2^32 - 1", larger(1), UINT32_MAX, now, true},
        {"> 1 KB: 2^32", larger(1), 1ull << 32, now, true},
        {"> 1 KB: 2^48 + 1", larger(1), (1ull << 48) + 1, now, true},
        {"> 1 KB: 1024 bytes", larger(1), 1024, now, false},
        {"> 4194303 KB: 2^32 - 1", larger(4194303), UINT32_MAX, now, true},
        {"> 4194304 KB: 2^32", larger(4194304), 1ull << 32, now, false},
        {"> 4194304 KB: 2^32 + 1", larger(4194304), (1ull << 32) + 1, now, true},
        {"> 10^9 KB: 2^48 + 1", larger(1000000000), (1ull << 48) + 1, now, true},
        {"<= 5 GiB: 5 GiB", atMost(5 << 20), gib5, now, true},
        {"<= 5 GiB: 2^48 + 1", atMost(5 << 20), (1ull << 48) + 1, now, false},
        {"<= 0: empty file", atMost(0), 0, now, true},
        {"> overflowing KB: nothing", huge, UINT64_MAX, now, false},
        {"older than 30 days: 31 days", older30, 0, now - 31 * 86400, true},
        {"older than 30 days: 29 days", older30, 0, now - 29 * 86400, false},
        {"older than 30 days: before 1970", older30, 0, -86400, true},
        {"older than 30 days: the epoch", older30, 0, 0, true},
        {"newer than 30 days: 29 days", newer30, 0, now - 29 * 86400, true},
        {"newer than 30 days: future", newer30, 0, now + 86400, true},
        {"newer than 30 days: before 1970", newer30, 0, -1, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        PolicyCriteria criteria = MakePolicyCriteria(c.policy, now);
        EXPECT_EQ(PolicySelects(criteria, c.size, c.modified, now, now), c.selected);
    }
    ShadowPolicy ancient;
    ancient.rangeYears = INT64_MAX;
    ancient.accessedFilter = 2;
    PolicyCriteria criteria = MakePolicyCriteria(ancient, now);
    EXPECT_EQ(criteria.base, INT64_MIN);
    EXPECT_FALSE(PolicySelects(criteria, 0, now, INT64_MIN, now));
}

TEST(ShadowPolicyPaths, WildcardsAndComponents) {
    EXPECT_TRUE(CheckForWildCardsUTF8("*.doc"));
    EXPECT_TRUE(CheckForWildCardsUTF8("a?c"));
    EXPECT_TRUE(CheckForWildCardsUTF8("x\xef\xa3\xbb"));
    EXPECT_TRUE(CheckForWildCardsUTF8("\xef\xa3\xbf"));
    EXPECT_FALSE(CheckForWildCardsUTF8("\xef\xa3\xba plain"));
    EXPECT_FALSE(CheckForWildCardsUTF8("\xef\xa3"));
    EXPECT_FALSE(CheckForWildCardsUTF8(""));

    unsigned char out[64];
    ASSERT_EQ(ConvertLinuxPathToPCC("//vol/dir//file.txt/", out, sizeof out), 3);
    const std::string expected = std::string("\x03vol\x03") + "dir\x08" + "file.txt";
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out), expected.size()), expected);
    const unsigned char *last = FindLastComponent(out, 3);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(last + 1), *last), "file.txt");
    EXPECT_EQ(ConvertLinuxPathToPCC("/", out, sizeof out), 0);
    EXPECT_EQ(FindLastComponent(out, 0), nullptr);
    EXPECT_EQ(ConvertLinuxPathToPCC(("/" + std::string(256, 'x')).c_str(), out, sizeof out), -1);
    EXPECT_EQ(ConvertLinuxPathToPCC("/abcdef", out, 6), -1);
}

// The files on disk: volumes from the file server's configuration.
class ShadowPolicyFiles : public ::testing::Test {
  protected:
    std::string sys = SandboxDir() + "/volumes/sys";
    std::string vol1 = SandboxDir() + "/volumes/vol1";
    void SetUp() override {
        std::filesystem::create_directories(sys);
        std::filesystem::create_directories(vol1);
        WriteSandboxFile(ZlkFileServerConfigPath,
                         "VOLUME SYS " + sys + "\nVOLUME VOL1 " + vol1 + "\n");
        // No files yet: the list empties and no file is held from before.
        ParsePolicyXMLFiles();
        ASSERT_EQ(Listed(), 0u);
    }
    void TearDown() override {
        std::filesystem::remove_all(SandboxDir() + "/volumes");
        std::filesystem::remove(SandboxPath(ZlkFileServerConfigPath));
        std::lock_guard<std::mutex> guard(PolicyListMutex);
        scheduledShadowVolumePolicyList.clear();
    }
    static std::string Read(const std::string &path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    void Add(uint32_t id, const std::string &name, const std::string &volume) {
        ShadowPolicy p = SamplePolicy();
        p.uniqueID = id;
        p.name = name;
        p.volume = volume;
        std::lock_guard<std::mutex> guard(PolicyListMutex);
        scheduledShadowVolumePolicyList.push_back(p);
    }
    static size_t Listed() {
        std::lock_guard<std::mutex> guard(PolicyListMutex);
        return scheduledShadowVolumePolicyList.size();
    }
};

TEST_F(ShadowPolicyFiles, AllShadowedVolumesLiveInSysAndUnstoredAreReported) {
    Add(1, "everywhere one", kAllShadowedVolumes);
    Add(2, "vol1 only", "VOL1");
    Add(3, "everywhere two", kAllShadowedVolumes);
    Add(4, "no such volume", "GONE");
    Add(5, "too long", "VOL1");
    {
        std::lock_guard<std::mutex> guard(PolicyListMutex);
        scheduledShadowVolumePolicyList.back().subdirPath = std::string(2048, 'x');
    }
    EXPECT_EQ(UpdatePolicyXMLFiles(true), 2u);
    PolicyFileReading inSys = ParsePolicyFileText(Read(sys + kPolicyFile));
    ASSERT_EQ(inSys.policies.size(), 2u);
    EXPECT_EQ(inSys.policies[0].name, "everywhere one");
    EXPECT_EQ(inSys.policies[1].name, "everywhere two");
    PolicyFileReading inVol1 = ParsePolicyFileText(Read(vol1 + kPolicyFile));
    ASSERT_EQ(inVol1.policies.size(), 1u);
    EXPECT_EQ(inVol1.policies[0].name, "vol1 only");
    struct stat st;
    ASSERT_EQ(stat((vol1 + kPolicyFile).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(std::filesystem::exists(vol1 + kPolicyTemporary));

    ParsePolicyXMLFiles();
    EXPECT_EQ(Listed(), 3u);
}

TEST_F(ShadowPolicyFiles, RewriteKeepsThePreviousFileAsBak) {
    Add(1, "first", "VOL1");
    ASSERT_EQ(UpdatePolicyXMLFiles(true), 0u);
    const std::string before = Read(vol1 + kPolicyFile);
    Add(2, "second", "VOL1");
    ASSERT_EQ(UpdatePolicyXMLFiles(true), 0u);
    EXPECT_EQ(Read(vol1 + kPolicyBackup), before);
    EXPECT_EQ(ParsePolicyFileText(Read(vol1 + kPolicyFile)).policies.size(), 2u);
}

// Files the system did not write whole are read no further and never
// rewritten: what they hold stays for their owner to mend.
TEST_F(ShadowPolicyFiles, UnreadableFilesAreSkippedAndKept) {
    Add(1, "kept", "VOL1");
    Add(2, "in sys", "SYS");
    ASSERT_EQ(UpdatePolicyXMLFiles(true), 0u);
    ASSERT_EQ(UpdatePolicyXMLFiles(true), 0u);  // the .bak now holds "kept" too
    const std::string file = vol1 + kPolicyFile;
    const std::string whole = Read(file);

    const struct {
        const char *why;
        std::function<void()> damage;
        size_t fromVol1;  // policies of VOL1 in the list afterwards
    } cases[] = {
        {"cut short: the .bak is read",
         [&] { std::ofstream(file, std::ios::trunc) << whole.substr(0, whole.size() - 30); }, 1},
        {"huge", [&] { ASSERT_EQ(truncate(file.c_str(), 100 << 20), 0); }, 1},
        {"a FIFO",
         [&] {
             std::filesystem::remove(file);
             ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
         },
         1},
        {"a link",
         [&] {
             std::filesystem::remove(file);
             std::filesystem::create_symlink(vol1 + kPolicyBackup, file);
         },
         1},
        {"cut short, no .bak: the list keeps its policies",
         [&] {
             std::filesystem::remove(vol1 + kPolicyBackup);
             std::ofstream(file, std::ios::trunc) << whole.substr(0, 100);
         },
         1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        std::filesystem::remove(file);
        std::ofstream(file) << whole;
        ParsePolicyXMLFiles();
        ASSERT_EQ(Listed(), 2u);
        c.damage();
        struct stat before;
        ASSERT_EQ(lstat(file.c_str(), &before), 0);
        ParsePolicyXMLFiles();
        EXPECT_EQ(Listed(), 1 + c.fromVol1);
        Add(9, "new", "VOL1");
        EXPECT_EQ(UpdatePolicyXMLFiles(true), 1 + c.fromVol1);  // VOL1's file is held
        struct stat after;
        ASSERT_EQ(lstat(file.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_size, before.st_size);
        std::lock_guard<std::mutex> guard(PolicyListMutex);
        scheduledShadowVolumePolicyList.pop_back();
    }
}

TEST_F(ShadowPolicyFiles, DirectoryOthersMayWriteIsRefused) {
    Add(1, "p", "VOL1");
    std::filesystem::create_directories(vol1 + kPolicyDirectory);
    chmod((vol1 + kPolicyDirectory).c_str(), 0777);
    EXPECT_EQ(UpdatePolicyXMLFiles(true), 1u);
    EXPECT_FALSE(std::filesystem::exists(vol1 + kPolicyFile));
}

TEST(ShadowPolicyIds, NeverReused) {
    std::lock_guard<std::mutex> guard(PolicyListMutex);
    const time_t second = 2'000'000'000;
    uint32_t a = NewPolicyUniqueID(second);
    uint32_t b = NewPolicyUniqueID(second);
    EXPECT_NE(a, b);
    ShadowPolicy p;
    p.uniqueID = b + 1;
    scheduledShadowVolumePolicyList.push_back(p);
    uint32_t c = NewPolicyUniqueID(second);
    EXPECT_NE(c, b + 1);
    EXPECT_GT(c, b);
    scheduledShadowVolumePolicyList.clear();
}

}  // namespace
