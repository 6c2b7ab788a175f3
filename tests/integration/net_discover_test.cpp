// Network discovery inside the real daemon with the real nmap, over loopback:
// three consoles' ports (8008 and 8009) on addresses of a /24 of 127/8 chosen
// at run time, named by a dnsmasq of the test's own. A wrapper first on the
// daemon's PATH records each nmap argument vector and points nmap at that
// dnsmasq, so that reverse lookups answer at once.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>

#include "console_logins.h"
#include "health_network.h"
#include "http_client.h"
#include "peers.h"
#include "sandbox.h"
#include "slapd_fixture.h"

namespace lantern::test {
namespace {

const char *const kAgents[] = {"agent-a.zlktest", "agent-b.zlktest", "agent-c.zlktest"};

bool CanBind(const std::string &address, int port, int type) {
    const int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
    const bool ok = bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0;
    close(fd);
    return ok;
}

size_t Count(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

class NetDiscover : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        skip_ = ConsoleLoginsUnavailable();
        if (!skip_.empty()) return;
        if (access("/usr/bin/nmap", X_OK) != 0 || access("/usr/sbin/dnsmasq", X_OK) != 0) {
            skip_ = "nmap or dnsmasq is not installed";
            return;
        }
        // A /24 of 127/8 whose consoles' ports and DNS port are free.
        std::mt19937 random(std::random_device{}());
        for (int attempt = 0; attempt < 20 && net_.empty(); ++attempt) {
            const std::string net = "127." + std::to_string(100 + random() % 150) + "." +
                                    std::to_string(1 + random() % 250) + ".";
            bool free = CanBind(net + "53", 53, SOCK_DGRAM);
            for (int host = 11; host <= 13; ++host)
                free = free && CanBind(net + std::to_string(host), 8008, SOCK_STREAM) &&
                       CanBind(net + std::to_string(host), 8009, SOCK_STREAM);
            if (free) net_ = net;
        }
        if (net_.empty()) {
            skip_ = "no free loopback network for the consoles";
            return;
        }
        std::vector<std::string> dns = {"/usr/sbin/dnsmasq", "--keep-in-foreground",
                                        "--conf-file=/dev/null", "--no-resolv", "--no-hosts",
                                        "--bind-interfaces", "--listen-address=" + net_ + "53",
                                        "--port=53", "--pid-file=", "--log-facility=-",
                                        // Names it does not hold get NXDOMAIN at once.
                                        "--local=/zlktest/", "--local=/" + ReverseZone(net_) + "/"};
        for (int i = 0; i < 3; ++i)
            dns.push_back("--host-record=" + std::string(kAgents[i]) + "," + net_ +
                          std::to_string(11 + i));
        dnsmasq_ = new PeerProcess;
        ASSERT_TRUE(dnsmasq_->start(dns, false));
        bool answering = false;
        for (int i = 0; i < 150 && !answering; ++i) answering = DnsAnswers(net_ + "53", kAgents[0]);
        ASSERT_TRUE(answering) << "dnsmasq on " << net_ << "53 does not answer";

        slapd_ = new SlapdFixture;
        if (!slapd_->ok()) {
            skip_ = "slapd: " + slapd_->error();
            return;
        }
        box_ = new Sandbox;
        const std::string load = box_->installConsole();
        if (load.empty()) {
            skip_ = "the console module is not built";
            return;
        }
        PrepareConsoleLogins(*box_, *slapd_);
        box_->writeFile("/bin/nmap", "#!/bin/sh\necho \"$*\" >> " + box_->path("/nmap.args") +
                                         "\nexec /usr/bin/nmap --dns-servers " + net_ +
                                         "53 \"$@\"\n");
        chmod(box_->path("/bin/nmap").c_str(), 0755);
        std::string consoles;
        for (int host = 11; host <= 13; ++host) {
            const std::string address = net_ + std::to_string(host);
            consoles += "addr " + address + ":8008\naddr " + address +
                        ":8009 keyfile=/etc/opt/tarvek/lanternd/server.key"
                        " certfile=/etc/opt/tarvek/lanternd/server.pem\n";
        }
        const char *path = getenv("PATH");
        const std::string oldPath = path ? path : "";
        setenv("PATH", (box_->path("/bin") + ":" + oldPath).c_str(), 1);
        plain_ = FreePort();
        tls_ = FreePort();
        StartDaemon(*box_, plain_, tls_, consoles + load);
        setenv("PATH", oldPath.c_str(), 1);
        adminCookie_ = Client().LogIn(SlapdFixture::kAdmin, SlapdFixture::kAdminPassword);
        userCookie_ = Client().LogIn(kConsoleUser, kConsoleUserPassword);
        ASSERT_FALSE(adminCookie_.empty());
        ASSERT_FALSE(userCookie_.empty());
    }
    static void TearDownTestSuite() {
        if (box_ && box_->pid() > 0) {
            box_->signal(SIGTERM);
            box_->waitExit();
        }
        delete box_;
        delete slapd_;
        delete dnsmasq_;
        box_ = nullptr;
        slapd_ = nullptr;
        dnsmasq_ = nullptr;
    }
    void SetUp() override {
        if (!skip_.empty()) GTEST_SKIP() << skip_;
    }

