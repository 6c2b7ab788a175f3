// The daemon's setting readers, the legacy-certificate side file, the PAM
// service rewrite and the server certificate set-up.
#include "core/settings.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <set>
#include <string>

#include "lantern/lantern.h"
#include "paths.h"
#include "unit_sandbox.h"

namespace {

using lantern::unit::ReadSandboxFile;
using lantern::unit::RemoveSandboxFile;
using lantern::unit::SandboxFileExists;
using lantern::unit::SandboxFileMode;
using lantern::unit::SandboxPath;
using lantern::unit::WriteConfig;
using lantern::unit::WriteSandboxFile;

class SettingsTest : public ::testing::Test {
  protected:
    void SetUp() override { lantern::ResetSettingsForTests(); }
    void TearDown() override {
        lantern::ResetSettingsForTests();
        WriteConfig("");
    }
};

TEST_F(SettingsTest, CipherLevelOnlyExactSpellingsLastLineWins) {
    struct Case {
        const char *config;
        int level;
        const char *printed;
    } cases[] = {
        {"cipher low\n", 0, "Cipher level 0, low\n"},
        {"cipher LOW\n", 0, "Cipher level 0, low\n"},
        {"cipher Low\n", 255, "Cipher level 255, all\n"},
        {"cipher medium\n", 1, "Cipher level 1, medium\n"},
        {"cipher HIGH\n", 2, "Cipher level 2, high\n"},
        {"cipher strongest\n", 255, "Cipher level 255, all\n"},
        {"", 255, "Cipher level 255, all\n"},
        {"cipher high\nHttpOnly off\nCIPHER low\n", 0, "Cipher level 0, low\n"},
        {"cipher low\ncipher other\n", 255, "Cipher level 255, all\n"},
    };
    for (const Case &c : cases) {
        WriteConfig(c.config);
        CipherLevel = 7;
        testing::internal::CaptureStdout();
        EXPECT_EQ(lantern::ReadCipherLevel(), 0);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed) << c.config;
        EXPECT_EQ(CipherLevel, c.level) << c.config;
    }
}

TEST_F(SettingsTest, ProtocolSwitchesTakeFirstLineAndOnlyTrueOrTRUE) {
    // allowTls11: TLS 1.1 comes back only when the first line says false.
    struct Case {
        const char *config;
        int noTls11, noTls12, allowTls11;
    } cases[] = {
        {"SSLNOTLSv1_1 true\n", 1, 0, 0},
        {"SSLNOTLSv1_1 TRUE\nsslnotlsv1_2 true\n", 1, 1, 0},
        {"SSLNOTLSv1_1 True\nSSLNOTLSv1_2 yes\n", 0, 0, 0},
        {"SSLNOTLSv1_2 false\nSSLNOTLSv1_2 true\n", 0, 0, 0},
        {"SSLNOTLSv1_1 TRUE\nSSLNOTLSv1_1 false\n", 1, 0, 0},
        {"SSLNOTLSv1_1 false\n", 0, 0, 1},
        {"SSLNOTLSv1_1 FALSE\nSSLNOTLSv1_1 true\n", 0, 0, 1},
        {"SSLNOTLSv1_1 False\n", 0, 0, 0},
        {"", 0, 0, 0},
    };
    for (const Case &c : cases) {
        WriteConfig(c.config);
        SSLNOTLSv1_1 = SSLNOTLSv1_2 = lantern::SSLAllowTLSv1_1 = 5;
        EXPECT_EQ(lantern::SetSSLProtocolVersions(), 0);
        EXPECT_EQ(SSLNOTLSv1_1, c.noTls11) << c.config;
        EXPECT_EQ(SSLNOTLSv1_2, c.noTls12) << c.config;
        EXPECT_EQ(lantern::SSLAllowTLSv1_1, c.allowTls11) << c.config;
    }
}

TEST_F(SettingsTest, OnOffSettingsClearOnlyForFalseDisableOffFirstLineWins) {
    struct Case {
        const char *config;
        int httpOnly, resolveOwners;
    } cases[] = {
        {"", 1, 1},
        {"HttpOnly OFF\nInventoryResolveNonYarlOwnerName Disable\n", 0, 0},
        {"HttpOnly false\nInventoryResolveNonYarlOwnerName off\n", 0, 0},
        {"HttpOnly no\nInventoryResolveNonYarlOwnerName 0\n", 1, 1},
        {"HttpOnly on\nHttpOnly off\n", 1, 1},
        {"httponly disable\nHttpOnly on\n", 0, 1},
    };
    for (const Case &c : cases) {
        WriteConfig(c.config);
        HttpOnlyEnabledFlag = InventoryResolveNonYarlOwnerNameFlag = 0;
        lantern::SetHttpOnlyFlagValue();
        testing::internal::CaptureStdout();
        InitInventoryResolveNonYarlOwnerNameValue();
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(HttpOnlyFlag(), c.httpOnly) << c.config;
        EXPECT_EQ(InventoryResolveNonYarlOwnerName(), c.resolveOwners) << c.config;
    }
}

