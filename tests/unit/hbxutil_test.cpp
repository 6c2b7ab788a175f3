// libhbxutil: wildcard matching, UTF-8 iteration, charset conversion, buckets
// and the multi-key filter, through the shared library's exported interface.
#include "hbxutil.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <langinfo.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

// A heap copy of exactly the bytes and their terminator, so that reading past
// the end shows up under the sanitizers.
std::unique_ptr<char[]> ExactCopy(const std::string &s) {
    auto copy = std::make_unique<char[]>(s.size() + 1);
    std::memcpy(copy.get(), s.c_str(), s.size() + 1);
    return copy;
}

const std::string kDosQm = HBX_WILD_DOS_QM;
const std::string kDosStar = HBX_WILD_DOS_STAR;
const std::string kDosDot = HBX_WILD_DOS_DOT;
const std::string kNoExt = HBX_WILD_NO_EXT;
const std::string kEscape = HBX_WILD_ESCAPE;

TEST(HbxUtf8, NextCharPacksBytesAndStepsOverInvalidOnes) {
    struct Case {
        std::string text;
        std::vector<uint32_t> chars;
    } cases[] = {
        {"?*a", {0x3F, 0x2A, 0x61}},
        {"caf\xC3\xA9", {0x63, 0x61, 0x66, 0xC3A9}},
        {"\xEF\xA3\xBB\xEF\xA3\xBF", {0xEFA3BB, 0xEFA3BF}},
        {"\xF0\x9F\x98\x80!", {0xF09F9880, 0x21}},
        {"\xEF\xA3", {0xEF, 0xA3}},            // cut short by the terminator
        {"\xF0\x9F\x98", {0xF0, 0x9F, 0x98}},  // cut short, 4-byte form
        {"\xE2\x82"
         "a",
         {0xE2, 0x82, 0x61}},                            // cut short by an ASCII byte
        {"\xC0\xAF", {0xC0, 0xAF}},                      // overlong "/"
        {"\xED\xA0\x80", {0xED, 0xA0, 0x80}},            // surrogate
        {"\xF4\x90\x80\x80", {0xF4, 0x90, 0x80, 0x80}},  // above U+10FFFF
        {"\x80\xFF", {0x80, 0xFF}},
        {"", {}},
    };
    for (const Case &c : cases) {
        auto text = ExactCopy(c.text);
        const char *cursor = text.get();
        std::vector<uint32_t> got;
        while (uint32_t ch = GetNextCharFromUTF8String(&cursor)) got.push_back(ch);
        EXPECT_EQ(got, c.chars) << c.text;
        EXPECT_EQ(cursor, text.get() + c.text.size()) << "stops at the terminator: " << c.text;
        EXPECT_EQ(GetNextCharFromUTF8String(&cursor), 0u) << "stays at the end";
        EXPECT_EQ(cursor, text.get() + c.text.size());
    }
    const char *null = nullptr;
    EXPECT_EQ(GetNextCharFromUTF8String(&null), 0u);
    EXPECT_EQ(GetNextCharFromUTF8String(nullptr), 0u);
}

