// Session-ticket key rotation and the server certificate's names.
#include "net/tls_profile.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "net/certificates.h"
#include "unit_sandbox.h"

namespace {

using lantern::TicketKey;
using lantern::TicketKeyring;

constexpr time_t kPeriod = 100;
constexpr time_t kStart = 1'000'000;

TEST(TicketKeyring, KeySealsForOnePeriodOpensForTwoThenIsGone) {
    TicketKeyring ring(kPeriod);
    auto first = ring.Sealing(kStart);
    ASSERT_TRUE(first);
    EXPECT_EQ(ring.Sealing(kStart + kPeriod - 1)->name, first->name) << "rotated too early";

    struct Case {
        time_t at;
        bool opens, renew;
    } cases[] = {
        {kStart + 1, true, false},               // current key
        {kStart + kPeriod + 1, true, true},      // rotated: previous key, renew the ticket
        {kStart + 2 * kPeriod - 1, true, true},  // still within its second period
        {kStart + 2 * kPeriod, false, false},    // two periods old: refused
    };
    for (const Case &c : cases) {
        bool renew = !c.renew;
        auto key = ring.Opening(first->name.data(), c.at, &renew);
        EXPECT_EQ(key.has_value(), c.opens) << "at +" << c.at - kStart;
        if (key) {
            EXPECT_EQ(key->aesKey, first->aesKey);
            EXPECT_EQ(renew, c.renew) << "at +" << c.at - kStart;
        }
    }
    auto later = ring.Sealing(kStart + 2 * kPeriod);
    ASSERT_TRUE(later);
    EXPECT_NE(later->name, first->name);
    EXPECT_NE(later->aesKey, first->aesKey);
    EXPECT_NE(later->hmacKey, first->hmacKey);
}

TEST(TicketKeyring, UnknownNamesAndAClockSetBackOpenNothing) {
    TicketKeyring ring(kPeriod);
    auto key = ring.Sealing(kStart);
    ASSERT_TRUE(key);
    bool renew = false;
    std::array<unsigned char, 16> other = key->name;
    other[0] ^= 1;
    EXPECT_FALSE(ring.Opening(other.data(), kStart, &renew));
    // A key made "in the future" is not trusted once the clock goes back.
    EXPECT_FALSE(ring.Opening(key->name.data(), kStart - 10, &renew));
    auto fresh = ring.Sealing(kStart - 10);
    ASSERT_TRUE(fresh);
    EXPECT_NE(fresh->name, key->name);
}

std::set<std::string> AltNames(const std::string &pemPath) {
    std::set<std::string> out;
    FILE *f = fopen(pemPath.c_str(), "re");
    if (!f) return out;
    X509 *cert = PEM_read_X509(f, nullptr, nullptr, nullptr);
    fclose(f);
    if (!cert) return out;
    auto *names = static_cast<GENERAL_NAMES *>(
        X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
    for (int i = 0; names && i < sk_GENERAL_NAME_num(names); ++i) {
        const GENERAL_NAME *n = sk_GENERAL_NAME_value(names, i);
        if (n->type == GEN_DNS) {
            out.insert("DNS:" + std::string(reinterpret_cast<const char *>(
                                                ASN1_STRING_get0_data(n->d.dNSName)),
                                            ASN1_STRING_length(n->d.dNSName)));
        } else if (n->type == GEN_IPADD) {
            const unsigned char *p = ASN1_STRING_get0_data(n->d.iPAddress);
            int len = ASN1_STRING_length(n->d.iPAddress);
            char buf[64];
            if (len == 4) {
                snprintf(buf, sizeof buf, "IP:%u.%u.%u.%u", p[0], p[1], p[2], p[3]);
                out.insert(buf);
            } else {
                out.insert("IP6:" + std::to_string(len));
            }
        }
    }
    GENERAL_NAMES_free(names);
    if (X509_check_ca(cert) != 0) out.insert("CA");
    X509_free(cert);
    return out;
}

TEST(ServerCertificate, NamesAndAddressesBecomeAltNamesAndStrayTextIsLeftOut) {
    const std::string cert = lantern::unit::SandboxPath("/certs/alt.pem");
    const std::string key = lantern::unit::SandboxPath("/certs/alt.key");
    lantern::unit::WriteSandboxFile("/certs/.keep", "");
    const lantern::CertificateSubject subject{"US", "Some State", "", "Organization",
                                              "",   "10.1.2.3",   ""};
    ASSERT_EQ(lantern::GenerateServerCertificate(
                  2048, 30, cert.c_str(), key.c_str(), subject,
                  {"files.example.test", "10.1.2.3", "::1", "bad name", "x,DNS:evil", ""}),
              0);
    EXPECT_EQ(AltNames(cert),
              (std::set<std::string>{"DNS:files.example.test", "IP:10.1.2.3", "IP6:16"}));
    struct stat st {};
    ASSERT_EQ(stat(key.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0400u);
}

TEST(ServerCertificate, HostListHasTheHostNameLoopbackAndNoRepeats) {
    std::vector<std::string> all = lantern::HostNamesAndAddresses();
    char host[256] = {};
    ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
    std::set<std::string> unique(all.begin(), all.end());
    EXPECT_EQ(unique.size(), all.size());
    EXPECT_TRUE(unique.count(host));
    EXPECT_TRUE(unique.count("localhost"));
    EXPECT_TRUE(unique.count("127.0.0.1"));
}

}  // namespace
