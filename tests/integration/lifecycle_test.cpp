// The real lanternd in a sandbox prefix: binding, TLS, pid file, single
// instance and shutdown.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "sandbox.h"

namespace lantern::test {
namespace {

std::string AddrLine(int port) {
    return "addr 127.0.0.1:" + std::to_string(port) + "\n";
}

std::string TlsAddrLine(int port) {
    return "addr 127.0.0.1:" + std::to_string(port) +
           " keyfile=/etc/opt/tarvek/lanternd/server.key"
           " certfile=/etc/opt/tarvek/lanternd/server.pem\n";
}

struct TlsPeer {
    bool handshake = false;
    int keyBits = 0;
    int signatureNid = 0;
};

TlsPeer HandshakeWith(int port) {
    TlsPeer peer;
    int fd = ConnectLoopback(port);
    if (fd < 0) return peer;
    SSL_CTX *ctx = SSL_CTX_new(TLS_client_method());
    SSL *ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    if (SSL_connect(ssl) == 1) {
        peer.handshake = true;
        if (X509 *cert = SSL_get1_peer_certificate(ssl)) {
            peer.keyBits = EVP_PKEY_get_bits(X509_get0_pubkey(cert));
            peer.signatureNid = X509_get_signature_nid(cert);
            X509_free(cert);
        }
        SSL_shutdown(ssl);
    }
    SSL_free(ssl);
    SSL_CTX_free(ctx);
    close(fd);
    ERR_clear_error();
    return peer;
}

bool Contains(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

TEST(Lifecycle, ServesConfiguredPortsWithGeneratedCertificateAndStopsCleanly) {
    Sandbox box;
    const int plain = FreePort(), secure = FreePort();
    box.writeConfig(AddrLine(plain) + TlsAddrLine(secure));
    const pid_t pid = box.start();
    ASSERT_TRUE(box.waitForPidFile()) << box.output() << box.errors();

    EXPECT_EQ(box.readFile("/var/run/lanternd.pid"), std::to_string(pid) + "\n");
    int fd = ConnectLoopback(plain);
    EXPECT_GE(fd, 0);
    if (fd >= 0) close(fd);

    TlsPeer peer = HandshakeWith(secure);
    EXPECT_TRUE(peer.handshake);
    EXPECT_GE(peer.keyBits, 2048);
    EXPECT_EQ(peer.signatureNid, NID_sha256WithRSAEncryption);
    EXPECT_TRUE(box.exists("/etc/opt/tarvek/lanternd/server.key"));
    EXPECT_TRUE(box.exists("/etc/opt/tarvek/lanternd/server.pem"));
    // Files the daemon and its modules create with fopen are not writable by everyone.
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    const std::string statusText((std::istreambuf_iterator<char>(status)),
                                 std::istreambuf_iterator<char>());
    EXPECT_TRUE(Contains(statusText, "Umask:\t0022\n")) << statusText;

    box.signal(SIGTERM);
    EXPECT_EQ(box.waitExit(), 1);
    EXPECT_FALSE(box.exists("/var/run/lanternd.pid"));
    EXPECT_TRUE(Contains(box.output(), "Exit routine called for Zelkova."));
}

TEST(Lifecycle, SecondSigtermDuringShutdownChangesNothing) {
    Sandbox box;
    box.writeConfig(AddrLine(FreePort()));
    box.start();
    ASSERT_TRUE(box.waitForPidFile());
    box.signal(SIGTERM);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    box.signal(SIGTERM);
    EXPECT_EQ(box.waitExit(), 1);
    EXPECT_FALSE(box.exists("/var/run/lanternd.pid"));
}

TEST(Lifecycle, RefusesSecondCopy) {
    Sandbox box;
    box.writeConfig(AddrLine(FreePort()));
    box.start();
    ASSERT_TRUE(box.waitForPidFile());
    EXPECT_EQ(box.runToExit({"/debug"}), 1);
    EXPECT_EQ(box.readFile("/second.err"),
              "Can not start. Another copy of lanternd is already running.\n");
    box.signal(SIGTERM);
    EXPECT_EQ(box.waitExit(), 1);
}

TEST(Lifecycle, IgnoresStalePidFilesWithTheirNotice) {
    struct Case {
        std::string pidText;
        std::string notice;
    };
    const Case cases[] = {
        {"999999\n", "(1)"},                       // no such process
        {std::to_string(getpid()) + "\n", "(4)"},  // another program
        {"0x" + std::to_string(1) + "\n", "(4)"},  // base prefixes are read
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pidText);
        Sandbox box;
        box.writeConfig(AddrLine(FreePort()));
        box.writeFile("/var/run/lanternd.pid", c.pidText);
        const pid_t pid = box.start();
        // The old file is only replaced once start-up is complete.
        ASSERT_TRUE(box.waitForPidFile());
        for (int i = 0;
             i < 100 && box.readFile("/var/run/lanternd.pid") != std::to_string(pid) + "\n"; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(box.readFile("/var/run/lanternd.pid"), std::to_string(pid) + "\n");
        EXPECT_EQ(box.errors(),
                  "A previous instance of lanternd was not shutdown cleanly. "
                  "Ignoring old pid file. " +
                      c.notice + "\n");
        box.signal(SIGTERM);
        EXPECT_EQ(box.waitExit(), 1);
    }
}

TEST(Lifecycle, DaemonizesWithoutDebugSwitch) {
    Sandbox box;
    const int plain = FreePort();
    box.writeConfig(AddrLine(plain));
    box.start({"/fileoff"});
    EXPECT_EQ(box.waitExit(), 0);  // the parent returns at once
    ASSERT_TRUE(box.waitForPidFile());
    const int daemonPid = std::stoi(box.readFile("/var/run/lanternd.pid"));
    EXPECT_NE(getsid(daemonPid), getsid(0));
    int fd = ConnectLoopback(plain);
    EXPECT_GE(fd, 0);
    if (fd >= 0) close(fd);
    kill(daemonPid, SIGTERM);
    for (int i = 0; i < 100 && kill(daemonPid, 0) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_NE(kill(daemonPid, 0), 0);
    EXPECT_FALSE(box.exists("/var/run/lanternd.pid"));
}

TEST(Lifecycle, BadAddressLinesFallBackToDefaultPorts) {
    // Without a usable "addr" line the daemon listens on 127.0.0.1:81 and :8008.
    for (int port : {81, 8008}) {
        int probe = ConnectLoopback(port, 1);
        if (probe >= 0) {
            close(probe);
            GTEST_SKIP() << "port " << port << " is in use on this machine";
        }
    }
    Sandbox box;
    box.writeConfig("addr 127.0.0.1\naddr 300.1.1.1:99\n");
    box.start();
    ASSERT_TRUE(box.waitForPidFile()) << box.output();
    EXPECT_TRUE(Contains(box.output(), "Error parsing IP address on line 1 of config file."));
    EXPECT_TRUE(Contains(box.output(), "Error parsing IP address on line 2 of config file."));
    for (int port : {81, 8008}) {
        int fd = ConnectLoopback(port);
        EXPECT_GE(fd, 0) << port;
        if (fd >= 0) close(fd);
    }
    box.signal(SIGTERM);
    EXPECT_EQ(box.waitExit(), 1);
}

TEST(Lifecycle, TakenPortAndUnreadableCertificateCostOnlyTheirListeners) {
    // A port another program holds and a TLS line whose files cannot be read.
    int holder = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr *>(&sa), sizeof sa), 0);
    listen(holder, 1);
    socklen_t len = sizeof sa;
    getsockname(holder, reinterpret_cast<sockaddr *>(&sa), &len);
    const int taken = ntohs(sa.sin_port);

    Sandbox box;
    const int plain = FreePort(), secure = FreePort();
    box.writeConfig(AddrLine(taken) + AddrLine(plain) + "addr 127.0.0.1:" + std::to_string(secure) +
                    " keyfile=/etc/missing.key certfile=/etc/missing.pem\n");
    box.start({"/listen"});
    ASSERT_TRUE(box.waitForPidFile()) << box.output();
    int fd = ConnectLoopback(plain);
    EXPECT_GE(fd, 0);
    if (fd >= 0) close(fd);
    EXPECT_FALSE(HandshakeWith(secure).handshake);
    // The daemon keeps serving its plain port after the TLS listener gave up.
    fd = ConnectLoopback(plain);
    EXPECT_GE(fd, 0);
    if (fd >= 0) close(fd);
    EXPECT_TRUE(Contains(box.output(), "enabling SSL services - SSL Disabled."));
    box.signal(SIGTERM);
    EXPECT_EQ(box.waitExit(), 1);
    close(holder);
}

TEST(Lifecycle, ReportsModulesThatFailToLoadAndGoesOn) {
    Sandbox box;
    const int plain = FreePort();
    box.writeConfig(AddrLine(plain) + "LOAD /opt/tarvek/lib/libmissing.so\n");
    box.start();
    ASSERT_TRUE(box.waitForPidFile());
    EXPECT_TRUE(Contains(box.output(), "dlopen err \""));
    EXPECT_TRUE(Contains(box.output(), "loading " + box.root() + "/opt/tarvek/lib/libmissing.so"));
    box.signal(SIGTERM);
    EXPECT_EQ(box.waitExit(), 1);
}

}  // namespace
}  // namespace lantern::test