TEST_F(SettingsTest, DaemonDebugFlagsSetTheNamedFlagsAndHealthMask) {
    struct Flag {
        const char *name;
        int *flag;
    };
    const Flag flags[] = {
        {"DebugDaemonFlag", &DebugDaemonFlag},
        {"lanterndDebug", &lanterndDebug},
        {"mail", &mailDBGFlag},
        {"listen", &listenDBGFlag},
        {"pam", &PAMFlag},
        {"request", &ReqDbgFlag},
        {"method", &MethodDebug},
        {"worker", &WorkerDebug},
        {"post", &PostDebug},
        {"put", &PutDebug},
        {"reply", &ReplyDebug},
    };
    const std::set<std::string> kAll = {
        "DebugDaemonFlag", "lanterndDebug", "mail", "listen", "pam",  "request",
        "method",          "worker",        "post", "put",    "reply"};
    struct Case {
        const char *config;
        std::set<std::string> set;
        int mask;
    } cases[] = {
        {"", {}, 0},
        {"DaemonDebugFlags nothing known\n", {}, 0},
        {"DaemonDebugFlags all\n", kAll, 0},
        {"DaemonDebugFlags all hcpu hlthoff\n", kAll, 0xFFFF},
        {"DaemonDebugFlags mail,pam\n", {"DebugDaemonFlag", "lanterndDebug", "mail", "pam"}, 0},
        {"DaemonDebugFlags request reply\n",
         {"DebugDaemonFlag", "lanterndDebug", "request", "reply"},
         0},
        {"DaemonDebugFlags listen method worker post put\n",
         {"DebugDaemonFlag", "lanterndDebug", "listen", "method", "worker", "post", "put"},
         0},
        {"DaemonDebugFlags hcpu hmem hswap hproc hlan hvm hservices\n",
         {"DebugDaemonFlag", "lanterndDebug"},
         0x7F},
        {"DaemonDebugFlags hswap\n", {"DebugDaemonFlag", "lanterndDebug"}, 0x4},
        {"DaemonDebugFlags hcpu+hlthoff\n", {"DebugDaemonFlag", "lanterndDebug"}, 0xFFFF},
        {"DaemonDebugFlags pam\nDaemonDebugFlags mail\n",
         {"DebugDaemonFlag", "lanterndDebug", "pam"},
         0},
    };
    for (const Case &c : cases) {
        lantern::ResetSettingsForTests();
        WriteConfig(c.config);
        testing::internal::CaptureStdout();
        lantern::InitDebugDaemonFlag();
        testing::internal::GetCapturedStdout();
        for (const Flag &f : flags)
            EXPECT_EQ(*f.flag, c.set.count(f.name) ? 1 : 0) << c.config << " flag " << f.name;
        EXPECT_EQ(GetDbgSFCB(), c.mask) << c.config;
    }
}

// ---- Legacy-certificate side file -------------------------------------------

TEST_F(SettingsTest, SideFileFirstLineDecidesAllowance) {
    const std::string side(lantern::kSSLv2SideFile);
    struct Case {
        bool exists;
        const char *content;
        int before, allow;
    } cases[] = {
        {false, nullptr, 0, 1},  // created with "FALSE" but this run keeps the default
        {true, "xyz FALSE\n", 1, 0},
        {true, "abcTRUEdef\n", 0, 1},
        {true, "\n", 0, 1},
        {true, "false", 1, 0},
        {true, "FalseTrue\n", 1, 0},
        {true, "nothing here\nFALSE\n", 0, 1},  // only the first line counts
        {true, "", 1, 1},                       // an empty file leaves the default
    };
    WriteConfig("cipher HIGH\nSSLNOTLSv1_2 TRUE\n");
    for (const Case &c : cases) {
        if (c.exists)
            WriteSandboxFile(side, c.content, 0644);
        else
            RemoveSandboxFile(side);
        allowSSLV2Certs = c.before;
        testing::internal::CaptureStdout();
        EXPECT_EQ(lantern::SetSSLVersionAllowanceParameters(), 0);
        testing::internal::GetCapturedStdout();
        const std::string shown = c.exists ? c.content : "(absent)";
        EXPECT_EQ(allowSSLV2Certs, c.allow) << shown;
        EXPECT_EQ(ReadSandboxFile(side), c.exists ? c.content : "FALSE") << shown;
        EXPECT_EQ(SandboxFileMode(side), 0600) << shown;
        // The cipher level and protocol switches are read on the way.
        EXPECT_EQ(CipherLevel, 2);
        EXPECT_EQ(SSLNOTLSv1_2, 1);
    }
    RemoveSandboxFile(side);
}

