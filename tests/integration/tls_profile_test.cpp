// The TLS listener as an auditor sees it: which versions and suites it takes,
// whose order wins, what its generated certificate names, whether tickets
// resume sessions, and the security headers on plain and TLS pages.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <string>

#include "http_client.h"
#include "sandbox.h"

namespace lantern::test {
namespace {

struct Offer {
    const char *what;
    int minVersion, maxVersion;
    const char *cipherList;  // TLS 1.2 and below; nullptr keeps the library's
};

struct Outcome {
    bool ok = false;
    std::string version, cipher;
    bool resumed = false;
    X509 *peer = nullptr;            // owned
    SSL_SESSION *session = nullptr;  // owned
    ~Outcome() {
        X509_free(peer);
        SSL_SESSION_free(session);
    }
};

// One handshake with what the client offers (security level 0, so that only
// the server can refuse); resumes `resume` when given.
std::unique_ptr<Outcome> Connect(int port, const Offer &offer, SSL_SESSION *resume = nullptr) {
    auto out = std::make_unique<Outcome>();
    int fd = ConnectLoopback(port);
    if (fd < 0) return out;
    timeval tv{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    SSL_CTX *ctx = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_security_level(ctx, 0);
    SSL_CTX_set_min_proto_version(ctx, offer.minVersion);
    SSL_CTX_set_max_proto_version(ctx, offer.maxVersion);
    if (offer.cipherList) SSL_CTX_set_cipher_list(ctx, offer.cipherList);
    SSL *ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    if (resume) SSL_set_session(ssl, resume);
    if (SSL_connect(ssl) == 1) {
        out->ok = true;
        out->version = SSL_get_version(ssl);
        out->cipher = SSL_get_cipher_name(ssl);
        out->resumed = SSL_session_reused(ssl) == 1;
        out->peer = SSL_get1_peer_certificate(ssl);
        out->session = SSL_get1_session(ssl);
        SSL_shutdown(ssl);
    }
    ERR_clear_error();
    SSL_free(ssl);
    SSL_CTX_free(ctx);
    close(fd);
    return out;
}

class TlsProfile : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        box_ = new Sandbox;
        plain_ = FreePort();
        tls_ = FreePort();
        box_->writeConfig("addr 127.0.0.1:" + std::to_string(plain_) + "\n" +
                          "addr 127.0.0.1:" + std::to_string(tls_) +
                          " keyfile=/etc/opt/tarvek/lanternd/server.key"
                          " certfile=/etc/opt/tarvek/lanternd/server.pem\n" +
                          box_->installTestModule());
        box_->start();
        ASSERT_TRUE(box_->waitForPidFile()) << box_->output();
    }
    static void TearDownTestSuite() {
        box_->signal(SIGTERM);
        EXPECT_EQ(box_->waitExit(), 1);
        delete box_;
    }
    static Sandbox *box_;
    static int plain_, tls_;
};
Sandbox *TlsProfile::box_ = nullptr;
int TlsProfile::plain_ = 0;
int TlsProfile::tls_ = 0;

TEST_F(TlsProfile, OnlyTls12And13WithForwardSecretAeadSuites) {
    const Offer refused[] = {
        {"TLS 1.1", TLS1_1_VERSION, TLS1_1_VERSION, "ALL:@SECLEVEL=0"},
        {"TLS 1.0", TLS1_VERSION, TLS1_VERSION, "ALL:@SECLEVEL=0"},
        {"CBC suites", TLS1_2_VERSION, TLS1_2_VERSION,
         "ECDHE-RSA-AES128-SHA256:ECDHE-RSA-AES256-SHA384:ECDHE-RSA-AES128-SHA"},
        {"RSA key exchange", TLS1_2_VERSION, TLS1_2_VERSION, "AES128-GCM-SHA256:AES256-GCM-SHA384"},
        {"finite-field DH", TLS1_2_VERSION, TLS1_2_VERSION, "DHE-RSA-AES128-GCM-SHA256"},
    };
    for (const Offer &o : refused) EXPECT_FALSE(Connect(tls_, o)->ok) << o.what;

    auto tls13 = Connect(tls_, {"TLS 1.3", TLS1_3_VERSION, TLS1_3_VERSION, nullptr});
    ASSERT_TRUE(tls13->ok);
    EXPECT_EQ(tls13->version, "TLSv1.3");
    // The client prefers AES-256 and ChaCha20; the server's order picks AES-128.
    auto tls12 = Connect(tls_, {"TLS 1.2", TLS1_2_VERSION, TLS1_2_VERSION,
                                "ECDHE-RSA-CHACHA20-POLY1305:ECDHE-RSA-AES256-GCM-SHA384:"
                                "ECDHE-RSA-AES128-GCM-SHA256"});
    ASSERT_TRUE(tls12->ok);
    EXPECT_EQ(tls12->version, "TLSv1.2");
    EXPECT_EQ(tls12->cipher, "ECDHE-RSA-AES128-GCM-SHA256");
}

TEST_F(TlsProfile, GeneratedCertificateNamesTheHostAndLoopback) {
    auto c = Connect(tls_, {"TLS 1.3", TLS1_3_VERSION, TLS1_3_VERSION, nullptr});
    ASSERT_TRUE(c->ok);
    ASSERT_NE(c->peer, nullptr);
    char host[256] = {};
    ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
    EXPECT_EQ(X509_check_host(c->peer, host, 0, 0, nullptr), 1) << host;
    EXPECT_EQ(X509_check_host(c->peer, "localhost", 0, 0, nullptr), 1);
    EXPECT_EQ(X509_check_ip_asc(c->peer, "127.0.0.1", 0), 1);
    EXPECT_NE(X509_check_host(c->peer, "elsewhere.invalid", 0, 0, nullptr), 1);
    EXPECT_EQ(X509_check_ca(c->peer), 0) << "a server certificate, not a CA";
    EVP_PKEY *key = X509_get0_pubkey(c->peer);
    ASSERT_NE(key, nullptr);
    EXPECT_GE(EVP_PKEY_get_bits(key), 2048);
}

TEST_F(TlsProfile, SessionTicketsResumeSessions) {
    const Offer tls12{"TLS 1.2", TLS1_2_VERSION, TLS1_2_VERSION, nullptr};
    auto first = Connect(tls_, tls12);
    ASSERT_TRUE(first->ok);
    ASSERT_NE(first->session, nullptr);
    EXPECT_EQ(SSL_SESSION_has_ticket(first->session), 1);
    EXPECT_FALSE(first->resumed);
    auto second = Connect(tls_, tls12, first->session);
    ASSERT_TRUE(second->ok);
    EXPECT_TRUE(second->resumed);
}

TEST_F(TlsProfile, SecurityHeadersOnEveryPageAndHstsOnlyOverTls) {
    for (bool tls : {false, true}) {
        RawClient c(tls ? tls_ : plain_, tls);
        ASSERT_TRUE(c.connected());
        ASSERT_TRUE(c.send("GET /hello HTTP/1.1\r\nHost: t\r\n\r\n"));
        Response r = c.readResponse();
        ASSERT_EQ(r.status, 200) << r.raw;
        EXPECT_EQ(r.headers["x-content-type-options"], "nosniff");
        EXPECT_EQ(r.headers["referrer-policy"], "same-origin");
        EXPECT_EQ(r.headers["x-frame-options"], "sameorigin");
        if (tls)
            EXPECT_EQ(r.headers["strict-transport-security"], "max-age=31536000");
        else
            EXPECT_EQ(r.headers.count("strict-transport-security"), 0u);
    }
}

// An auditor's tool over the TLS port: nothing of medium severity or above,
// except what only a certificate authority can settle for a self-made
// certificate (trust chain, revocation URIs) and the four years its generated
// certificate lasts by default. About a minute and a half; the sanitizer
// build skips it (the TLS profile does not change there).
TEST_F(TlsProfile, AuditToolFindsNothingMediumOrAboveButTheSelfMadeCertificate) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the TLS audit runs in the normal build";
#endif
    if (access("/usr/bin/testssl", X_OK) != 0) GTEST_SKIP() << "needs testssl.sh";
    const std::string csv = box_->path("/testssl.csv");
    const std::string target = "127.0.0.1:" + std::to_string(tls_);
    const pid_t child = fork();
    if (child == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        execl("/usr/bin/testssl", "testssl", "--quiet", "--color", "0", "--warnings", "batch", "-p",
              "-f", "-S", "-h", "-U", "--csvfile", csv.c_str(), target.c_str(),
              static_cast<char *>(nullptr));
        _exit(127);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    std::ifstream in(csv);
    const std::regex row("^\"([^\"]*)\",\"[^\"]*\",\"[^\"]*\",\"([^\"]*)\",\"([^\"]*)\"");
    const std::set<std::string> accepted = {"cert_chain_of_trust", "cert_revocation",
                                            "cert_validityPeriod"};
    const std::set<std::string> serious = {"MEDIUM", "HIGH", "CRITICAL"};
    int rows = 0;
    std::smatch m;
    for (std::string line; std::getline(in, line);) {
        if (!std::regex_search(line, m, row)) continue;
        ++rows;
        if (serious.count(m[2]) && !accepted.count(m[1]))
            ADD_FAILURE() << m[2] << " " << m[1] << ": " << m[3];
    }
    EXPECT_GT(rows, 40) << "the audit did not run through (exit status " << status << ")";
}

// The TLS 1.1 switch: an explicit "SSLNOTLSv1_1 false" lets TLS 1.1 back in.
TEST(TlsLegacySwitch, Tls11OnlyWhenTheConfigurationAsksForIt) {
    Sandbox box;
    const int port = FreePort();
    box.writeConfig("addr 127.0.0.1:" + std::to_string(port) +
                    " keyfile=/etc/opt/tarvek/lanternd/server.key"
                    " certfile=/etc/opt/tarvek/lanternd/server.pem\n"
                    "SSLNOTLSv1_1 false\n" +
                    box.installTestModule());
    box.start();
    ASSERT_TRUE(box.waitForPidFile()) << box.output();
    auto legacy = Connect(port, {"TLS 1.1", TLS1_1_VERSION, TLS1_1_VERSION, "ALL:@SECLEVEL=0"});
    EXPECT_TRUE(legacy->ok);
    EXPECT_EQ(legacy->version, "TLSv1.1");
    EXPECT_FALSE(Connect(port, {"TLS 1.0", TLS1_VERSION, TLS1_VERSION, "ALL:@SECLEVEL=0"})->ok);
    box.signal(SIGTERM);
    EXPECT_EQ(box.waitExit(), 1);
}

}  // namespace
}  // namespace lantern::test
