// Client address filters and the address text conversion they rest on.
#include "net/address_filter.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "lantern/lantern.h"
#include "unit_sandbox.h"

namespace {

using lantern::FilterEntry;
using lantern::unit::WriteConfig;

constexpr uint32_t Ip(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    return (a << 24) | (b << 16) | (c << 8) | d;
}

TEST(AddressConversion, DottedTextWithOptionalPort) {
    struct Case {
        const char *text;
        int rc;
        uint32_t address, port;
    } cases[] = {
        {"10.1.2.3", 0, Ip(10, 1, 2, 3), 0},
        {"  10.1.2.3:8080", 0, Ip(10, 1, 2, 3), 8080},
        {"\t255.255.255.0", 0, Ip(255, 255, 255, 0), 0},
        {"10-1-2-3", 0, Ip(10, 1, 2, 3), 0},  // any single separator
        {"0.0.0.0:0", 0, 0, 0},
        {"", 22, 0, 0},
        {"   ", 22, 0, 0},
        {"10.1.2", 22, 0, 0},
        {"10.1.2.", 22, 0, 0},
        {"10..1.2.3", 22, 0, 0},
        {"a.b.c.d", 22, 0, 0},
        {"256.1.1.1", 22, 0, 0},
        {"1.2.3.256", 22, 0, 0},
    };
    for (const Case &c : cases) {
        uint32_t address = 0xDEADBEEF, port = 0xDEADBEEF;
        EXPECT_EQ(HttpConvertStringToIPv4Address(c.text, &address, &port), c.rc)
            << '"' << c.text << '"';
        if (c.rc != 0) continue;
        EXPECT_EQ(address, c.address) << c.text;
        EXPECT_EQ(port, c.port) << c.text;
    }
    uint32_t address = 0;
    EXPECT_EQ(HttpConvertStringToIPv4Address("10.1.2.3", nullptr, nullptr), 22);
    EXPECT_EQ(HttpConvertStringToIPv4Address(nullptr, &address, nullptr), 22);
    EXPECT_EQ(HttpConvertStringToIPv4Address("10.1.2.3:99", &address, nullptr), 0);
    EXPECT_EQ(address, Ip(10, 1, 2, 3));
}

struct Entry {
    uint32_t kind, address, mask;  // host order, for readable tables
    bool operator==(const Entry &) const = default;
};

void PrintTo(const Entry &e, std::ostream *os) {
    *os << "{" << e.kind << ", " << std::hex << e.address << ", " << e.mask << "}";
}

std::vector<Entry> BuildFrom(const std::string &config) {
    WriteConfig(config);
    FilterEntry table[lantern::kFilterTableEntries + 1];
    for (FilterEntry &e : table) e = {9, 9, 9};
    const int count = lantern::BuildFilterControlTable(table);
    std::vector<Entry> entries;
    for (int i = 0; i < count; ++i)
        entries.push_back({table[i].kind, ntohl(table[i].address), ntohl(table[i].mask)});
    EXPECT_EQ(table[count].kind, 0u) << "terminator";
    return entries;
}

TEST(AddressFilterTable, LinesBecomeEntries) {
    const uint32_t kMask16 = Ip(255, 255, 0, 0);
    std::string nine;
    for (int i = 1; i <= 9; ++i) nine += "filteraddr 10.0.0." + std::to_string(i) + "\n";
    std::vector<Entry> firstEight;
    for (uint32_t i = 1; i <= 8; ++i) firstEight.push_back({1, Ip(10, 0, 0, i), 0});

    struct Case {
        std::string config;
        std::vector<Entry> entries;
    } cases[] = {
        {"", {}},
        {"filteraddr \"10.1.2.3\"\n", {{1, Ip(10, 1, 2, 3), 0}}},
        {"filteraddr 10.1.2.3 later words\n", {{1, Ip(10, 1, 2, 3), 0}}},
        {"filteraddr \"10.1.2.3\"junk\nfilteraddr nonsense\n", {{1, Ip(10, 1, 2, 3), 0}}},
        {nine, firstEight},  // a ninth line is ignored
        {"filtersubnet 10.1.0.0 255.255.0.0\n", {{2, Ip(10, 1, 0, 0), kMask16}}},
        {"filtersubnet 10.1.2.3 \"255.255.0.0\"\n", {{2, Ip(10, 1, 0, 0), kMask16}}},
        {"filtersubnet 10.1.0.0\n", {}},  // a subnet needs its mask
        {"filtersubnet 10.1.0.0 255.255.0.0\nfilteraddr 192.168.5.5\n",
         {{1, Ip(192, 168, 5, 5), 0}, {2, Ip(10, 1, 0, 0), kMask16}}},
    };
    for (const Case &c : cases) EXPECT_EQ(BuildFrom(c.config), c.entries) << c.config;
    WriteConfig("");
}

TEST(AddressFilterTable, PublishedTableAdmitsOnlyListedAddressesAndSubnets) {
    WriteConfig("filtersubnet 10.1.0.0 255.255.0.0\nfilteraddr \"192.168.5.5\"\n");
    ASSERT_EQ(lantern::HttpBuildAddressControlFilterList(), 0);
    struct Case {
        uint32_t address;
        int allowed;
    } cases[] = {
        {Ip(10, 1, 2, 3), 1},  {Ip(10, 1, 255, 255), 1}, {Ip(10, 2, 0, 1), 0},
        {Ip(11, 1, 2, 3), 0},  {Ip(192, 168, 5, 5), 1},  {Ip(192, 168, 5, 6), 0},
        {Ip(127, 0, 0, 1), 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(lantern::AddressAllowedByFilters(htonl(c.address)), c.allowed)
            << std::hex << c.address;
    lantern::ReleaseFilterTable();

    // Without filter lines nothing is published and every client is let in.
    WriteConfig("filteraddr not-an-address\n");
    ASSERT_EQ(lantern::HttpBuildAddressControlFilterList(), 0);
    for (const Case &c : cases)
        EXPECT_EQ(lantern::AddressAllowedByFilters(htonl(c.address)), 1) << std::hex << c.address;
    lantern::ReleaseFilterTable();
    WriteConfig("");
}

}  // namespace