// ---- PAM service file ----------------------------------------------------------

const char kWarnAuth[] = "auth     sufficient     pam_kor.so      use_first_pass\n";
const char kTrailingAuth[] = "auth     sufficient      pam_kor.so      use_first_pass";

TEST_F(SettingsTest, PamServiceFileGetsDirectoryModuleAfterEachWarnLine) {
    const std::string service(lantern::kPamService), tmp = service + ".tmp", old = service + ".old";
    const std::string plain =
        "#%PAM-1.0\n"
        "# auth sufficient pam_kor.so\n"
        "auth     required       pam_warn.so\n"
        "auth     required       pam_unix.so\n"
        "account  required       pam_warn.so\n"
        "password required       pam_warn.so\n"
        "session  required       pam_warn.so\n"
        "session  required       pam_unix.so\n";
    const std::string plainRewritten = std::string() +
                                       "#%PAM-1.0\n"
                                       "# auth sufficient pam_kor.so\n"
                                       "auth     required       pam_warn.so\n" +
                                       kWarnAuth +
                                       "auth     required       pam_unix.so\n"
                                       "account  required       pam_warn.so\n"
                                       "account  sufficient     pam_kor.so\n"
                                       "password required       pam_warn.so\n"
                                       "password sufficient     pam_kor.so\n"
                                       "session  required       pam_warn.so\n"
                                       "session  optional       pam_kor.so\n"
                                       "session  required       pam_unix.so\n";
    const std::string active = "auth sufficient pam_kor.so\nauth required pam_warn.so\n";
    const std::string lastAuth = "account required pam_unix.so\nauth required pam_warn.so";
    const std::string lastAuthRewritten = std::string() +
                                          "account required pam_unix.so\n"
                                          "auth required pam_warn.so\n" +
                                          kWarnAuth + kTrailingAuth;

    struct Case {
        const char *name;
        std::string config;
        const std::string *original;  // null: no service file
        const std::string *result;    // null: left as it was
        int rc;
        int supervisorOnly;
        int mode;
    } cases[] = {
        {"commented pam_kor.so only", "", &plain, &plainRewritten, 0, 0, 0600},
        {"active pam_kor.so", "", &active, nullptr, 0, 0, 0600},
        {"noyarl", "noyarl\nsupervisoronly\n", &plain, nullptr, 0, 1, 0644},
        {"supervisoronly", "SupervisorOnly yes\n", &plain, &plainRewritten, 0, 1, 0600},
        {"last auth warn line without line end", "", &lastAuth, &lastAuthRewritten, 0, 0, 0600},
        {"no service file", "", nullptr, nullptr, ENOENT, 0, -1},
    };
    for (const Case &c : cases) {
        WriteConfig(c.config);
        RemoveSandboxFile(service);
        RemoveSandboxFile(tmp);
        WriteSandboxFile(old, "stale\n");
        if (c.original) WriteSandboxFile(service, *c.original, 0644);
        SupervisorOnlyFlag = c.supervisorOnly ? 0 : 1;

        EXPECT_EQ(lantern::CheckAndSetupPAMConfigFile(), c.rc) << c.name;
        EXPECT_EQ(SupervisorOnlyFlag, c.supervisorOnly) << c.name;
        EXPECT_EQ(SandboxFileMode(service), c.mode) << c.name;
        EXPECT_FALSE(SandboxFileExists(tmp)) << c.name;
        if (!c.original) {
            EXPECT_FALSE(SandboxFileExists(service)) << c.name;
            continue;
        }
        EXPECT_EQ(ReadSandboxFile(service), c.result ? *c.result : *c.original) << c.name;
        // A rewrite keeps the previous file as ".old".
        EXPECT_EQ(ReadSandboxFile(old), c.result ? *c.original : "stale\n") << c.name;
    }
    RemoveSandboxFile(service);
    RemoveSandboxFile(old);
}

// ---- Server certificate and key -------------------------------------------------