    static ConsoleClient Client() { return {tls_}; }
    static Response Scan(const std::string &word, const std::string &body,
                         const std::string &extra = "") {
        return Client().Post("/NetDiscover/" + word, adminCookie_ + extra, body);
    }
    static std::string NmapRuns() {
        return box_->exists("/nmap.args") ? box_->readFile("/nmap.args") : "";
    }

    static inline std::string skip_;
    static inline std::string net_;
    static inline PeerProcess *dnsmasq_ = nullptr;
    static inline SlapdFixture *slapd_ = nullptr;
    static inline Sandbox *box_ = nullptr;
    static inline int plain_ = 0, tls_ = 0;
    static inline std::string adminCookie_, userCookie_;
};

// Nothing reaches nmap from a form or a path that could be read as an option
// or shell text, or a network wider than /16; other sites and plain logins
// get no scan at all.
TEST_F(NetDiscover, HostileInputRunsNothing) {
    const std::string before = NmapRuns();
    const struct {
        const char *word, *body;
        int status;
    } posts[] = {
        {"SCAN_SUBNET", "SUBNET_IP=-oN%2Fx&SUBNET_MASK=", 400},
        {"SCAN_SUBNET", "SUBNET_IP=%3Bid&SUBNET_MASK=", 400},
        {"SCAN_SUBNET", "SUBNET_IP=10.0.0.1%3Bid", 400},
        {"SCAN_SUBNET", "SUBNET_IP=10.0.0.0&SUBNET_MASK=255.0.0.0", 400},
        {"SCAN_SUBNET", "SUBNET_IP=10.0.0.0&SUBNET_MASK=255.255.0.255", 400},
        {"SCAN_SERVICE", "SUBNET_IP=-iL&PORT=80", 400},
        {"SCAN_SERVICE", "SUBNET_IP=10.0.0.1&PORT=0", 400},
        {"SCAN_SERVICE", "SUBNET_IP=10.0.0.1&PORT=1-65535", 400},
        {"SCAN_SERVICE", "SUBNET_IP=10.0.0.1&PORT=%24%28id%29", 400},
    };
    for (const auto &p : posts) {
        const Response r = Scan(p.word, p.body);
        EXPECT_EQ(r.status, p.status) << p.body;
        EXPECT_EQ(r.body.find("<script"), std::string::npos) << r.body;
    }
    EXPECT_EQ(Client().Get("/NetDiscover/PORT_SCAN/-oN%2Fx", adminCookie_).status, 400);
    EXPECT_EQ(Client().Get("/NetDiscover/PORT_SCAN/%3Bid", adminCookie_).status, 400);
    EXPECT_EQ(
        Scan("SCAN_SUBNET", "SUBNET_IP=" + net_ + "0", "Origin: https://elsewhere.example\r\n")
            .status,
        403);
    EXPECT_NE(
        Client().Post("/NetDiscover/SCAN_SUBNET", userCookie_, "SUBNET_IP=" + net_ + "0").status,
        200);
    EXPECT_EQ(NmapRuns(), before);
}

// The mask chooses the network's size; without one a /24 is scanned. Every
// loopback address answers, so the lists count the network.
TEST_F(NetDiscover, SubnetScans) {
    const Response r25 = Scan("SCAN_SUBNET", "SUBNET_IP=" + net_ + "0&SUBNET_MASK=255.255.255.128");
    ASSERT_EQ(r25.status, 200);
    EXPECT_NE(r25.body.find("Scanning for hosts..."), std::string::npos);
    EXPECT_EQ(Count(r25.body, "/NetDiscover/PORT_SCAN/" + net_), 128u) << r25.body;
    EXPECT_EQ(Count(r25.body, "/sys/login/ARCnet16m.png"), 128u);
    for (const char *agent : kAgents) EXPECT_NE(r25.body.find(agent), std::string::npos) << agent;

    const Response r24 = Scan("SCAN_SUBNET", "SUBNET_IP=" + net_ + "200&SUBNET_MASK=");
    ASSERT_EQ(r24.status, 200);
    EXPECT_EQ(Count(r24.body, "/NetDiscover/PORT_SCAN/" + net_), 256u);

    const std::string runs = NmapRuns();
    EXPECT_NE(runs.find("-oX - -sn -- " + net_ + "0/25"), std::string::npos) << runs;
    EXPECT_NE(runs.find("-oX - -sn -- " + net_ + "200/24"), std::string::npos) << runs;
}

// The consoles' TLS port finds the three by name, each with its button; the
// item it adds polls the plain port below.
TEST_F(NetDiscover, ConsoleServiceScan) {
    const Response r = Scan("SCAN_SERVICE", "SUBNET_IP=" + net_ + "1&PORT=8009");
    ASSERT_EQ(r.status, 200);
    EXPECT_NE(r.body.find("function NewItemWindow("), std::string::npos);
    EXPECT_EQ(Count(r.body, "Add ZLK Monitor Item"), 3u) << r.body;
    for (int i = 0; i < 3; ++i) {
        const std::string address = net_ + std::to_string(11 + i);
        EXPECT_NE(r.body.find("NewItemWindow('" + std::string(kAgents[i]) + "', '" + address +
                              "', 'ZLK', '8008')"),
                  std::string::npos)
            << kAgents[i];
        EXPECT_NE(r.body.find("https://" + address + ":8009/"), std::string::npos);
    }
    EXPECT_NE(NmapRuns().find("-oX - -sS -p8009 -- " + net_ + "1/24"), std::string::npos);

    // Any other port offers a plain TCP item.
    const Response other = Scan("SCAN_SERVICE", "SUBNET_IP=" + net_ + "1&PORT=8008");
    ASSERT_EQ(other.status, 200);
    EXPECT_EQ(Count(other.body, "Add Monitor Item"), 3u);
    EXPECT_NE(other.body.find("'TCP_Open', '8008'"), std::string::npos);
}

TEST_F(NetDiscover, HostPortScan) {
    const std::string address = net_ + "12";
    const Response r = Client().Get("/NetDiscover/PORT_SCAN/" + address, adminCookie_);
    ASSERT_EQ(r.status, 200);
    EXPECT_NE(r.body.find("Scanning ports on " + address), std::string::npos);
    EXPECT_NE(r.body.find(kAgents[1]), std::string::npos);
    EXPECT_NE(r.body.find("8008/tcp open"), std::string::npos) << r.body;
    EXPECT_NE(r.body.find("8009/tcp open"), std::string::npos);
    EXPECT_NE(r.body.find("Add Zelkova monitor item."), std::string::npos);
    EXPECT_NE(r.body.find("'" + address + "', 'PING', ''"), std::string::npos);
    EXPECT_NE(NmapRuns().find("-oX - -sS -O -- " + address), std::string::npos);
}

TEST_F(NetDiscover, FormAndHelp) {
    const Response form = Client().Get("/NetDiscover", adminCookie_);
    ASSERT_EQ(form.status, 200);
    for (const char *text : {"Network Scan Parameters", "SUBNET_IP", "SUBNET_MASK",
                             "Select a Network Discovery Method", "Scan for Zelkova Servers"})
        EXPECT_NE(form.body.find(text), std::string::npos) << text;
    for (const char *help : {"MainHelp", "HostScanHelp", "ServiceScanHelp", "HostPortScanHelp"})
        EXPECT_EQ(Client().Get(std::string("/NetDiscover/") + help, adminCookie_).status, 200)
            << help;
}

}  // namespace
}  // namespace lantern::test
