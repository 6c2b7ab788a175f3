// The MIME type table and the character-set texts.
#include "http/mime.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/printers.h"
#include "lantern/lantern.h"

namespace {

using lantern::BuildFileTypesFromTextForTests;

// An empty table and the console captured in memory for each test.
class MimeTable : public ::testing::Test {
  protected:
    void SetUp() override {
        lantern::ResetFileTypesForTests();
        saved_ = lantern::ConsoleStream();
        console_ = open_memstream(&consoleText_, &consoleSize_);
        ASSERT_NE(console_, nullptr);
        lantern::SetConsoleStream(console_);
    }
    void TearDown() override {
        lantern::SetConsoleStream(saved_);
        if (console_) std::fclose(console_);
        std::free(consoleText_);
        lantern::ResetFileTypesForTests();
    }
    std::string Console() {
        std::fflush(console_);
        return std::string(consoleText_, consoleSize_);
    }

  private:
    FILE *saved_ = nullptr;
    FILE *console_ = nullptr;
    char *consoleText_ = nullptr;
    size_t consoleSize_ = 0;
};

struct Lookup {
    const char *extension;
    const char *type;
    int notHtml;
};

struct FileCase {
    const char *name;
    std::string text;
    int entries;  // HTMTableEntries after the parse
    std::vector<Lookup> lookups;
    const char *notice;  // expected on the console, or null for silence
};

constexpr const char *kOctet = "application/octet-stream";

TEST_F(MimeTable, MimeLinesAndLookups) {
    const std::string type79(79, 't');
    const std::string type80(80, 't');
    const std::string ext31(31, 'e');
    const std::string ext32(32, 'e');
    const std::vector<FileCase> cases = {
        {"html line",
         "text/html .htm .html ; web pages\n",
         2,
         {{"html", "text/html", 0},
          {"HTML", "text/html", 0},
          {"Html", "text/html", 0},
          {"htm", "text/html", 0},
          {"txt", kOctet, 1},
          {"htmlx", kOctet, 1}},
         nullptr},
        {"first line wins, duplicates counted",
         "text/html .htm .html\ntext/plain .HTM .txt .txt\n",
         5,
         {{"htm", "text/html", 0}, {"txt", "text/plain", 1}},
         nullptr},
        {"line starting with a dot has an empty type", ".xyz\n", 1, {{"xyz", "", 1}}, nullptr},
        {"comments, blank lines and lines without a dot",
         "; text/plain .txt\n\n   \n\t\ntext/plain\nimage/png .png ; .gif\n",
         1,
         {{"txt", kOctet, 1}, {"png", "image/png", 1}, {"gif", kOctet, 1}},
         nullptr},
        {"trailing blanks and CR LF line ends",
         "image/png \t .png \t\r\nimage/gif .gif",
         2,
         {{"png", "image/png", 1}, {"gif", "image/gif", 1}},
         nullptr},
        {"blanks after a dot belong to the extension",
         "text/plain . txt\n",
         1,
         {{" txt", "text/plain", 1}, {"txt", kOctet, 1}},
         nullptr},
        {"type of 79 characters fits", type79 + " .a\n", 1, {{"a", type79.c_str(), 1}}, nullptr},
        {"type of 80 characters skips its line only",
         "text/plain .txt\n" + type80 + " .a .b\nimage/png .png\n",
         2,
         {{"a", kOctet, 1}, {"b", kOctet, 1}, {"txt", "text/plain", 1}, {"png", "image/png", 1}},
         "too long (len(80) > 79), line skipped"},
        {"extension of 31 characters fits",
         "text/plain ." + ext31 + "\n",
         1,
         {{ext31.c_str(), "text/plain", 1}},
         nullptr},
        {"extension of 32 characters is skipped, the rest of the line kept",
         "text/plain .a ." + ext32 + " .b\n",
         2,
         {{"a", "text/plain", 1}, {ext32.c_str(), kOctet, 1}, {"b", "text/plain", 1}},
         "extension too long (len(32) > 31), skipped"},
        {"type with a control character skips its line",
         "text/\x01html .htm\n",
         0,
         {{"htm", kOctet, 1}},
         "control character"},
    };
    for (const FileCase &c : cases) {
        SCOPED_TRACE(c.name);
        lantern::ResetFileTypesForTests();
        std::string before = Console();
        EXPECT_EQ(BuildFileTypesFromTextForTests(c.text), 0);
        EXPECT_EQ(lantern::HTMTableEntries, c.entries);
        for (const Lookup &l : c.lookups) {
            SCOPED_TRACE(l.extension);
            int notHtml = -1;
            EXPECT_STREQ(
                returnFileType(l.extension, static_cast<int>(std::strlen(l.extension)), &notHtml),
                l.type);
            EXPECT_EQ(notHtml, l.notHtml);
        }
        std::string printed = Console().substr(before.size());
        if (c.notice) {
            EXPECT_NE(printed.find(c.notice), std::string::npos) << printed;
        } else {
            EXPECT_EQ(printed, "");
        }
    }
}

struct ErrorCase {
    const char *name;
    std::string badLine;
    const char *notice;  // null: no notice of its own
};

// A parse error ends the parse with 22 and keeps what was read before it.
TEST_F(MimeTable, MimeParseErrorsKeepEarlierEntries) {
    const std::vector<ErrorCase> cases = {
        {"type over 2048 characters", std::string(2049, 't') + " .a\n",
         "Mime Type file contains line that is too long (len > 80).\n"},
        {"extension over 2048 characters", "text/plain ." + std::string(2049, 'e') + "\n",
         "Mime Type file extension too long (len(2049) > 2048).\n"},
        {"extension of 256 characters", "text/plain ." + std::string(256, 'e') + "\n", nullptr},
        {"empty extension", "text/plain .txt . \n", nullptr},
    };
    for (const ErrorCase &c : cases) {
        SCOPED_TRACE(c.name);
        lantern::ResetFileTypesForTests();
        std::string before = Console();
        EXPECT_EQ(
            BuildFileTypesFromTextForTests("image/png .png\n" + c.badLine + "image/gif .gif\n"),
            22);
        EXPECT_STREQ(returnFileType("png", 3, nullptr), "image/png");
        EXPECT_STREQ(returnFileType("gif", 3, nullptr), kOctet);
        if (c.notice) {
            EXPECT_EQ(Console().substr(before.size()), c.notice);
        }
    }
}

TEST_F(MimeTable, MimeInsertAndFindLimits) {
    int error = -1;
    EXPECT_EQ(lantern::insertHashEntry("text/plain", "TXT", 3, &error), 1);
    EXPECT_EQ(error, 0);
    // Duplicates are refused without an error, whatever their case.
    EXPECT_EQ(lantern::insertHashEntry("text/html", "txt", 3, &error), 0);
    EXPECT_EQ(error, 0);

    const std::string type80(80, 't');
    struct Refusal {
        const char *type;
        std::string extension;
        int error;
    };
    const std::vector<Refusal> refusals = {
        {nullptr, "A", 22},
        {"text/plain", "", 22},
        {"text/plain", std::string(256, 'A'), 22},
        {"text/plain", std::string(32, 'A'), 90},
        {type80.c_str(), "A", 90},
    };
    for (const Refusal &r : refusals) {
        SCOPED_TRACE(r.extension.size());
        error = -1;
        EXPECT_EQ(lantern::insertHashEntry(r.type, r.extension.c_str(),
                                           static_cast<int>(r.extension.size()), &error),
                  0);
        EXPECT_EQ(error, r.error);
    }
    EXPECT_EQ(lantern::insertHashEntry("text/plain", nullptr, 1, &error), 0);
    EXPECT_EQ(error, 22);

    const char *type = "unchanged";
    int notHtml = -1;
    EXPECT_EQ(lantern::FindHashEntry("TXT", 3, &type, &notHtml), 1);
    EXPECT_STREQ(type, "text/plain");
    EXPECT_EQ(notHtml, 1);
    const std::string long256(256, 'A');
    for (int length : {0, 256, -1}) {
        SCOPED_TRACE(length);
        type = "unchanged";
        EXPECT_EQ(lantern::FindHashEntry(long256.c_str(), length, &type, &notHtml), 0);
        EXPECT_EQ(type, nullptr);
    }

    // Lookups of arguments the table cannot hold fall back to the default.
    notHtml = -1;
    EXPECT_STREQ(returnFileType(nullptr, 3, &notHtml), kOctet);
    EXPECT_EQ(notHtml, 1);
    EXPECT_STREQ(returnFileType(long256.c_str(), 256, &notHtml), kOctet);
    EXPECT_STREQ(returnFileType("txt", 3, nullptr), "text/plain");
}

TEST(MimeHelpers, UpperCaseAndStrChr) {
    const char source[] = "a`z{A\xe4-1";
    char upper[sizeof source] = {};
    EXPECT_EQ(lantern::UpperCase(source, static_cast<int>(sizeof source - 1), upper), 8);
    EXPECT_STREQ(upper, "A`Z{A\xe4-1");

    const char *text = "ab;cd;";
    EXPECT_EQ(lantern::strChr(text, ';'), text + 2);
    EXPECT_EQ(lantern::strChr(text, '\0'), text + 6);
    EXPECT_EQ(lantern::strChr(text, 'x'), nullptr);
    EXPECT_EQ(lantern::generateHash("html", 4), lantern::HTML_Hash_Value);
}

// The shipped file parses silently, and every extension it lists maps to the
// type of its own line (so none is listed twice).
TEST_F(MimeTable, MimeShippedFileParses) {
    const std::string path = std::string(LANTERN_SOURCE_DIR) + "/packaging/mimetyp.txt";
    FILE *file = std::fopen(path.c_str(), "r");
    ASSERT_NE(file, nullptr) << path;
    EXPECT_EQ(lantern::buildFTMHashTable(file), 0);
    std::fclose(file);
    EXPECT_EQ(Console(), "");

    std::ifstream in(path);
    std::string line;
    int listed = 0;
    while (std::getline(in, line)) {
        line = line.substr(0, line.find(';'));
        std::istringstream words(line);
        std::string type, extension;
        if (!(words >> type)) continue;
        while (words >> extension) {
            ASSERT_EQ(extension.front(), '.') << line;
            ++listed;
            EXPECT_STREQ(returnFileType(extension.c_str() + 1,
                                        static_cast<int>(extension.size() - 1), nullptr),
                         type.c_str())
                << extension;
        }
    }
    EXPECT_EQ(lantern::HTMTableEntries, listed);

    const std::vector<Lookup> lookups = {
        {"HTML", "text/html", 0},      {"htm", "text/html", 0},
        {"css", "text/css", 1},        {"JPG", "image/jpeg", 1},
        {"pdf", "application/pdf", 1}, {"woff2", "font/woff2", 1},
        {"docx", kOctet, 1},           {"", kOctet, 1},
    };
    for (const Lookup &l : lookups) {
        SCOPED_TRACE(l.extension);
        int notHtml = -1;
        EXPECT_STREQ(
            returnFileType(l.extension, static_cast<int>(std::strlen(l.extension)), &notHtml),
            l.type);
        EXPECT_EQ(notHtml, l.notHtml);
    }
}

std::string MetaLine(const char *charset) {
    return std::string("<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=") +
           charset + "\">\n";
}

TEST(Charset, MetaLineByLanguage) {
    const int saved = LanternLanguageID;
    const struct {
        int id;
        const char *charset;
    } cases[] = {{0, "ISO-8859-1"}, {1, "GB2312"},      {2, "ISO-8859-1"},
                 {9, "SJIS"},       {10, "EUC-KR"},     {13, "CP866"},
                 {16, "BIG5"},      {17, "ISO-8859-1"}, {-1, "ISO-8859-1"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.id);
        LanternLanguageID = c.id;
        EXPECT_EQ(GetHTMLCharSetText(), MetaLine(c.charset));
    }
    LanternLanguageID = saved;
}

TEST(Charset, LocalToBrowserCopiesBytes) {
    const char source[] = "Dat\0ei\xe4";
    char destination[16];
    std::memset(destination, '#', sizeof destination);
    int length = -1;
    EXPECT_EQ(LocalToBrowserCharSet(source, 7, destination, &length), 0);
    EXPECT_EQ(length, 7);
    EXPECT_EQ(std::memcmp(destination, source, 7), 0);
    EXPECT_EQ(destination[7], '#');

    std::memset(destination, '#', sizeof destination);
    length = -1;
    EXPECT_EQ(LocalToBrowserCharSet(nullptr, 3, destination, &length), 22);
    EXPECT_EQ(LocalToBrowserCharSet(source, 3, nullptr, &length), 22);
    EXPECT_EQ(LocalToBrowserCharSet(source, 3, destination, nullptr), 22);
    EXPECT_EQ(length, -1);
    EXPECT_EQ(destination[0], '#');
}

}  // namespace
