// The credential token codec: key material, known answers, round trips and
// tokens that must not decode.
#include "credential_token.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "unit_sandbox.h"

namespace {

using lantern::unit::RemoveSandboxFile;
using lantern::unit::WriteConfig;
using lantern::unit::WriteSandboxFile;

constexpr char kKvsConf[] = "/etc/opt/tarvek/Cindrel/conf/kvs.conf";
constexpr char kDefaultIV[] = "Q7w!r2#Lp9%z4&Km";

// Tree "TREE-NAME" with the padding "abcdefghijklmnop" gives
//   TREE-NAMEabcdefg, and after exchanging 0/15, 2/13, 4/11, 6/9:
//   g R e E c N a M E A b - d E f T
// The expected token was computed independently:
//   printf %s 'zlkadmin:Zelkova-Admin-1' | openssl enc -aes-128-cbc -base64 -A
//     -K $(printf %s 'gReEcNaMEAb-dEfT' | xxd -p) -iv $(printf %s 'Q7w!r2#Lp9%z4&Km' | xxd -p)
constexpr char kAdminText[] = "zlkadmin:Zelkova-Admin-1";
constexpr char kAdminToken[] = "sMq5xwXCmiR5uO1k8JgJM1aJbVJBxbu8rdcnfgSgnv8=";

std::string Encode(const std::string &text) {
    char out[400];
    int n = uuencode(reinterpret_cast<const unsigned char *>(text.data()),
                     static_cast<int>(text.size()), out);
    EXPECT_EQ(n, static_cast<int>(strlen(out)));
    return out;
}

// Decodes into a buffer of exactly the documented size, so that the sanitizer
// build catches any write past it.
std::string Decode(const std::string &token, int *result = nullptr) {
    std::vector<char> out(token.size() + 1, 'X');
    int n = uudecode(token.data(), static_cast<int>(token.size()), out.data());
    if (result) *result = n;
    EXPECT_EQ(n, static_cast<int>(strlen(out.data())));
    return std::string(out.data(), strlen(out.data()));
}

std::string Base64(const std::vector<unsigned char> &bytes) {
    std::string out(bytes.size() / 3 * 4 + 8, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(out.data()), bytes.data(),
                            static_cast<int>(bytes.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

std::vector<unsigned char> CipherOf(const std::string &token) {
    std::vector<unsigned char> out(token.size());
    int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char *>(token.data()),
                            static_cast<int>(token.size()));
    out.resize(
        static_cast<size_t>(n - static_cast<int>(std::count(token.begin(), token.end(), '='))));
    return out;
}

class CredentialToken : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(SetCredentialKeyMaterial("TREE-NAME", kDefaultIV, "abcdefghijklmnop"), 0);
    }
};

TEST_F(CredentialToken, KeyMaterialComesFromKvsConfAndSettings) {
    WriteSandboxFile(kKvsConf,
                     "# directory settings\n"
                     "t9v.base.context=o=zelkova\n"
                     "t9v.base.tree-name=TREE-NAME\r\n"
                     "t9v.base.tree-name=SECOND\n");
    WriteConfig("CredentialPadding abcdefghijklmnop\n");
    ASSERT_EQ(PrepForAuthentication(), 0);
    EXPECT_EQ(Encode(kAdminText), kAdminToken);

    // A setting that is not exactly 16 characters is refused; the default stays.
    WriteConfig("CredentialPadding abcdefghijklmnop\nCredentialIV too-short\n");
    ASSERT_EQ(PrepForAuthentication(), 0);
    EXPECT_EQ(Encode(kAdminText), kAdminToken);

    // A different padding constant is a different key.
    WriteConfig("CredentialPadding ponmlkjihgfedcba\n");
    ASSERT_EQ(PrepForAuthentication(), 0);
    EXPECT_NE(Encode(kAdminText), kAdminToken);
    EXPECT_EQ(Decode(kAdminToken), "");
    WriteConfig("");
}

TEST_F(CredentialToken, TreeNameFailures) {
    const struct {
        const char *name;
        std::string content;  // empty: no file
    } cases[] = {
        {"missing file", ""},
        {"no tree-name line", "t9v.base.context=o=zelkova\n"},
        {"no equals sign", "t9v.base.tree-name TREE\n"},
        // Only the first 63 characters of the line count.
        {"equals sign past 63 characters", "t9v.base.tree-name" + std::string(45, ' ') + "=TREE\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.content.empty())
            WriteSandboxFile(kKvsConf, c.content);
        else
            RemoveSandboxFile(kKvsConf);
        EXPECT_NE(GetTreeName(), 0);
        EXPECT_NE(PrepForAuthentication(), 0);
    }
}

TEST_F(CredentialToken, KnownAnswers) {
    const struct {
        const char *tree, *iv, *padding, *text, *token;
    } cases[] = {
        {"TREE-NAME", kDefaultIV, "abcdefghijklmnop", kAdminText, kAdminToken},
        // Only the first 16 characters of a long tree name count: key
        // "iicdder-PloruntC" (from "Cindrel-Producti").
        //   printf %s 'root:x' | openssl enc -aes-128-cbc -base64 -A
        //     -K $(printf %s 'iicdder-PloruntC' | xxd -p) -iv $(printf %s 0123456789abcdef | xxd
        //     -p)
        {"Cindrel-Production-Tree", "0123456789abcdef", "abcdefghijklmnop", "root:x",
         "fmlq+U8DXbDPp7CvXgYv8Q=="},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.tree);
        ASSERT_EQ(SetCredentialKeyMaterial(c.tree, c.iv, c.padding), 0);
        EXPECT_EQ(Encode(c.text), c.token);
        EXPECT_EQ(Decode(c.token), c.text);
    }
}

TEST_F(CredentialToken, RoundTripsUpTo255Bytes) {
    for (int length : {1, 15, 16, 17, 100, 255}) {
        std::string text;
        for (int i = 0; i < length; ++i) text += static_cast<char>(1 + i % 255);
        std::string token = Encode(text);
        EXPECT_EQ(token.size(), static_cast<size_t>((length / 16 + 1) * 16 + 2) / 3 * 4) << length;
        EXPECT_EQ(token.find('\n'), std::string::npos);
        EXPECT_EQ(Decode(token), text) << length;
        EXPECT_EQ(Decode(" \t " + token), text) << "leading blanks are skipped";
    }
    char out[400] = "stale";
    std::string tooLong(256, 'a');
    EXPECT_EQ(uuencode(reinterpret_cast<const unsigned char *>(tooLong.data()), 256, out), 0);
    EXPECT_STREQ(out, "");
}

TEST_F(CredentialToken, TokensNotMadeHereDoNotDecode) {
    const std::string token = Encode(kAdminText);
    const struct {
        const char *name;
        std::string token;
    } cases[] = {
        {"empty", ""},
        {"plain base64 of user:password", "dXNlcjpwYXNzd29yZA=="},
        {"plain base64 of 32 bytes", "YWRtaW5pc3RyYXRvcjpQYXNzd29yZC0xMjM0NTY3ODk="},
        {"garbage", "!!!!****~~~~\x01\x02\x7f\xff####"},
        {"over-long: two tokens in one", token.substr(0, token.size() - 1) + std::string(400, 'A')},
        {"over-long: 4 KiB", std::string(4096, 'Q')},
        {"only blanks", "   \t  "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        int n = -1;
        EXPECT_EQ(Decode(c.token, &n), "");
        EXPECT_EQ(n, 0);
    }
    // Every truncation that loses cipher text.
    for (size_t keep = 0; keep + 1 < token.size(); ++keep) {
        int n = -1;
        EXPECT_EQ(Decode(token.substr(0, keep), &n), "") << keep;
        EXPECT_EQ(n, 0);
    }
}

TEST_F(CredentialToken, BitFlips) {
    // In a one-block token every flip garbles the padding.
    for (const char *text : {"root:x", "zlkuser:pw"}) {
        const std::vector<unsigned char> cipher = CipherOf(Encode(text));
        ASSERT_EQ(cipher.size(), 16u);
        for (size_t bit = 0; bit < cipher.size() * 8; ++bit) {
            std::vector<unsigned char> flipped = cipher;
            flipped[bit / 8] ^= static_cast<unsigned char>(1u << (bit % 8));
            EXPECT_EQ(Decode(Base64(flipped)), "") << text << " bit " << bit;
        }
    }
    // Without an authenticator a flip in an earlier block can still decrypt;
    // it never gives back the original text (the login then fails in PAM).
    const std::vector<unsigned char> cipher = CipherOf(Encode(kAdminText));
    for (size_t bit = 0; bit < cipher.size() * 8; ++bit) {
        std::vector<unsigned char> flipped = cipher;
        flipped[bit / 8] ^= static_cast<unsigned char>(1u << (bit % 8));
        std::string text = Decode(Base64(flipped));
        EXPECT_NE(text, kAdminText) << bit;
        if (bit >= 64) {
            EXPECT_EQ(text, "") << "flip reaching the padding, bit " << bit;
        }
    }
}

TEST(CredentialTokenDn, ConvertToDotFormat) {
    const struct {
        const char *prefix, *dn, *expected;
    } cases[] = {
        {"", "cn=admin,o=org", ".admin.org"},
        {"", "uid=zlkadmin,ou=users,o=zelkova", ".zlkadmin.users.zelkova"},
        {"tree:", "cn=a", "tree:.a"},
        {"", "cn=Smith\\, John,o=org", ".Smith\\, John.org"},
        {"", "noequals,o=org", ".noequals.org"},
        {"", "", ""},
    };
    for (const auto &c : cases) {
        char out[128];
        snprintf(out, sizeof out, "%s", c.prefix);
        EXPECT_EQ(ConvertToDotFormat(c.dn, out), 0);
        EXPECT_STREQ(out, c.expected) << c.dn;
    }
}

}  // namespace
