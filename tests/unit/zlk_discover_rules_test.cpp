// Network discovery's pure rules: scan parameters refused before nmap runs,
// and nmap's XML report read host by host as it arrives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "health/discover_rules.h"

namespace zlk::health {
namespace {

TEST(DiscoverRules, ScanAddresses) {
    const struct {
        const char *text;
        bool valid;
    } cases[] = {
        {"10.0.0.5", true},
        {"server-1.example.org", true},
        {"", false},
        {"-oN/x", false},
        {"-iL", false},
        {";id", false},
        {"a;id", false},
        {"$(id)", false},
        {"10.0.0.5/24", false},
        {"host name", false},
        {"a\nb", false},
        {"`id`", false},
    };
    for (const auto &c : cases) EXPECT_EQ(ValidScanAddress(c.text), c.valid) << c.text;
    EXPECT_TRUE(ValidScanAddress(std::string(253, 'a')));
    EXPECT_FALSE(ValidScanAddress(std::string(254, 'a')));
}

TEST(DiscoverRules, MaskPrefixes) {
    const struct {
        const char *mask;
        int prefix;
    } cases[] = {
        {"", 24},
        {"255.255.255.0", 24},
        {"255.255.255.128", 25},
        {"255.255.255.255", 32},
        {"255.255.0.0", 16},
        {"255.254.0.0", -1},  // wider than /16
        {"0.0.0.0", -1},
        {"255.255.0.255", -1},  // not contiguous
        {"255.255.255.1", -1},
        {"255.255.256.0", -1},
        {"255.255.255", -1},
        {"255.255.255.0.0", -1},
        {"255.255.255.-0", -1},
        {"255.255.255.0 ", -1},
        {"0255.255.255.0", -1},
        {"255..255.0", -1},
    };
    for (const auto &c : cases) EXPECT_EQ(MaskPrefixLength(c.mask), c.prefix) << c.mask;
}

TEST(DiscoverRules, Ports) {
    for (const char *good : {"1", "80", "8009", "65535"}) EXPECT_TRUE(ValidScanPort(good)) << good;
    for (const char *bad : {"", "0", "65536", "-1", "+80", "80,443", "1-1000", "99999999", "8 0"})
        EXPECT_FALSE(ValidScanPort(bad)) << bad;
}

// A service scan's report as nmap 7 writes it, one line at a time: a host
// whose name needs decoding with the port open, one with it closed, and one
// without ipv4 address but with a mac one.
constexpr char kServiceReport[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE nmaprun>
<nmaprun scanner="nmap" args="nmap -oX - -sS -p8009 -&#45; 10.9.0.0/24" version="7.93">
<scaninfo type="syn" protocol="tcp" numservices="1" services="8009"/>
<hosthint><status state="up" reason="unknown-response" reason_ttl="0"/>
<address addr="10.9.0.2" addrtype="ipv4"/>
<hostnames>
</hostnames>
</hosthint>
<host starttime="1" endtime="2"><status state="up" reason="arp-response" reason_ttl="0"/>
<address addr="10.9.0.2" addrtype="ipv4"/>
<address addr="02:00:00:00:00:02" addrtype="mac"/>
<hostnames>
<hostname name="agent&lt;1&gt;&amp;co&#46;lan" type="PTR"/>
</hostnames>
<ports><port protocol="tcp" portid="8009"><state state="open" reason="syn-ack" reason_ttl="64"/><service name="ajp13" method="table" conf="3"/></port>
</ports>
</host>
<host starttime="1" endtime="2"><status state="up" reason="arp-response" reason_ttl="0"/>
<address addr="10.9.0.3" addrtype="ipv4"/>
<hostnames>
</hostnames>
<ports><port protocol="tcp" portid="8009"><state state="closed" reason="reset" reason_ttl="64"/></port>
</ports>
</host>
<host><status state="up"/><address addr="02:00:00:00:00:09" addrtype="mac"/></host>
<runstats><finished time="2" exit="success"/><hosts up="2" down="254" total="256"/>
</runstats>
</nmaprun>
)";

std::vector<NmapHost> ReadByLines(const std::string &report) {
    NmapXmlReader reader;
    std::vector<NmapHost> hosts;
    size_t start = 0;
    while (start < report.size()) {
        size_t end = report.find('\n', start);
        if (end == std::string::npos) end = report.size();
        reader.Feed(std::string_view(report).substr(start, end - start), hosts);
        start = end + 1;
    }
    return hosts;
}

TEST(NmapXmlReader, ServiceReportHostByHost) {
    NmapXmlReader reader;
    std::vector<NmapHost> hosts;
    const std::string report = kServiceReport;
    // Nothing is handed back before the first host's element closes.
    const size_t firstEnd = report.find("</host>");
    size_t start = 0;
    while (start < firstEnd) {
        const size_t end = report.find('\n', start);
        reader.Feed(std::string_view(report).substr(start, end - start), hosts);
        start = end + 1;
        EXPECT_EQ(hosts.size(), start > firstEnd ? 1u : 0u);
    }

    hosts = ReadByLines(report);
    ASSERT_EQ(hosts.size(), 2u);  // the hint and the address-less host are not hosts
    EXPECT_TRUE(hosts[0].up);
    EXPECT_EQ(hosts[0].address, "10.9.0.2");
    EXPECT_EQ(hosts[0].name, "agent<1>&co.lan");
    EXPECT_EQ(hosts[0].Label(), "agent<1>&co.lan");
    ASSERT_EQ(hosts[0].ports.size(), 1u);
    EXPECT_EQ(hosts[0].ports[0].service, "ajp13");
    EXPECT_TRUE(hosts[0].PortOpen(8009));
    EXPECT_FALSE(hosts[0].PortOpen(8008));
    EXPECT_EQ(hosts[1].Label(), "10.9.0.3");
    EXPECT_FALSE(hosts[1].PortOpen(8009));
}

// The whole report in one piece, and a port scan's host: its ports in order,
// the first (best) OS match, a port number out of range skipped.
TEST(NmapXmlReader, PortScanHost) {
    const std::string report =
        "<host><status state=\"up\"/><address addr=\"10.9.0.7\" addrtype=\"ipv4\"/>"
        "<hostnames><hostname name='ldap.lan' type='user'/></hostnames><ports>"
        "<extraports state=\"closed\" count=\"997\"/>"
        "<port protocol=\"tcp\" portid=\"80\"><state state=\"open\"/><service name=\"http\"/>"
        "</port><port protocol=\"tcp\" portid=\"70000\"><state state=\"open\"/></port>"
        "<port protocol=\"tcp\" portid=\"389\"><state state=\"filtered\"/></port></ports>"
        "<os><portused state=\"open\" proto=\"tcp\" portid=\"80\"/>"
        "<osmatch name=\"Linux 4.15 - 5.8\" accuracy=\"100\"/>"
        "<osmatch name=\"Linux 2.6\" accuracy=\"90\"/></os></host>"
        "<host><status state=\"down\"/><address addr=\"10.9.0.8\" addrtype=\"ipv4\"/></host>";
    NmapXmlReader reader;
    std::vector<NmapHost> hosts;
    reader.Feed(report, hosts);
    ASSERT_EQ(hosts.size(), 2u);
    EXPECT_EQ(hosts[0].name, "ldap.lan");
    ASSERT_EQ(hosts[0].ports.size(), 2u);
    EXPECT_EQ(hosts[0].ports[0].port, 80);
    EXPECT_EQ(hosts[0].ports[1].port, 389);
    EXPECT_TRUE(hosts[0].PortOpen(80));
    EXPECT_FALSE(hosts[0].PortOpen(389));
    EXPECT_EQ(hosts[0].osDetails, "Linux 4.15 - 5.8");
    EXPECT_FALSE(hosts[1].up);
}

// An endless host element is dropped, and the reader finds the next host.
TEST(NmapXmlReader, OversizedHostDropped) {
    NmapXmlReader reader;
    std::vector<NmapHost> hosts;
    reader.Feed("<host><address addr=\"10.0.0.1\" addrtype=\"ipv4\"/>", hosts);
    const std::string filler(64 * 1024, 'x');
    for (size_t fed = 0; fed <= NmapXmlReader::kMaxHostElement; fed += filler.size())
        reader.Feed(filler, hosts);
    reader.Feed("</host><host><address addr=\"10.0.0.2\" addrtype=\"ipv4\"/></host>", hosts);
    ASSERT_EQ(hosts.size(), 1u);
    EXPECT_EQ(hosts[0].address, "10.0.0.2");
}

TEST(DiscoverRules, XmlText) {
    const struct {
        const char *in, *out;
    } cases[] = {
        {"a&amp;b", "a&b"},
        {"&lt;&gt;&quot;&apos;", "<>\"'"},
        {"&#45;&#x2D;", "--"},
        {"&#233;", "\xC3\xA9"},
        {"&bogus;", "&bogus;"},
        {"& alone", "& alone"},
        {"&#0;x", "x"},
        {"&#xD800;", "&#xD800;"},
        {"&#99999999;", "&#99999999;"},
        {"tail&", "tail&"},
    };
    for (const auto &c : cases) EXPECT_EQ(DecodeXmlText(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace zlk::health