EVP_PKEY *ReadKey(const std::string &path) {
    FILE *f = fopen(path.c_str(), "r");
    if (!f) return nullptr;
    EVP_PKEY *key = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
    fclose(f);
    return key;
}

X509 *ReadCert(const std::string &path) {
    FILE *f = fopen(path.c_str(), "r");
    if (!f) return nullptr;
    X509 *cert = PEM_read_X509(f, nullptr, nullptr, nullptr);
    fclose(f);
    return cert;
}

std::string LinkTarget(const std::string &abs) {
    char target[PATH_MAX];
    ssize_t n = readlink(SandboxPath(abs).c_str(), target, sizeof target - 1);
    if (n < 0) return {};
    return std::string(target, static_cast<size_t>(n));
}

class CertificateTest : public SettingsTest {
  protected:
    const std::string cert{lantern::kServerCert}, key{lantern::kServerKey},
        systemCert{lantern::kSystemCert}, systemKey{lantern::kSystemKey};
    void Clear() {
        for (const std::string *p : {&cert, &key, &systemCert, &systemKey}) RemoveSandboxFile(*p);
    }
    void SetUp() override {
        SettingsTest::SetUp();
        Clear();
    }
    void TearDown() override {
        Clear();
        SettingsTest::TearDown();
    }
};

TEST_F(CertificateTest, ExistingPairIsKeptOtherwiseSystemPairIsLinked) {
    struct Case {
        const char *name;
        bool ownCert, ownKey, systemPair;
        bool linked;
    } cases[] = {
        {"own pair present", true, true, true, false},
        {"system pair only", false, false, true, true},
        {"own key missing", true, false, true, true},
    };
    for (const Case &c : cases) {
        Clear();
        if (c.ownCert) WriteSandboxFile(cert, "own cert\n");
        if (c.ownKey) WriteSandboxFile(key, "own key\n", 0400);
        if (c.systemPair) {
            WriteSandboxFile(systemCert, "system cert\n");
            WriteSandboxFile(systemKey, "system key\n", 0400);
        }
        lantern::ConfigureCertParameters();
        if (c.linked) {
            EXPECT_EQ(LinkTarget(cert), SandboxPath(systemCert)) << c.name;
            EXPECT_EQ(LinkTarget(key), SandboxPath(systemKey)) << c.name;
            EXPECT_EQ(ReadSandboxFile(cert), "system cert\n") << c.name;
        } else {
            EXPECT_EQ(ReadSandboxFile(cert), "own cert\n") << c.name;
            EXPECT_EQ(ReadSandboxFile(key), "own key\n") << c.name;
        }
    }
}

TEST_F(CertificateTest, WithoutAnyPairAStrongSelfSignedPairIsGenerated) {
    lantern::ConfigureCertParameters();
    ASSERT_TRUE(SandboxFileExists(cert));
    ASSERT_TRUE(SandboxFileExists(key));
    EXPECT_EQ(SandboxFileMode(key), 0400);
    EXPECT_TRUE(LinkTarget(cert).empty()) << "generated, not linked";

    EVP_PKEY *privateKey = ReadKey(SandboxPath(key));
    X509 *certificate = ReadCert(SandboxPath(cert));
    ASSERT_NE(privateKey, nullptr);
    ASSERT_NE(certificate, nullptr);
    EXPECT_EQ(EVP_PKEY_base_id(privateKey), EVP_PKEY_RSA);
    EXPECT_GE(EVP_PKEY_get_bits(privateKey), 2048);
    EXPECT_EQ(X509_get_signature_nid(certificate), NID_sha256WithRSAEncryption);
    EXPECT_EQ(X509_check_private_key(certificate, privateKey), 1);
    // Self-signed: its own key verifies it, and issuer equals subject.
    EXPECT_EQ(X509_verify(certificate, privateKey), 1);
    EXPECT_EQ(X509_NAME_cmp(X509_get_subject_name(certificate), X509_get_issuer_name(certificate)),
              0);
    char organization[64] = "";
    X509_NAME_get_text_by_NID(X509_get_subject_name(certificate), NID_organizationName,
                              organization, sizeof organization);
    EXPECT_STREQ(organization, "Organization");
    int days = 0, seconds = 0;
    ASSERT_EQ(ASN1_TIME_diff(&days, &seconds, X509_get0_notBefore(certificate),
                             X509_get0_notAfter(certificate)),
              1);
    EXPECT_EQ(days, 1461);
    X509_free(certificate);
    EVP_PKEY_free(privateKey);
}

}  // namespace