TEST(HbxWildcard, Matches) {
    struct Case {
        std::string pattern, name;
        bool matches;
    } cases[] = {
        // "*" and "?", on ASCII and on multibyte names
        {"*.txt", "a.txt", true},
        {"*.txt", "a.txt.bak", false},
        {"*.txt", ".txt", true},
        {"a*b*c", "aXbYbZc", true},
        {"a*b*c", "aXbYbZ", false},
        {"a?c", "abc", true},
        {"a?c", "ac", false},
        {"A*", "abc", false},     // case matters
        {"?", "\xC3\xA9", true},  // one character, two bytes
        {"??", "\xC3\xA9", false},
        {"?", "\xF0\x9F\x98\x80", true},
        {"*\xC3\xA9*", "caf\xC3\xA9ine", true},
        {"\xE6\x97\xA5\xE6\x9C\xAC*", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.txt", true},
        {"\xE6\x97\xA5?", "\xE6\x97\xA6\xE6\x9C\xAC", false},  // first bytes shared, not equal
        // empty pattern and empty name
        {"", "", true},
        {"", "a", false},
        {"a", "", false},
        {"*", "", true},
        {"?", "", false},
        // DOS question mark
        {"ab" + kDosQm + kDosQm + ".txt", "ab.txt", true},
        {"ab" + kDosQm + kDosQm + ".txt", "abc.txt", true},
        {"ab" + kDosQm + kDosQm + ".txt", "abcd.txt", true},
        {"ab" + kDosQm + kDosQm + ".txt", "abcde.txt", false},
        {"ab" + kDosQm + kDosQm, "ab", true},
        {"a" + kDosQm + "c", "ac", false},  // nothing only at a dot or the end
        {"a" + kDosQm, "a.", false},        // never takes the dot itself
        // DOS star
        {kDosStar + ".txt", "a.b.txt", true},
        {kDosStar + "txt", "a.txt", false},  // cannot take the last dot
        {"*txt", "a.txt", true},
        {kDosStar, "abc", true},
        {kDosStar, "a.b", false},
        {kDosStar + kDosDot, "abc", true},  // DOS "*.": names without a dot
        {kDosStar + kDosDot, "abc.", true},
        {kDosStar + kDosDot, "a.b", false},
        // DOS dot
        {"readme" + kDosDot + "*", "readme", true},
        {"readme" + kDosDot + "*", "readme.txt", true},
        {"readme" + kDosDot + "*", "readmeX", false},
        // no extension, alone and after a prefix
        {kNoExt, "Makefile", true},
        {kNoExt, ".profile", true},
        {kNoExt, "notes.", true},
        {kNoExt, "a.txt", false},
        {kNoExt, "archive.tar.gz", false},
        {kNoExt, "..x", false},
        {kNoExt, "a." + std::string(32, 'x'), true},  // too long to be an extension
        {kNoExt, "a." + std::string(31, 'x'), false},
        {kNoExt, "", true},
        {"Make" + kNoExt, "Makefile", true},
        {"Make" + kNoExt, "Make.txt", false},
        {"Make" + kNoExt, "Mike", false},
        // escape
        {kEscape + "*", "*", true},
        {kEscape + "*", "a", false},
        {"a" + kEscape + "?", "a?", true},
        {"a" + kEscape + "?", "ab", false},
        {kEscape + kNoExt, kNoExt, true},
        {kEscape + kNoExt, "Makefile", false},
        {"abc" + kEscape, "abc", true},  // trailing escape ignored
        // private-use characters in a name are ordinary characters there
        {"?", kDosStar, true},
        {"*", "a" + kNoExt + "b", true},
        // invalid UTF-8: each stray byte is one character
        {"?", "\xFF", true},
        {"\xFF", "\xFF", true},
        {"??", "\xE2\x82", true},
        {"?", "\xE2\x82", false},
        {"*", "\xEF\xA3", true},
        {"\xEF\xA3", "\xEF\xA3\xBB", false},
        {"?\xA3", "\xEF\xA3", true},
    };
    for (const Case &c : cases) {
        auto pattern = ExactCopy(c.pattern);
        auto name = ExactCopy(c.name);
        EXPECT_EQ(WildMatchUTF8(pattern.get(), name.get()), c.matches ? 0 : 1)
            << "pattern \"" << c.pattern << "\" name \"" << c.name << "\"";
    }
}

TEST(HbxWildcard, NullArgumentsNeverMatch) {
    EXPECT_EQ(WildMatchUTF8(nullptr, "a"), EINVAL);
    EXPECT_EQ(WildMatchUTF8("*", nullptr), EINVAL);
}

TEST(HbxWildcard, ManyStarsStayFast) {
    // Backtracking matchers take exponential time on this; ours is O(P*N).
    std::string pattern;
    for (int i = 0; i < 40; ++i) pattern += "*a";
    pattern += "*b";
    const std::string name(2000, 'a');
    EXPECT_EQ(WildMatchUTF8(pattern.c_str(), name.c_str()), 1);
    EXPECT_EQ(WildMatchUTF8(pattern.c_str(), (name + "b").c_str()), 0);
}

TEST(HbxCharset, ExplicitSetsRoundTripAndRefuseWhatDoesNotFit) {
    const std::string latin1 = "caf\xE9 \xFC\xDF";
    const std::string utf8 = "caf\xC3\xA9 \xC3\xBC\xC3\x9F";
    char out[64];
    ASSERT_EQ(HbxConvertCharset("ISO-8859-1", "UTF-8", latin1.c_str(), out, sizeof out), 0);
    EXPECT_EQ(std::string(out), utf8);
    ASSERT_EQ(HbxConvertCharset("UTF-8", "ISO-8859-1", out, out + 32, 32), 0);
    EXPECT_EQ(std::string(out + 32), latin1);

    struct Case {
        const char *from, *to;
        std::string src;
        size_t room;
        int rc;
    } cases[] = {
        {"ISO-8859-1", "UTF-8", latin1, utf8.size() + 1, 0},  // exact fit, terminator included
        {"ISO-8859-1", "UTF-8", latin1, utf8.size(), E2BIG},  // no room for the terminator
        {"ISO-8859-1", "UTF-8", latin1, 4, E2BIG},
        {"ISO-8859-1", "UTF-8", "", 1, 0},
        {"ISO-8859-1", "UTF-8", "a", 0, E2BIG},
        {"UTF-8", "ISO-8859-1", "\xE2\x82\xAC", 16, EILSEQ},  // the euro sign has no Latin-1 form
        {"UTF-8", "ISO-8859-1", "ab\xC3", 16, EILSEQ},        // cut-short sequence at the end
        {"UTF-8", "UTF-8", "a\xFF", 16, EILSEQ},
        {"UTF-8", "no-such-charset", "a", 16, EINVAL},
    };
    for (const Case &c : cases) {
        std::vector<char> dst(c.room + 1, '#');  // one guard byte beyond the room given
        EXPECT_EQ(HbxConvertCharset(c.from, c.to, c.src.c_str(), dst.data(), c.room), c.rc)
            << c.from << " -> " << c.to << " room " << c.room;
        if (c.room > 0 && c.rc != 0) {
            EXPECT_EQ(dst[0], '\0') << "failure leaves an empty string";
        }
        EXPECT_EQ(dst[c.room], '#') << "nothing written beyond the room given";
    }
}

// Runs a test under one LC_CTYPE locale and restores the previous one.
class HbxLocalCharset : public ::testing::Test {
  protected:
    void SetUp() override { saved_ = std::setlocale(LC_CTYPE, nullptr); }
    void TearDown() override { std::setlocale(LC_CTYPE, saved_.c_str()); }
    void Use(const char *locale) { ASSERT_NE(std::setlocale(LC_CTYPE, locale), nullptr) << locale; }
    std::string saved_;
};

TEST_F(HbxLocalCharset, Utf8LocalePassesValidTextAndRefusesInvalid) {
    Use("C.UTF-8");
    ASSERT_STREQ(nl_langinfo(CODESET), "UTF-8");
    char out[32];
    EXPECT_EQ(ConvertLocalToUTF8("\xE6\x97\xA5 caf\xC3\xA9", out, sizeof out), 0);
    EXPECT_STREQ(out, "\xE6\x97\xA5 caf\xC3\xA9");
    EXPECT_EQ(ConvertUTF8ToLocal("\xF0\x9F\x98\x80", out, sizeof out), 0);
    EXPECT_STREQ(out, "\xF0\x9F\x98\x80");
    EXPECT_EQ(ConvertLocalToUTF8("caf\xE9", out, sizeof out), EILSEQ);
    EXPECT_EQ(ConvertUTF8ToLocal("\xF0\x9F\x98\x80", out, 4), E2BIG);
}

TEST_F(HbxLocalCharset, AsciiLocaleCarriesEveryByteAsLatin1) {
    Use("C");
    char utf8[32], back[32];
    EXPECT_EQ(ConvertLocalToUTF8("caf\xE9 \x80", utf8, sizeof utf8), 0);
    EXPECT_STREQ(utf8, "caf\xC3\xA9 \xC2\x80");
    EXPECT_EQ(ConvertUTF8ToLocal(utf8, back, sizeof back), 0);
    EXPECT_STREQ(back, "caf\xE9 \x80");
    EXPECT_EQ(ConvertUTF8ToLocal("\xE2\x82\xAC", back, sizeof back), EILSEQ);
}

TEST_F(HbxLocalCharset, UniToLocalConvertsHostOrderNames) {
    Use("C.UTF-8");
    struct Case {
        std::vector<uint16_t> name;  // without the terminator
        size_t room;
        int rc;
        std::string local;
    } cases[] = {
        {{'Z', 'o', 0xEB}, 1024, 0, "Zo\xC3\xAB"},
        {{0xD83D, 0xDE00, 'x'}, 1024, 0, "\xF0\x9F\x98\x80x"},  // surrogate pair
        {{}, 1024, 0, ""},
        {{'Z', 'o', 0xEB}, 4, E2BIG, ""},
        {{0xD83D, 'x'}, 1024, EILSEQ, ""},  // lone high surrogate
    };
    for (const Case &c : cases) {
        std::vector<uint16_t> name = c.name;
        name.push_back(0);
        std::vector<char> dst(c.room, '#');
        EXPECT_EQ(UniToLocal(0, 0, 0, 0, name.data(), dst.size(), dst.data()), c.rc) << c.local;
        EXPECT_EQ(std::string(dst.data()), c.local);
    }
    char dst[8];
    EXPECT_EQ(UniToLocal(0, 0, 0, 0, nullptr, sizeof dst, dst), EINVAL);
}

// Runs a test in one time zone and restores the previous one.
class HbxAgeBuckets : public ::testing::Test {
  protected:
    void SetUp() override {
        const char *tz = std::getenv("TZ");
        hadTz_ = tz != nullptr;
        if (hadTz_) savedTz_ = tz;
    }
    void TearDown() override {
        if (hadTz_)
            setenv("TZ", savedTz_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    static void UseZone(const char *tz) {
        setenv("TZ", tz, 1);
        tzset();
    }
    bool hadTz_ = false;
    std::string savedTz_;
};

TEST_F(HbxAgeBuckets, BoundariesRealiseTheLabelsOnTheCalendar) {
    UseZone("UTC0");
    const time_t now = 1711886400;  // 2024-03-31 12:00 UTC
    const int32_t expected[HBX_AGE_BUCKETS] = {
        1711886400 - 86400,       // a day
        1711886400 - 7 * 86400,   // a week
        1711886400 - 14 * 86400,  // two weeks
        1709208000,               // 2024-02-29: 31 February does not exist
        1706702400,               // 2024-01-31
        1701345600,               // 2023-11-30
        1696075200,               // 2023-09-30
        1680264000,               // 2023-03-31
        1648728000,               // 2022-03-31
        INT32_MIN,
    };
    HbxAgeBucket table[HBX_AGE_BUCKETS] = {};
    table[4].files = 7;
    ASSERT_EQ(InitializeInventroyAccessData(now, table), 0);
    for (int i = 0; i < HBX_AGE_BUCKETS; ++i) EXPECT_EQ(table[i].boundary, expected[i]) << i;
    EXPECT_EQ(table[4].files, 7u) << "counts are not touched";
    EXPECT_EQ(InitializeInventroyAccessData(now, nullptr), EINVAL);
}

TEST_F(HbxAgeBuckets, MonthsKeepTheLocalTimeOfDayAcrossDaylightSaving) {
    UseZone("CET-1CEST,M3.5.0,M10.5.0/3");
    HbxAgeBucket table[HBX_AGE_BUCKETS];
    ASSERT_EQ(InitializeInventroyAccessData(1713175200, table), 0);  // 2024-04-15 12:00 CEST
    EXPECT_EQ(table[3].boundary, 1710500400);                        // 2024-03-15 12:00 CET
}

TEST_F(HbxAgeBuckets, TimesFallInTheFirstBucketNotLaterThanThem) {
    UseZone("UTC0");
    const int64_t now = 1711886400;
    HbxAgeBucket table[HBX_AGE_BUCKETS];
    ASSERT_EQ(InitializeInventroyAccessData(now, table), 0);
    const int64_t day = 86400;
    struct Case {
        int64_t time;
        int bucket;
    } cases[] = {
        {now + 3600, 0},  // in the future
        {now - day, 0},   // exactly on the boundary
        {now - day - 1, 1},       {now - 10 * day, 2},
        {now - 20 * day, 3},      {now - 45 * day, 4},
        {now - 100 * day, 5},     {now - 150 * day, 6},
        {now - 300 * day, 7},     {now - 400 * day, 8},
        {now - 3 * 365 * day, 9}, {0, 9},
        {INT32_MIN, 9},           {int64_t{INT32_MIN} - 1, HBX_NO_BUCKET},
    };
    for (const Case &c : cases) EXPECT_EQ(HbxAgeBucketIndex(table, c.time), c.bucket) << c.time;
}

TEST(HbxSizeBuckets, BoundsAreBelowEachPowerOfFourKibibytes) {
    HbxSizeBucket table[HBX_SIZE_BUCKETS];
    ASSERT_EQ(InitializeInventorySizeData(table), 0);
    EXPECT_EQ(table[10].bound, UINT64_MAX) << "the last bucket is unbounded";
    const uint64_t KiB = 1024, MiB = 1024 * KiB;
    struct Case {
        uint64_t size;
        int bucket;
    } cases[] = {
        {0, 0},        {1023, 0},          {1024, 1},       {4 * KiB - 1, 1},
        {4 * KiB, 2},  {16 * KiB, 3},      {64 * KiB, 4},   {256 * KiB, 5},
        {MiB - 1, 5},  {MiB, 6},           {4 * MiB, 7},    {16 * MiB, 8},
        {64 * MiB, 9}, {256 * MiB - 1, 9}, {256 * MiB, 10}, {UINT64_MAX, 10},
    };
    for (const Case &c : cases) EXPECT_EQ(HbxSizeBucketIndex(table, c.size), c.bucket) << c.size;
}

TEST(HbxSizeBuckets, OptionTablesSelectBucketIByBitI) {
    for (int i = 0; i < HBX_AGE_BUCKETS; ++i) EXPECT_EQ(INDEX_TO_RANGE_OPT[i], 1u << i);
    for (int i = 0; i < HBX_SIZE_BUCKETS; ++i) EXPECT_EQ(INDEX_TO_SIZE_OPT[i], 1u << i);
}

// Tables for "now" and a file status whose fields each case adjusts.
class HbxFilter : public ::testing::Test {
  protected:
    static constexpr int64_t kDay = 86400;
    void SetUp() override {
        ASSERT_EQ(InitializeInventroyAccessData(now_, ages_), 0);
        ASSERT_EQ(InitializeInventorySizeData(sizes_), 0);
    }
    int Filter(const struct stat &st, uint32_t modified, uint32_t accessed, uint32_t changed,
               uint32_t size, uint32_t owner) const {
        return HbxApplyMultiKeyScanFilterToStatus(modified, ages_, accessed, ages_, changed, ages_,
                                                  size, sizes_, owner, &st);
    }
    struct stat Status(int64_t mtimeAgo, int64_t atimeAgo, int64_t ctimeAgo, int64_t size,
                       uid_t uid) const {
        struct stat st = {};
        st.st_mtime = now_ - mtimeAgo;
        st.st_atime = now_ - atimeAgo;
        st.st_ctime = now_ - ctimeAgo;
        st.st_size = size;
        st.st_uid = uid;
        return st;
    }
    const time_t now_ = time(nullptr);
    HbxAgeBucket ages_[HBX_AGE_BUCKETS];
    HbxSizeBucket sizes_[HBX_SIZE_BUCKETS];
};

TEST_F(HbxFilter, EachCriterionSelectsBucketsByBit) {
    constexpr uint32_t off = HBX_FILTER_OFF;
    const uint32_t *range = INDEX_TO_RANGE_OPT, *size = INDEX_TO_SIZE_OPT;
    // Modified 10 days ago (bucket 2), accessed 2 days ago (1), changed now (0),
    // 5000 bytes (bucket 2), owned by user 1000.
    const struct stat st = Status(10 * kDay, 2 * kDay, 0, 5000, 1000);
    struct Case {
        const char *what;
        uint32_t modified, accessed, changed, size, owner;
        int rc;
    } cases[] = {
        {"no criterion", off, off, off, off, off, 0},
        {"modified bucket", range[2], off, off, off, off, 0},
        {"modified other bucket", range[1], off, off, off, off, 1},
        {"modified either of two", range[0] | range[2], off, off, off, off, 0},
        {"accessed bucket", off, range[1], off, off, off, 0},
        {"accessed checked against its own time", off, range[2], off, off, off, 1},
        {"changed bucket", off, off, range[0], off, off, 0},
        {"changed other bucket", off, off, range[1], off, off, 1},
        {"size bucket", off, off, off, size[2], off, 0},
        {"size other bucket", off, off, off, size[3], off, 1},
        {"empty mask passes nothing", 0, off, off, off, off, 1},
        {"owner", off, off, off, off, 1000, 0},
        {"other owner", off, off, off, off, 1001, 1},
        {"every criterion met", range[2], range[1], range[0], size[2], 1000, 0},
        {"one criterion of several missed", range[2], range[1], range[0], size[2], 0, 1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Filter(st, c.modified, c.accessed, c.changed, c.size, c.owner), c.rc) << c.what;
}

TEST_F(HbxFilter, Bit10SelectsFilesBeyondTheLastBucket) {
    constexpr uint32_t off = HBX_FILTER_OFF, beyond = 1u << HBX_NO_BUCKET;
    const struct stat big = Status(0, 0, 0, int64_t{256} << 20, 0);
    EXPECT_EQ(Filter(big, off, off, off, beyond, off), 0);
    EXPECT_EQ(Filter(big, off, off, off, INDEX_TO_SIZE_OPT[9], off), 1);
    EXPECT_EQ(Filter(big, off, off, off, INDEX_TO_SIZE_OPT[10], off), 0);

    struct stat ancient = Status(0, 0, 0, 0, 0);
    ancient.st_mtime = static_cast<time_t>(int64_t{INT32_MIN} - 1);
    EXPECT_EQ(Filter(ancient, beyond, off, off, off, off), 0);
    EXPECT_EQ(Filter(ancient, INDEX_TO_RANGE_OPT[9], off, off, off, off), 1);

    // A size above 2^48 is not believed and counts as an empty file.
    const struct stat bogus = Status(0, 0, 0, (int64_t{1} << 48) + 1, 0);
    EXPECT_EQ(Filter(bogus, off, off, off, INDEX_TO_SIZE_OPT[0], off), 0);
    EXPECT_EQ(Filter(bogus, off, off, off, beyond, off), 1);
}

TEST_F(HbxFilter, MissingTablesAndStatusAreRefused) {
    const struct stat st = Status(0, 0, 0, 0, 0);
    constexpr uint32_t off = HBX_FILTER_OFF;
    EXPECT_EQ(HbxApplyMultiKeyScanFilterToStatus(off, nullptr, off, nullptr, off, nullptr, off,
                                                 nullptr, off, &st),
              0)
        << "tables of disabled criteria are not needed";
    EXPECT_EQ(HbxApplyMultiKeyScanFilterToStatus(1, nullptr, off, nullptr, off, nullptr, off,
                                                 nullptr, off, &st),
              EINVAL);
    EXPECT_EQ(HbxApplyMultiKeyScanFilterToStatus(off, nullptr, off, nullptr, off, nullptr, 1,
                                                 nullptr, off, &st),
              EINVAL);
    EXPECT_EQ(Filter(st, off, off, off, off, off), 0);
    EXPECT_EQ(HbxApplyMultiKeyScanFilterToStatus(off, ages_, off, ages_, off, ages_, off, sizes_,
                                                 off, nullptr),
              EINVAL);
}

TEST_F(HbxFilter, PathFormReadsTheFileStatus) {
    std::string dirTemplate = std::filesystem::temp_directory_path().string() + "/hbxutil-XXXXXX";
    char *dir = dirTemplate.data();
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string file = std::string(dir) + "/report.txt";
    const std::string link = std::string(dir) + "/link";
    const int fd = open(file.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 5000), 0);
    const struct timespec times[2] = {{now_ - 2 * kDay, 0}, {now_ - 20 * kDay, 0}};
    ASSERT_EQ(futimens(fd, times), 0);
    close(fd);
    ASSERT_EQ(symlink("report.txt", link.c_str()), 0);

    constexpr uint32_t off = HBX_FILTER_OFF;
    const uint32_t *range = INDEX_TO_RANGE_OPT;
    for (const std::string &path : {file, link}) {  // links are followed
        EXPECT_EQ(ApplyMultiKeyScanFilter(range[3], ages_, range[1], ages_, range[0], ages_,
                                          INDEX_TO_SIZE_OPT[2], sizes_, getuid(), path.c_str()),
                  0)
            << path;
        EXPECT_EQ(ApplyMultiKeyScanFilter(range[2], ages_, off, ages_, off, ages_, off, sizes_, off,
                                          path.c_str()),
                  1)
            << path;
    }
    EXPECT_EQ(ApplyMultiKeyScanFilter(off, ages_, off, ages_, off, ages_, off, sizes_, off,
                                      (std::string(dir) + "/missing").c_str()),
              ENOENT);
    EXPECT_EQ(
        ApplyMultiKeyScanFilter(off, ages_, off, ages_, off, ages_, off, sizes_, off, nullptr),
        EINVAL);

    unlink(link.c_str());
    unlink(file.c_str());
    rmdir(dir);
}

}  // namespace
