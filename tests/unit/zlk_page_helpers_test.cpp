// Text helpers of the console's pages: numbers, sizes, URL names, component
// paths and the escaping of outside text.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "pagekit/audit_trail.h"
#include "pagekit/page_helpers.h"
#include "unit_sandbox.h"

namespace {

TEST(PageHelpers, SizesInBinaryUnits) {
    const struct {
        uint64_t bytes;
        const char *text;
    } cases[] = {
        {0, "0"},
        {1023, "1023"},
        {1024, "1 KB"},
        {1536, "1.5 KB"},
        {uint64_t{1} << 20, "1 MB"},
        {(uint64_t{1} << 20) + 1, "1.0 MB"},
        {uint64_t{5} << 30, "5 GB"},
        {(uint64_t{3} << 40) / 2, "1.5 TB"},
        {uint64_t{1} << 60, "1 EB"},
        {~uint64_t{0}, "16.0 EB"},
    };
    for (const auto &c : cases) {
        char out[32];
        EXPECT_STREQ(calculateSize(c.bytes, out), c.text) << c.bytes;
    }
}

TEST(PageHelpers, DigitsGroupedByThousands) {
    char out[64];
    EXPECT_STREQ(CreateStringWithCommas(1234567, out, "%u"), "1,234,567");
    EXPECT_STREQ(CreateStringWithCommas(static_cast<uint32_t>(-1234), out, "%d"), "-1,234");
    EXPECT_STREQ(CreateStringWithCommas(999, out, "%u"), "999");
    EXPECT_STREQ(CreateStringWithCommas(1000, out, "%u"), "1,000");
    // Every run of digits is grouped, those after a decimal point too.
    EXPECT_STREQ(CreateStringWithCommas(1234, out, "%u.5678"), "1,234.5,678");
    EXPECT_STREQ(CreateLargeNumberStringWithCommas(0x40000000u, 1, out, nullptr), "5,368,709,120");
    EXPECT_STREQ(CreateLargeNumberStringWithCommas(0xFFFFFFFFu, 0xFFFFFFFFu, out, nullptr),
                 "18,446,744,073,709,551,615");
}

TEST(PageHelpers, UrlNamesEscapeOnlyTheirBytes) {
    const struct {
        const char *in;
        int max;
        const char *plain;
        const char *enhanced;
    } cases[] = {
        {"a b#c%d", -1, "a%20b%23c%25d", "a%20b%23c%25d"},
        {"it's", -1, "it's", "it%27s"},
        {"/dir/x y", 4, "/dir", "/dir"},
        {"", -1, "", ""},
    };
    for (const auto &c : cases) {
        char out[64];
        EXPECT_STREQ(httpConvertName(c.in, out, c.max), c.plain) << c.in;
        EXPECT_STREQ(httpConvertNameEnh(c.in, out, c.max), c.enhanced) << c.in;
    }
}

TEST(PageHelpers, ComponentPaths) {
    const struct {
        std::string in;
        int count;
        std::string out;
    } cases[] = {
        {"/usr/lib?x=1", 2, std::string("\x03usr\x03lib?x=1")},
        {"/a//b", 3,
         std::string("\x01"
                     "a\x00\x01"
                     "b",
                     5)},
        {"/", 1, std::string("\x00", 1)},
        {"/dir/file#top", 2,
         std::string("\x03"
                     "dir\x04"
                     "file#top")},
        {"/key=value", 1,
         std::string("\x03"
                     "key=value")},
        {"", 0, ""},
    };
    for (const auto &c : cases) {
        std::string text = c.in;
        EXPECT_EQ(ConvertToComponentPath(text.data()), c.count) << c.in;
        EXPECT_EQ(text, c.out) << c.in;
    }
}

TEST(PageHelpers, AsciiToInt) {
    const struct {
        const char *in;
        int value;
    } cases[] = {{"30", 30},
                 {"-12", -12},
                 {"42x", 42},
                 {"abc", 0},
                 {"-", 0},
                 {"", 0},
                 {"99999999999", 2147483647}};
    for (const auto &c : cases) EXPECT_EQ(AsciiToInt(c.in), c.value) << c.in;
}

TEST(PageHelpers, EscapingForEachContext) {
    const std::string hostile = "<img src=x onerror=\"alert('1')\">&";
    EXPECT_EQ(zlk::HtmlEscape(hostile),
              "&lt;img src=x onerror=&quot;alert(&#39;1&#39;)&quot;&gt;&amp;");
    const std::string script = zlk::ScriptEscape("';</script><b>\\\n");
    EXPECT_EQ(script, "\\x27;\\x3c/script\\x3e\\x3cb\\x3e\\x5c\\x0a");
    EXPECT_EQ(zlk::UrlPath("/my dir/a#b?c\"d'e<f>&g\xc3\xa9"),
              "/my%20dir/a%23b%3Fc%22d%27e%3Cf%3E%26g%C3%A9");
    // One encoder for every href: only unreserved characters and "/" pass.
    EXPECT_EQ(zlk::UrlPath("javascript:alert(1)"), "javascript%3Aalert%281%29");
    EXPECT_EQ(zlk::UrlPath("a!$*,;=@+b"), "a%21%24%2A%2C%3B%3D%40%2Bb");
    EXPECT_EQ(zlk::UrlQueryValue("a/b c"), "a%2Fb%20c");
}

TEST(PageHelpers, LinesOfAFileOneByOne) {
    char path[] = "/tmp/zlk-lines-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    const std::string content = "first\n\nthird line is long\nlast";
    ASSERT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    close(fd);
    FILE *stream = nullptr;
    char line[8];
    std::vector<std::string> lines;
    while (getNextLineFromFile(&stream, path, line, sizeof line)) lines.push_back(line);
    EXPECT_EQ(stream, nullptr);  // closed at the end
    // A line longer than the buffer continues on the next call instead of being lost.
    EXPECT_EQ(lines, (std::vector<std::string>{"first", "", "third l", "ine is ", "long", "last"}));
    EXPECT_EQ(getNextLineFromFile(&stream, "/nonexistent/file", line, sizeof line), 0);
    unlink(path);
}

}  // namespace

