// The TLS listener as an auditor sees it: which versions and suites it takes,
// whose order wins, what its generated certificate names, whether tickets
// resume sessions, and the security headers on plain and TLS pages.
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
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
