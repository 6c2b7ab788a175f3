// Signal requests, SMBIOS names and output shape, package lines and search,
// fstab swap names, certificate fields and Host names.
#include <gtest/gtest.h>

#include <string>

#include "pagekit/request_checks.h"
#include "sysinfo/system_rules.h"

namespace zlk::sysinfo {
namespace {

TEST(SignalRequest, OnlyOneProcessAndRealSignals) {
    struct {
        const char *pid, *signal;
        bool ok;
    } cases[] = {
        {"1234", "15", true},
        {"1", "64", true},
        {"1", "1", true},
        {"-1", "9", false},
        {"0", "9", false},
        {"1234", "0", false},
        {"1234", "65", false},
        {"12x", "9", false},
        {"+5", "9", false},
        {"", "9", false},
        {"99999999999999999999", "9", false},
        {"1234", "-9", false},
        {" 12", "9", false},
    };
    for (const auto &c : cases) {
        int64_t pid = -7;
        int signal = -7;
        EXPECT_EQ(ParseSignalRequest(c.pid, c.signal, pid, signal), c.ok)
            << c.pid << " " << c.signal;
        if (!c.ok) {
            EXPECT_EQ(pid, -7);
        }
    }
    EXPECT_EQ(StateText('T', true), "Traced");
    EXPECT_EQ(StateText('T', false), "T");
    EXPECT_EQ(StateText('R', false), "<B>Running</B>");
}

TEST(Smbios, TypesNamesAndLines) {
    EXPECT_STREQ(SmbiosTypeName(0), "BIOS Information");
    EXPECT_STREQ(SmbiosTypeName(39), "System Power Supply");
    EXPECT_EQ(SmbiosTypeName(40), nullptr);
    int type = -1;
    EXPECT_TRUE(ParseSmbiosType("17", type));
    EXPECT_EQ(type, 17);
    for (const char *bad : {"40", "-1", "1a", "", "017", "99"})
        EXPECT_FALSE(ParseSmbiosType(bad, type)) << bad;
    const auto lines = SmbiosLines(
        "Handle 0x0000, DMI type 0, 24 bytes\nBIOS Information\n\tVendor: Example\n\n"
        "\tCharacteristics:\n\t\tPCI is supported\n\t\t\tdeep\n");
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0].level, 0);
    EXPECT_EQ(lines[2].level, 1);
    EXPECT_EQ(lines[2].text, "Vendor: Example");
    EXPECT_EQ(lines[5].level, 3);
}

TEST(Packages, TabSeparatedLinesSearchAndOperands) {
    Package p;
    ASSERT_TRUE(ParsePackageLine("zlk-tiny\tSystem Environment/Base\t1.0\t1\tSome Vendor Inc.", p));
    EXPECT_EQ(p.group, "System Environment/Base");
    EXPECT_EQ(p.vendor, "Some Vendor Inc.");
    EXPECT_TRUE(PackageMatches(p, "Vendor Inc"));   // found only in the vendor
    EXPECT_FALSE(PackageMatches(p, "vendor inc"));  // case-sensitive
    EXPECT_FALSE(ParsePackageLine("a\tb\tc", p));
    EXPECT_FALSE(ParsePackageLine("a\tb\tc\td\te\tf", p));
    EXPECT_TRUE(IsPackageOperand("zlk-tiny"));
    EXPECT_TRUE(IsPackageOperand("/srv/pkgs/a b;c.rpm"));  // argument vectors: any text is data
    EXPECT_FALSE(IsPackageOperand("--eval=%(whoami)"));
    EXPECT_FALSE(IsPackageOperand("a\nb"));
    EXPECT_FALSE(IsPackageOperand(""));
}

TEST(Swap, FstabNames) {
    EXPECT_EQ(FstabSwapNames("# /swapfile none swap sw 0 0\n/dev/sda2 none swap sw 0 0\n"
                             "/srv/my\\040swap none swap defaults 0 0\n/dev/sda1 / ext4 rw 0 1\n"),
              (std::vector<std::string>{"/dev/sda2", "/srv/my swap"}));
}

TEST(Certificate, FieldsTheCertificateCanHold) {
    const CertificateRequest good{"2048", "/k.key",       "/c.pem", "1461",     "US", "Some State",
                                  "",     "Organization", "",       "10.0.0.1", ""};
    int bits = 0, days = 0;
    EXPECT_EQ(CheckCertificateRequest(good, bits, days), "");
    EXPECT_EQ(bits, 2048);
    EXPECT_EQ(days, 1461);
    struct {
        const char *what;
        void (*change)(CertificateRequest &);
    } bad[] = {
        {"1024 bits", [](CertificateRequest &r) { r.keyLength = "1024"; }},
        {"16385 bits", [](CertificateRequest &r) { r.keyLength = "16385"; }},
        {"bits text", [](CertificateRequest &r) { r.keyLength = "2048; rm"; }},
        {"0 days", [](CertificateRequest &r) { r.days = "0"; }},
        {"country USA", [](CertificateRequest &r) { r.country = "USA"; }},
        {"country digits", [](CertificateRequest &r) { r.country = "1X"; }},
        {"no state", [](CertificateRequest &r) { r.state = ""; }},
        {"no organization", [](CertificateRequest &r) { r.organization = ""; }},
        {"long unit", [](CertificateRequest &r) { r.unit = std::string(65, 'u'); }},
        {"relative key", [](CertificateRequest &r) { r.keyFile = "k.key"; }},
        {"newline", [](CertificateRequest &r) { r.city = "a\nb"; }},
    };
    for (const auto &b : bad) {
        CertificateRequest r = good;
        b.change(r);
        EXPECT_NE(CheckCertificateRequest(r, bits, days), "") << b.what;
    }
}

TEST(Hosts, HostNameOfAHeader) {
    EXPECT_EQ(HostNameOf("console.example.com:8008"), "console.example.com");
    EXPECT_EQ(HostNameOf("127.0.0.1"), "127.0.0.1");
    EXPECT_EQ(HostNameOf("[::1]:81"), "[::1]");
    EXPECT_EQ(HostNameOf("evil\"><script>"), "");
    EXPECT_EQ(HostNameOf("a/b"), "");
    EXPECT_EQ(HostNameOf(""), "");
}

TEST(Hosts, CrossSiteHeads) {
    const char *line = "POST /ProcessInfo/SIGKILL/1/15 HTTP/1.1\r\n";
    struct {
        const char *headers;
        bool cross;
    } cases[] = {
        {"Host: c.example:8008\r\n", false},
        {"Host: c.example:8008\r\nOrigin: http://c.example:8008\r\n", false},
        {"Host: c.example:8008\r\nOrigin: https://C.EXAMPLE\r\n", false},
        {"Host: c.example\r\nOrigin: http://evil.example\r\n", true},
        {"Host: c.example\r\nOrigin: null\r\n", true},
        {"Host: c.example\r\nsec-fetch-site: cross-site\r\n", true},
        {"Host: c.example\r\nSec-Fetch-Site: same-origin\r\n", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(IsCrossSiteHead(std::string(line) + c.headers), c.cross) << c.headers;
}

}  // namespace
}  // namespace zlk::sysinfo