namespace {

TEST(AuditTrail, LinesQuoteOutsideTextSoNoNameForgesALine) {
    const struct {
        const char *target, *quoted;
    } cases[] = {
        {"/srv/a b", "\"/srv/a b\""},
        {"/srv/x\n2026-01-01T00:00:00Z user=\"root\"",
         "\"/srv/x\\x0a2026-01-01T00:00:00Z user=\\\"root\\\"\""},
        {"back\\slash\r\x7f", "\"back\\\\slash\\x0d\\x7f\""},
        {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
    };
    for (const auto &c : cases) {
        const std::string line = zlk::AuditLine("2026-12-13T10:00:00Z", "admin", "127.0.0.1",
                                                "file.delete", c.target, "ok");
        EXPECT_EQ(line, std::string("2026-12-13T10:00:00Z user=\"admin\" from=127.0.0.1 "
                                    "action=file.delete target=") +
                            c.quoted + " result=\"ok\"");
        EXPECT_EQ(line.find('\n'), std::string::npos);
    }
}

TEST(AuditTrail, RecentLinesSpanTheRotatedFileOldestFirst) {
    const std::string file = zlk::kAuditTrailFile;
    lantern::unit::WriteSandboxFile(file + ".1", "a1\na2\na3\n", 0600);
    lantern::unit::WriteSandboxFile(file, "b1\nb2\n", 0600);
    EXPECT_EQ(zlk::RecentAuditLines(4), (std::vector<std::string>{"a2", "a3", "b1", "b2"}));
    EXPECT_EQ(zlk::RecentAuditLines(1), (std::vector<std::string>{"b2"}));
    lantern::unit::RemoveSandboxFile(file);
    lantern::unit::RemoveSandboxFile(file + ".1");
    EXPECT_TRUE(zlk::RecentAuditLines(10).empty());
}

}  // namespace
