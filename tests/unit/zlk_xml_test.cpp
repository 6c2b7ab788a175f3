// The module's XML writers, scanners, number conversions and parm entries.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "frame/xml_admin.h"
#include "pagekit/xml.h"

namespace {

struct Output {
    explicit Output(size_t size) { EXPECT_EQ(XML_OutputInit(size, &text, &record), 0); }
    ~Output() { XML_OutputFree(record); }
    std::string Text() const { return text; }
    char *text = nullptr;
    XML_OUTPUT *record = nullptr;
};

TEST(ZlkXmlWriters, WriteExactBytes) {
    Output out(256);
    XML_OUTPUT *r = out.record;
    EXPECT_EQ(XML_AddResultTag(r, "a", 0, 1), 0);
    EXPECT_EQ(XML_AddResultTagForAttribute(r, "b"), 0);
    EXPECT_EQ(XML_AddAttribute(r, "k", "v", 0, 1, 0), 0);
    EXPECT_EQ(XML_AddAttribute(r, "m", "n", 1, 0, 1), 0);
    EXPECT_EQ(XML_AddResultElement(r, "e", nullptr, 1), 0);
    EXPECT_EQ(XML_AddResultElement(r, "e", "x", 0), 0);
    EXPECT_EQ(XML_AddResultCDataElement(r, "c", "a]]>b", 0), 0);
    EXPECT_EQ(XML_AddResultCDataElement(r, "c", nullptr, 0), 0);
    EXPECT_EQ(XML_AddResultElementEscaped(r, "s", "<&\"'>\x01z", 0), 0);
    EXPECT_EQ(XML_AddResultTag(r, "a", 1, 0), 0);
    EXPECT_EQ(out.Text(),
              "<a>\n<b k=\"v\"/ m=\"n\">\n<e/>\n<e>x</e>"
              "<c><![CDATA[a]]]]><![CDATA[>b]]></c><c/>"
              "<s>&lt;&amp;&quot;&apos;&gt;z</s></a>");
    EXPECT_EQ(XML_AddResultData(nullptr, "x"), 22);
    EXPECT_EQ(XML_OutputCheck(nullptr, 0), 1);
}

TEST(ZlkXmlWriters, FullBufferRefusesWholeAdditionAndKeepsText) {
    Output out(10);  // nine bytes of text and the terminator
    EXPECT_EQ(XML_AddResultTag(out.record, "abc", 0, 0), 0);  // "<abc>"
    EXPECT_EQ(XML_OutputCheck(out.record, 4), 0);
    EXPECT_EQ(XML_OutputCheck(out.record, 5), 1);
    EXPECT_EQ(XML_AddResultElement(out.record, "d", "e", 0), 34);  // 8 bytes: no
    EXPECT_EQ(out.Text(), "<abc>");
    EXPECT_EQ(XML_AddResultData(out.record, "12345"), 34);  // would use the tenth byte
    EXPECT_EQ(XML_AddResultData(out.record, "1234"), 0);
    EXPECT_EQ(out.Text(), "<abc>1234");
    EXPECT_EQ(out.text[9], '\0');
    XML_OutputReset(out.record);
    EXPECT_EQ(out.Text(), "");
    EXPECT_EQ(XML_OutputLength(out.record), 0u);
}

// The scanners get exactly the bytes of the case in a heap block of that size,
// so AddressSanitizer catches any read past the last byte.
struct Range {
    explicit Range(const std::string &text) : bytes(new char[text.size()]), size(text.size()) {
        std::memcpy(bytes.get(), text.data(), size);
    }
    char *first() { return bytes.get(); }
    char *last() { return bytes.get() + size - 1; }
    std::unique_ptr<char[]> bytes;
    size_t size;
};

TEST(ZlkXmlScanner, GetTagElementCases) {
    struct Case {
        const char *text, *name;
        int result;
        const char *content;  // nullptr: empty-element tag
    } cases[] = {
        {"<names>x</names><name>y</name>", "name", 0, "y"},
        {"<name id=\"1\">y</name>", "name", 0, "y"},
        {"<a><a>in</a>out</a>tail", "a", 0, "<a>in</a>out"},
        {"<a><a/>x</a>", "a", 0, "<a/>x"},
        {"<a>1<![CDATA[<a></a>]]>2</a>", "a", 0, "1<a></a>2"},
        {"<![CDATA[<a>no</a>]]><a>yes</a>", "a", 0, "yes"},
        {"<a>x</a >", "a", 0, "x"},
        {"<a/>", "a", 0, nullptr},
        {"<a k=\"x>y\">v</a>", "a", 0, "v"},
        {"<a></a>", "a", 0, ""},
        {"<a>open", "a", -2, nullptr},
        {"<a><a>x</a>", "a", -2, nullptr},
        {"<a>x<![CDATA[</a>", "a", -2, nullptr},
        {"<a", "a", -2, nullptr},
        {"<a k=\"", "a", -2, nullptr},
        {"<b>x</b>", "a", -2, nullptr},
        {"</a>", "a", -2, nullptr},
        {"<a>x</a", "a", -2, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        Range range(c.text);
        XML_ELEMENT e{};
        ASSERT_EQ(XML_GetTagElement(c.name, range.first(), range.last(), &e), c.result);
        if (c.result != 0) continue;
        if (!c.content) {
            EXPECT_EQ(e.content, nullptr);
            EXPECT_EQ(e.end, range.last() + 1);
            continue;
        }
        ASSERT_NE(e.content, nullptr);
        EXPECT_EQ(std::string(e.content, e.contentLength), c.content);
        EXPECT_EQ(e.contentEnd, e.content + e.contentLength - 1);
    }
    Range any("x");
    XML_ELEMENT e{};
    EXPECT_EQ(XML_GetTagElement("a", any.first(), any.last(), &e), -2);
    EXPECT_EQ(XML_GetTagElement("a", any.last() + 1, any.last(), &e), 2);
    EXPECT_EQ(XML_GetTagElement(nullptr, any.first(), any.last(), &e), 2);
}

TEST(ZlkXmlScanner, MalformedElementLeavesBufferUntouched) {
    const std::string text = "<a><![CDATA[x]]>";
    Range range(text);
    XML_ELEMENT e{};
    EXPECT_EQ(XML_GetTagElement("a", range.first(), range.last(), &e), -2);
    EXPECT_EQ(std::string(range.first(), range.size), text);
}

TEST(ZlkXmlScanner, AttributesNextTagAndDirectionalFinds) {
    Range range("<?xml v?><!-- c --><r a = \"1\" b='2/>' c=\"\">v</r><s>z</s>");
    XML_ELEMENT e{};
    char *name = nullptr;
    int nameLength = 0;
    ASSERT_EQ(XML_GetNextTag(range.first(), range.last(), &e, &name, &nameLength), 0);
    EXPECT_EQ(std::string(name, nameLength), "r");
    EXPECT_EQ(std::string(e.content, e.contentLength), "v");
    struct {
        const char *attr;
        int result;
        const char *value;
    } attrs[] = {
        {"a", 0, "1"}, {"b", 0, "2/>"}, {"c", 0, ""}, {"r", -2, nullptr}, {"d", -2, nullptr}};
    for (const auto &a : attrs) {
        SCOPED_TRACE(a.attr);
        ASSERT_EQ(XML_GetTagAttribute(a.attr, &e), a.result);
        if (a.result == 0) {
            EXPECT_EQ(std::string(e.value, e.valueLength), a.value);
        }
    }
    ASSERT_EQ(XML_GetNextTag(e.end, range.last(), &e, &name, &nameLength), 0);
    EXPECT_EQ(std::string(name, nameLength), "s");

    Range finds("<t x=\"1\"><![CDATA[<t>]]><t>a</t></t>");
    char *at = nullptr;
    ASSERT_EQ(XML_ForwardFindTag("t", 1, finds.first(), finds.last(), &at), 0);
    EXPECT_EQ(at - finds.first(), 24);
    ASSERT_EQ(XML_BackwardFindEndTag("t", finds.last(), finds.first(), &at), 0);
    EXPECT_EQ(at, finds.last() - 3);
    ASSERT_EQ(XML_BackwardFindEndTag("t", finds.last() - 1, finds.first(), &at), 0);
    EXPECT_EQ(at - finds.first(), 28);
    EXPECT_EQ(XML_BackwardFindEndTag("t", finds.first() + 3, finds.first(), &at), -2);
    EXPECT_EQ(XML_ForwardFindTag("u", 1, finds.first(), finds.last(), &at), -2);

    Range data("<a><b>text</b></a>");
    int length = 0;
    char *value = XML_getdata(data.first(), static_cast<int>(data.size), "b", &length);
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(std::string(value, length), "text");
    EXPECT_EQ(XML_getdata(data.first(), static_cast<int>(data.size), "c", &length), nullptr);
}

TEST(ZlkXmlScanner, CDataHelpersStopAtTheRange) {
    Range range("x<![CDATA[y]]>z");
    EXPECT_EQ(XML_findStartCDATA(range.first(), range.last()), range.first() + 1);
    EXPECT_EQ(XML_findEndCDATA(range.first(), range.last()), range.first() + 11);
    EXPECT_EQ(XML_findEndCDATA(range.first(), range.last() - 2), nullptr);  // "]]>" cut
    EXPECT_EQ(XML_skipCDATA(range.first() + 1, range.last()), range.last());
    EXPECT_EQ(XML_skipCDATA(range.first() + 1, range.last() - 2), nullptr);
    EXPECT_EQ(XML_skipCDATA(range.first(), range.last()), range.first());
}

TEST(ZlkXmlFlatTokens, ReadRepliesAndErrors) {
    const std::string reply = "<a><b>one</b><b>two</b><c k=\"name\" v=\"val\"/></a>";
    const int n = static_cast<int>(reply.size());
    int offset = 0;
    char out[8];
    ASSERT_NE(FindNextTokenValue("b", &offset, n, reply.data(), out, sizeof out), nullptr);
    EXPECT_STREQ(out, "one");
    ASSERT_NE(FindNextTokenValue("b", &offset, n, reply.data(), out, sizeof out), nullptr);
    EXPECT_STREQ(out, "two");
    EXPECT_EQ(FindNextTokenValue("b", &offset, n, reply.data(), out, sizeof out), nullptr);
    offset = 0;
    EXPECT_EQ(FindNextTokenValue("b", &offset, n, reply.data(), out, 3), nullptr);  // "one" + NUL
    offset = 0;
    ASSERT_NE(FindResultValue("name", 1, &offset, n, reply.data(), out, sizeof out), nullptr);
    EXPECT_STREQ(out, "val");
    offset = 0;
    int length = 0;
    const char *p = FindNextTokenBetween("b", &offset, 10, reply.data(), &length);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::string(p, length), "one");

    struct {
        const char *text;
        int result;
        const char *message;
    } replies[] = {
        {"<result value=\"5\"><description>bad thing</description></result>", 5, "5 bad thing"},
        {"<result value=\"0\"/>", 0, ""},
        {"<writeResult><error>denied</error></writeResult>", 95, "denied"},
        {"<writeResult><ok/></writeResult>", 0, ""},
        {"<result value=\"123\"><description>long text here</description>", 123, "123 long te"},
    };
    for (const auto &c : replies) {
        SCOPED_TRACE(c.text);
        char message[12];  // truncates the last reply
        EXPECT_EQ(
            CheckForError(static_cast<int>(std::strlen(c.text)), c.text, message, sizeof message),
            c.result);
        EXPECT_STREQ(message, c.message);
    }
}

TEST(ZlkXmlNumbers, ConversionCases) {
    struct Case {
        std::string text;
        int result;
        uint64_t value;
        size_t after;
    } cases[] = {
        {"  0x1F ", 0, 31, 6},
        {"42", 0, 42, 2},
        {"017", 0, 15, 3},
        {"\t7 8", 0, 7, 2},
        {"   ", 22, 0, 0},
        {"12ab", 22, 0, 0},
        {"-1", 22, 0, 0},
        {"4294967295", 0, 4294967295u, 10},
        {"4294967296", 34, 0, 0},
        {std::string(79, '1'), 34, 0, 0},
        {std::string(80, '1'), 2, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        Range range(c.text);
        uint32_t value = 0;
        const char *next = nullptr;
        ASSERT_EQ(XML_UTF8ToUlong(range.first(), range.last(), &value, &next), c.result);
        if (c.result == 0) {
            EXPECT_EQ(value, c.value);
            EXPECT_EQ(next, range.first() + c.after);
        }
    }
    Range quad("18446744073709551615");
    uint64_t big = 0;
    EXPECT_EQ(XML_UTF8ToQUAD(quad.first(), quad.last(), &big, nullptr), 0);
    EXPECT_EQ(big, UINT64_MAX);
    Range negative(" -0x10");
    int64_t s = 0;
    EXPECT_EQ(XML_UTF8ToSQUAD(negative.first(), negative.last(), &s, nullptr), 0);
    EXPECT_EQ(s, -16);
    EXPECT_EQ(XML_UTF8ToSQUAD(negative.last(), negative.first(), &s, nullptr), 22);
}

TEST(ZlkXmlParm, WritersGiveExactLines) {
    char buffer[160];
    struct {
        int length;
        const char *line;
    } cases[] = {
        {XMLAddParmEntry(buffer, sizeof buffer, "n", "string", "a<b"),
         "<parm><name>n</name><value type=\"string\">a&lt;b</value></parm>\n"},
    };
    EXPECT_EQ(cases[0].length, static_cast<int>(std::strlen(cases[0].line)));
    EXPECT_STREQ(buffer, cases[0].line);
    auto Line = [](const char *type, const char *value) {
        return std::string("<parm><name>k</name><value type=\"") + type + "\">" + value +
               "</value></parm>\n";
    };
    XMLAddParmUINTEntry(buffer, sizeof buffer, "k", 4294967295u);
    EXPECT_EQ(buffer, Line("unsignedInt", "4294967295"));
    XMLAddParmUINTEntryEx(buffer, sizeof buffer, "k", "mode", 7);
    EXPECT_EQ(buffer, Line("mode", "7"));
    XMLAddParmINTEntry(buffer, sizeof buffer, "k", -5);
    EXPECT_EQ(buffer, Line("int", "-5"));
    XMLAddParmBooleanEntry(buffer, sizeof buffer, "k", 9);
    EXPECT_EQ(buffer, Line("boolean", "1"));
    XMLAddParmULONGEntry(buffer, sizeof buffer, "k", UINT64_MAX);
    EXPECT_EQ(buffer, Line("unsignedLong", "18446744073709551615"));
    XMLAddParmLONGEntry(buffer, sizeof buffer, "k", INT64_MIN);
    EXPECT_EQ(buffer, Line("long", "-9223372036854775808"));
    EXPECT_EQ(XMLAddParmMVEntry(buffer, sizeof buffer, "k"), 0);

    // One byte short of the line and its terminator: refused, not cut.
    const std::string full = Line("int", "-5");
    std::vector<char> tight(full.size());
    EXPECT_EQ(XMLAddParmINTEntry(tight.data(), tight.size(), "k", -5), -1);
    EXPECT_STREQ(tight.data(), "");
    tight.push_back('x');
    EXPECT_EQ(XMLAddParmINTEntry(tight.data(), tight.size(), "k", -5),
              static_cast<int>(full.size()));
}

TEST(ZlkXmlParm, ParseReadsEntriesBack) {
    char line[200];
    ASSERT_GT(XMLAddParmEntry(line, sizeof line, "a&b", "x\"y", "<v>"), 0);
    char name[8], type[8], value[8];
    const int n = static_cast<int>(std::strlen(line));
    ASSERT_EQ(XMLParseParmEntry(line, n, name, sizeof name, type, sizeof type, value, sizeof value),
              0);
    EXPECT_STREQ(name, "a&b");
    EXPECT_STREQ(type, "x\"y");
    EXPECT_STREQ(value, "<v>");

    struct {
        const char *text;
        int maximum;
        int result;
        const char *value;
    } cases[] = {
        {"<parm><name>k</name><value type=\"int\"><![CDATA[1<2]]></value></parm>", 8, 0, "1<2"},
        {"<parm><name>k</name><value type=\"int\">1234567</value></parm>", 8, 0, "1234567"},
        {"<parm><name>k</name><value type=\"int\">12345678</value></parm>", 8, 12, ""},
        {"<parm><value type=\"int\">1</value></parm>", 8, 22, ""},
        {"<parm><name>k</name><value>1</value>", 8, 0, "1"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        const std::string original = c.text;
        EXPECT_EQ(XMLParseParmEntry(c.text, static_cast<int>(original.size()), name, sizeof name,
                                    type, sizeof type, value, c.maximum),
                  c.result);
        if (c.result == 0) {
            EXPECT_STREQ(value, c.value);
        }
        EXPECT_EQ(original, c.text);
    }
}

TEST(ZlkXmlAdmin, DocumentIsEscapedAndOneElementPerLine) {
    zlk::GeneralInformation info;
    info.serverName = "srv<1>";
    info.upTime = zlk::FormatUpTime(2 * 86400 + 3 * 3600 + 4 * 60 + 5);
    info.serverVersion = "Linux & co";
    info.processorCount = 2;
    info.processorId = "Vendor";
    info.processorSpeed = "2400.000";
    info.platform = "Distro \"9\"";
    Output out(8192);
    ASSERT_EQ(zlk::BuildGeneralInformation(info, out.record), 0);
    EXPECT_EQ(out.Text(),
              "<?xml version=\"1.0\" standalone=\"yes\"?>\n"
              "<ZLK_Reply>\n"
              "<Server_Name>srv&lt;1&gt;</Server_Name>\n"
              "<Server_Up_Time>2:03:04:05</Server_Up_Time>\n"
              "<Server_Version>Linux &amp; co</Server_Version>\n"
              "<KVS_Tree_Name></KVS_Tree_Name>\n"
              "<Zelkova_XML_Version>1.0</Zelkova_XML_Version>\n"
              "<Processor_Information>\n"
              "<Processor_Count>2</Processor_Count>\n"
              "<Processor_ID>Vendor</Processor_ID>\n"
              "<Processor_Speed>2400.000 MHZ</Processor_Speed>\n"
              "</Processor_Information>\n"
              "<ZLK_Platform>Distro &quot;9&quot;</ZLK_Platform>\n"
              "</ZLK_Reply>\n");
    Output small(64);
    EXPECT_EQ(zlk::BuildGeneralInformation(info, small.record), 34);
}

TEST(ZlkXmlAdmin, ProcessorFactsFromCpuinfo) {
    std::string pathTemplate =
        std::filesystem::temp_directory_path().string() + "/zlk_cpuinfo_XXXXXX";
    char *path = pathTemplate.data();
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    const char text[] =
        "processor\t: 0\nvendor_id\t: FirstVendor\ncpu MHz\t\t: 1000.5\nprocessors : x\n\n"
        "processor\t: 1\nvendor_id\t: Second\ncpu MHz\t\t: 2000\n";
    ASSERT_EQ(write(fd, text, sizeof text - 1), static_cast<ssize_t>(sizeof text - 1));
    close(fd);
    zlk::GeneralInformation info;
    zlk::ReadProcessorFacts(path, info);
    unlink(path);
    EXPECT_EQ(info.processorCount, 2u);
    EXPECT_EQ(info.processorId, "FirstVendor");
    EXPECT_EQ(info.processorSpeed, "1000.5");
}

}  // namespace
