// URL and form helpers: percent decoding, URL escaping, the pair parsers.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "lantern/lantern.h"

namespace {

// Decodes from a heap copy without terminator, so reading past the given
// length shows up under the sanitizers.
std::string UnConvert(const std::string &src, int length) {
    std::vector<char> in(src.begin(), src.end());
    std::vector<char> out(src.size() + 1, '#');
    char *end = HttpUnConvertName(in.data(), out.data(), length);
    EXPECT_EQ(*end, '\0');
    return std::string(out.data(), static_cast<size_t>(end - out.data()));
}

TEST(StringHelpers, UnConvertName) {
    struct Case {
        std::string src;
        int length;
        std::string decoded;
    } cases[] = {
        {"%41%2", 5, std::string("A\x02", 2)},
        {"%41%42", 5, std::string("A\x04", 2)},  // the length cuts the second escape
        {"a+b%20c", 7, "a+b c"},
        {"%6a%4A", 6, "jJ"},
        {"%zz", 3, "3"},  // not rejected: ((c - '0') & 31) - 7
        {"%", 1, "%"},
        {"abc", 0, ""},
    };
    for (const Case &c : cases) EXPECT_EQ(UnConvert(c.src, c.length), c.decoded) << c.src;
}

TEST(StringHelpers, HTMLConvertName) {
    char out[64];
    char *end = HTMLConvertName("a b#c%d", out, 100);
    EXPECT_STREQ(out, "a%20b%23c%25d");
    EXPECT_EQ(end, out + std::strlen(out));
    HTMLConvertName("a b#c", out, 2);
    EXPECT_STREQ(out, "a%20");
}

struct Found {
    int rc;
    std::string value;
    int size;
};

Found Find(const char *buffer, const char *name, int capacity = 16) {
    // One guard byte past the capacity, then a terminator for reading it back.
    std::vector<char> value(static_cast<size_t>(capacity) + 2, '#');
    value.back() = '\0';
    int size = capacity;
    const int rc = HttpFindNameAndValue(buffer, name, value.data(), &size);
    return {rc, value.data(), size};
}

TEST(StringHelpers, FindNameAndValue) {
    struct Case {
        const char *buffer, *name;
        int capacity;
        int rc;
        std::string value;
        int size;
    } cases[] = {
        {"a=1; lanternWMLlogin=xyz", "lanternWMLlogin", 16, 0, "xyz", 3},
        {"a=1&b=2&c=3", "b", 16, 0, "2", 1},
        {"first+name=Jo&x=1", "first name", 16, 0, "Jo", 2},
        {"a=1&b=", "b", 16, 0, "", 0},
        {"a=1\r\nb=2", "a", 16, 0, "1", 1},
        {"a=1", "A", 16, ENODATA, "", 16},
        {"a=1&b", "b", 16, ENODATA, "", 16},
        {"a=1\r\nb=2", "b", 16, ENODATA, "", 16},
        {"k=12345", "k", 5, EOVERFLOW, "", 6},
        {"k=1234", "k", 5, 0, "1234", 4},
        {"a=1", "", 16, EINVAL, std::string(17, '#'), 16},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.buffer) + " / " + c.name);
        const Found f = Find(c.buffer, c.name, c.capacity);
        EXPECT_EQ(f.rc, c.rc);
        EXPECT_EQ(f.value, c.value);
        EXPECT_EQ(f.size, c.size);
    }
    int size = 4;
    EXPECT_EQ(HttpFindNameAndValue("a=1", "a", nullptr, &size), EINVAL);
    // A name longer than any pair name can be is not found, not overflowed.
    const std::string longName(3000, 'n');
    EXPECT_EQ(Find((longName + "=1").c_str(), "n").rc, ENODATA);
}

TEST(StringHelpers, ParseBuffer) {
    const char *buffer = "a=1&b+c=2;d=3";
    struct Case {
        int index, nameCapacity, valueCapacity;
        int rc;
        std::string name, value;
        int nameSize, valueSize;
        int next;  // offset of the end of the value, -1 when not set
    } cases[] = {
        {0, 8, 8, 0, "a", "1", 1, 1, 3},           {1, 8, 8, 0, "b c", "2", 3, 1, 9},
        {2, 8, 8, 0, "d", "3", 1, 1, 13},          {3, 8, 8, ENODATA, "", "", 8, 8, -1},
        {1, 3, 8, EOVERFLOW, "b ", "2", 4, 1, -1}, {1, 8, 1, EOVERFLOW, "b c", "", 3, 2, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.index);
        char name[16] = "#", value[16] = "#";
        int nameSize = c.nameCapacity, valueSize = c.valueCapacity;
        const char *next = nullptr;
        EXPECT_EQ(HttpParseBuffer(buffer, c.index, name, &nameSize, value, &valueSize, &next),
                  c.rc);
        EXPECT_EQ(std::string(name), c.name);
        EXPECT_EQ(std::string(value), c.value);
        EXPECT_EQ(nameSize, c.nameSize);
        EXPECT_EQ(valueSize, c.valueSize);
        EXPECT_EQ(next ? static_cast<int>(next - buffer) : -1, c.next);
    }
    int size = 4;
    char out[4];
    EXPECT_EQ(HttpParseBuffer(nullptr, 0, out, &size, out, &size, nullptr), EINVAL);
    EXPECT_EQ(HttpParseBuffer("a=1", 0, out, &size, nullptr, &size, nullptr), EINVAL);
}

TEST(StringHelpers, RCMovB) {
    char out[8] = {};
    EXPECT_EQ(RCMovB("abc", out, 3), out + 3);
    EXPECT_STREQ(out, "abc");
    EXPECT_EQ(RCMovB("x", out, 0), out);
}

}  // namespace
