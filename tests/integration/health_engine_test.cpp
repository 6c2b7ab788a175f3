// The health engine inside the real daemon: items registered by same-site
// POSTs, checked by the engine's threads (on a fast time scale) or by the test
// hook, listed with their texts escaped, reset, clicked; another console's
// traffic light and credentials over its plain and TLS ports; pages for
// administrators only; the threads gone after the module's teardown.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "console_logins.h"
#include "health_items.h"
#include "http_client.h"
#include "peers.h"
#include "sandbox.h"
#include "slapd_fixture.h"

namespace lantern::test {
namespace {

namespace fs = std::filesystem;

constexpr char kUser[] = "zlktest";
constexpr char kPassword[] = "Zelkova-Test-1";
constexpr char kTypes[] = "/opt/tarvek/zlk/ZLKGroupHealthInfo";

// A free port whose successor is free too: a console's TLS port is its plain
// port plus one.
int FreePortPair() {
    for (int attempt = 0; attempt < 50; ++attempt) {
        const int port = FreePort();
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sa.sin_port = htons(static_cast<uint16_t>(port + 1));
        const bool free = bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0;
        close(fd);
        if (free && port < 65535) return port;
    }
    return 0;
}

std::string Definition(const std::string &type, const std::string &display,
                       const std::string &command, const std::string &results) {
    return "<ZLK_Health_Item_Definition><Type_Name>" + type + "</Type_Name><Display_Name>" +
           display + "</Display_Name><Platform>Linux</Platform><Health_Test><Command_Line>" +
           command + "</Command_Line>" + results + "</Health_Test></ZLK_Health_Item_Definition>\n";
}

class HealthEnginePages : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        skip_ = ConsoleLoginsUnavailable();
        if (!skip_.empty()) return;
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
        box_->writeFile("/he/code", "0");
        box_->writeFile(
            kTypes,
            Definition("CODE", "Code <b>items</b>",
                       "exit \"$(cat " + box_->path("/he/code") + ")\"",
                       "<Result><Value>0</Value><Return_Value>HEALTH_STATUS_UP</Return_Value>"
                       "<Click_Command>echo \"<i>up  and %ITEM_ADDR\"</Click_Command>"
                       "</Result><Result><!Value>0</!Value>"
                       "<Return_Value>HEALTH_STATUS_DOWN</Return_Value></Result>"));
        // A wrapper first on the daemon's PATH records each run of the real
        // user file tool.
        box_->writeFile("/etc/nagios/.keep", "");
        box_->writeFile("/bin/htpasswd2", "#!/bin/sh\necho \"$*\" >> " +
                                              box_->path("/he/htpasswd.args") +
                                              "\nexec /usr/bin/htpasswd \"$@\"\n");
        chmod(box_->path("/bin/htpasswd2").c_str(), 0755);
        const char *path = getenv("PATH");
        const std::string oldPath = path ? path : "";
        setenv("PATH", (box_->path("/bin") + ":" + oldPath).c_str(), 1);
        plain_ = FreePortPair();
        ASSERT_NE(plain_, 0);
        // Checks every second instead of every 10 s; items unasked for 18 s go.
        StartDaemon(*box_, plain_, plain_ + 1, "HealthTimeScale 10\n" + load);
        setenv("PATH", oldPath.c_str(), 1);
        userCookie_ = LogIn(kUser, kPassword);
        adminCookie_ = LogIn(SlapdFixture::kAdmin, SlapdFixture::kAdminPassword);
        ASSERT_FALSE(userCookie_.empty());
        ASSERT_FALSE(adminCookie_.empty());
    }
    static void TearDownTestSuite() {
        if (box_ && box_->pid() > 0) {
            box_->signal(SIGTERM);
            box_->waitExit();
        }
        delete box_;
        delete slapd_;
        box_ = nullptr;
        slapd_ = nullptr;
    }
    void SetUp() override {
        if (!skip_.empty()) GTEST_SKIP() << skip_;
        Post("/HealthEngine/RESET", adminCookie_, "");
    }

    static ConsoleClient Client() { return {plain_ + 1}; }
    static Response Exchange(const std::string &request) { return Client().Exchange(request); }
    static std::string Host() { return Client().Host(); }
    static std::string LogIn(const std::string &user, const std::string &password) {
        return Client().LogIn(user, password);
    }
    static Response Get(const std::string &rawPath, const std::string &cookie) {
        return Client().Get(rawPath, cookie);
    }
    static Response Post(const std::string &rawPath, const std::string &cookie,
                         const std::string &body, const std::string &extra = "") {
        return Client().Post(rawPath, cookie + extra, body);
    }
    static std::string ListShows(const std::string &text) {
        return lantern::test::ListShows(Client(), adminCookie_, text);
    }
    static std::string AnswerBecomes(const std::string &path, const std::string &fields, int n,
                                     const std::string &expected) {
        return lantern::test::AnswerBecomes(Client(), adminCookie_, path, fields, n, expected);
    }
    static int EngineThreads() {
        int n = 0;
        for (const auto &task :
             fs::directory_iterator("/proc/" + std::to_string(box_->pid()) + "/task")) {
            std::ifstream in(task.path() / "comm");
            std::string name;
            std::getline(in, name);
            if (name.rfind("zlk-h", 0) == 0) ++n;
        }
        return n;
    }

    static Sandbox *box_;
    static SlapdFixture *slapd_;
    static int plain_;
    static std::string skip_, userCookie_, adminCookie_;
};
Sandbox *HealthEnginePages::box_ = nullptr;
SlapdFixture *HealthEnginePages::slapd_ = nullptr;
int HealthEnginePages::plain_ = 0;
std::string HealthEnginePages::skip_, HealthEnginePages::userCookie_,
    HealthEnginePages::adminCookie_;

TEST_F(HealthEnginePages, ItemsAreCheckedListedEscapedAndResetBySameSitePostsOnly) {
    const std::string name = "%3Cscript%3Ealert(1)";  // <script>alert(1)
    Response added = Post("/HealthEngine/CODE/" + name, adminCookie_, "address=127.0.0.1");
    ASSERT_EQ(added.status, 200) << added.raw;
    EXPECT_EQ(added.body.substr(0, 2), "4\n") << "unknown until the engine checked it";

    std::string list = ListShows("ZLKstatus_normal.png");
    EXPECT_NE(list.find("ZLKstatus_normal.png"), std::string::npos) << list;
    EXPECT_NE(list.find("&lt;script&gt;alert(1)"), std::string::npos);
    EXPECT_EQ(list.find("<script>alert"), std::string::npos);
    EXPECT_NE(list.find("Code &lt;b&gt;items&lt;/b&gt;"), std::string::npos);

    box_->writeFile("/he/code", "3");
    EXPECT_NE(ListShows("ZLKstatus_critical.png").find("ZLKstatus_critical.png"),
              std::string::npos);

    // Hostile texts create nothing; another site's POSTs change nothing.
    EXPECT_EQ(Post("/HealthEngine/CODE/x", adminCookie_, "address=-oN%2Fx").status, 403);
    EXPECT_EQ(Post("/HealthEngine/CODE/y", adminCookie_, "address=h%3Bid").status, 403);
    EXPECT_EQ(
        Post("/HealthEngine/RESET", adminCookie_, "", "Origin: https://evil.example\r\n").status,
        403);
    EXPECT_EQ(Post("/HealthEngine/CODE/z", adminCookie_, "address=127.0.0.1",
                   "Sec-Fetch-Site: cross-site\r\n")
                  .status,
              403);
    EXPECT_EQ(Get("/HealthEngine/RESET", adminCookie_).body.find("not any items"),
              std::string::npos)
        << "a GET resets nothing";

    Response reset = Post("/HealthEngine/RESET", adminCookie_, "");
    EXPECT_EQ(reset.status, 200);
    EXPECT_NE(reset.body.find("location.href = '/HealthEngine'"), std::string::npos);
    EXPECT_NE(Get("/HealthEngine", adminCookie_).body.find("There are not any items"),
              std::string::npos);
}

TEST_F(HealthEnginePages, ClickOutputAndTheLegendAreEscaped) {
    box_->writeFile("/he/code", "0");
    Post("/HealthEngine/CODE/c", adminCookie_, "address=127.0.0.1%2Fshare");
    ASSERT_NE(ListShows("ZLKstatus_normal.png").find("ZLKstatus_normal.png"), std::string::npos);
    Response click = Post("/HealthEngine/LEFT_CLICK", adminCookie_,
                          "type=CODE&name=c&address=127.0.0.1%2Fshare");
    EXPECT_EQ(click.status, 200);
    EXPECT_NE(click.body.find("&lt;i&gt;up&nbsp;&nbsp;and&nbsp;127.0.0.1<BR>"), std::string::npos)
        << click.body;

    Response legend = Get("/HealthEngine/ZLKHE_TYPES", adminCookie_);
    EXPECT_EQ(legend.status, 200);
    EXPECT_NE(legend.body.find("Code &lt;b&gt;items&lt;/b&gt; (CODE)"), std::string::npos);
    EXPECT_NE(legend.body.find("HEALTH_STATUS_DOWN"), std::string::npos);
    EXPECT_NE(legend.body.find("Not 0"), std::string::npos);
    EXPECT_NE(legend.body.find("/HealthEngine/TYPES_HELP"), std::string::npos);
    EXPECT_EQ(Get("/HealthEngine/TYPES_HELP", adminCookie_).status, 200);
    EXPECT_EQ(Get("/HealthEngine/MONITORED_HELP", adminCookie_).status, 200);
}

TEST_F(HealthEnginePages, AnotherConsolesLightAndCredentials) {
    // This console's own light: without Nagios it answers 2, a YELLOW item.
    const std::string self = "address=127.0.0.1&port=" + std::to_string(plain_);
    ASSERT_EQ(Post("/HealthEngine/ZLK/self", adminCookie_, self).status, 200);
    // The test hook checks now (the engine may hold some items itself).
    EXPECT_EQ(Page(plain_, "/zlkengine?do=round").substr(0, 5), "done=");
    EXPECT_EQ(AnswerBecomes("/HealthEngine/ZLK/self", self, 0, "3"), "3");
    // Nobody listens there.
    const std::string gone = "address=127.0.0.1&port=" + std::to_string(FreePort());
    Post("/HealthEngine/ZLK/gone", adminCookie_, gone);
    EXPECT_EQ(AnswerBecomes("/HealthEngine/ZLK/gone", gone, 0, "7"), "7");

    // Credentials go over TLS to the port above the light's.
    const std::string good =
        self + "&user=" + SlapdFixture::kAdmin + "&password=" + SlapdFixture::kAdminPassword;
    const std::string bad = self + "&user=" + SlapdFixture::kAdmin + "&password=wrong";
    Post("/HealthEngine/ZLK/creds", adminCookie_, good);
    Post("/HealthEngine/ZLK/creds", adminCookie_, bad);
    EXPECT_EQ(Page(plain_, "/zlkengine?do=credentials").substr(0, 5), "done=");
    EXPECT_EQ(AnswerBecomes("/HealthEngine/ZLK/creds", good, 3, "1"), "1");
    // A refused check stays refused: wait for the good one's, then read it.
    EXPECT_EQ(AnswerLine(Post("/HealthEngine/ZLK/creds", adminCookie_, bad).body, 3), "0");
    EXPECT_EQ(box_->output().find(SlapdFixture::kAdminPassword), std::string::npos);
    EXPECT_EQ(box_->errors().find(SlapdFixture::kAdminPassword), std::string::npos);
}

TEST_F(HealthEnginePages, OnlyForAdministrators) {
    for (const char *path : {"/HealthEngine", "/HealthEngine/ZLKHE_TYPES"}) {
        EXPECT_EQ(Get(path, adminCookie_).status, 200) << path;
        Response plain = Get(path, userCookie_);
        EXPECT_NE(plain.status, 200) << path;
        EXPECT_EQ(plain.body.find("Monitored Item List"), std::string::npos);
        EXPECT_NE(Get(path, "").status, 200) << path;
    }
    EXPECT_NE(Post("/HealthEngine/CODE/u", userCookie_, "address=127.0.0.1").status, 200);
}

TEST_F(HealthEnginePages, NagiosUsersTakeAnAdministratorAndThePasswordNeverOnACommandLine) {
    if (access("/usr/bin/htpasswd", X_OK) != 0) GTEST_SKIP() << "needs htpasswd (apache2-utils)";
    const std::string page = "/BWHealth/nagiosusers";
    const std::string action = "/BWHealth/usermgmt";
    const std::string file = box_->path("/etc/nagios/htpasswd.users");
    const std::string args = "/he/htpasswd.args";
    unlink(file.c_str());
    unlink(box_->path(args).c_str());
    // Without an administrator's login: nothing shown, nothing run.
    EXPECT_NE(Get(page, "").status, 200);
    EXPECT_NE(Get(page, userCookie_).status, 200);
    const std::string create = "USERNAME=alice&PASSWORD=pw+1%26x&CPASSWORD=pw+1%26x&OPERATION1=1";
    EXPECT_NE(Post(action, "", create).status, 200);
    EXPECT_NE(Post(action, userCookie_, create).status, 200);
    EXPECT_EQ(Post(action, adminCookie_, create, "Origin: https://evil.example\r\n")
                  .body.find("was created"),
              std::string::npos);
    EXPECT_FALSE(box_->exists(args));

    Response form = Get(page, adminCookie_);
    EXPECT_EQ(form.status, 200);
    for (const char *text : {"Nagios User Management", "Nagios User Information", "USERNAME",
                             "CPASSWORD", "OPERATION1", "OPERATION2", "/BWHealth/usermgmt"})
        EXPECT_NE(form.body.find(text), std::string::npos) << text;

    struct Step {
        std::string body, shows, argsAfter;
    } steps[] = {
        // Without the file the creating form runs; then the plain one.
        {create, "The username <B>alice</B> was created", "-c -i -m " + file + " alice\n"},
        {"USERNAME=bob&PASSWORD=b&CPASSWORD=b&OPERATION1=1", "<B>bob</B> was created",
         "-i -m " + file + " bob\n"},
        // Refusals run nothing.
        {"USERNAME=carol&PASSWORD=abc&CPASSWORD=abd&OPERATION1=1",
         "The passwords for user carol did not match.", ""},
        {"USERNAME=-D&PASSWORD=a&CPASSWORD=a&OPERATION1=1", "Invalid username", ""},
        {"USERNAME=a%3Ab&PASSWORD=a&CPASSWORD=a&OPERATION1=1", "Invalid username", ""},
        {"USERNAME=%3Cscript%3E&OPERATION2=1", "&lt;script&gt; is not a Nagios user", ""},
        {"USERNAME=dave&PASSWORD=&CPASSWORD=&OPERATION1=1", "Username or Password missing", ""},
        {"USERNAME=" + std::string(129, 'u') + "&PASSWORD=a&CPASSWORD=a&OPERATION1=1",
         "longer than 128", ""},
        {"USERNAME=nobody&OPERATION2=1", "nobody is not a Nagios user", ""},
        {"USERNAME=alice&OPERATION2=1", "The username <B>alice</B> was removed from Nagios.",
         "-D " + file + " alice\n"},
    };
    for (const Step &s : steps) {
        const std::string before = box_->readFile(args);
        Response r = Post(action, adminCookie_, s.body);
        EXPECT_EQ(r.status, 200) << s.body;
        EXPECT_NE(r.body.find(s.shows), std::string::npos) << s.body << "\n" << r.body;
        EXPECT_EQ(box_->readFile(args), before + s.argsAfter) << s.body;
    }
    const std::string users = box_->readFile("/etc/nagios/htpasswd.users");
    EXPECT_EQ(users.find("alice:"), std::string::npos);
    EXPECT_EQ(users.rfind("bob:$apr1$", 0), 0u) << users;
    EXPECT_EQ(box_->readFile(args).find("pw"), std::string::npos);
    // No operation: back to the form.
    EXPECT_EQ(Post(action, adminCookie_, "USERNAME=x").headers["location"], page);
}

TEST_F(HealthEnginePages, NagiosAndGangliaLinks) {
    Response detail = Get("/bwhealth/nagios", "");
    EXPECT_EQ(detail.status, 200);
    EXPECT_NE(detail.body.find("Nagios Service Detail"), std::string::npos);
    EXPECT_NE(detail.body.find("LocalNagiosAccess"), std::string::npos);
    EXPECT_NE(detail.body.find("/nagios/cgi-bin/status.cgi?host=all"), std::string::npos);
    // Six characters choose the same page.
    EXPECT_NE(Get("/BWHealth/abcdef", "").body.find("Nagios Service Detail"), std::string::npos);
    EXPECT_EQ(Get("/BWHealth/nagiosuserhelp", "").status, 200);
    EXPECT_EQ(Get("/BWHealth/nagiosdetailhelp", "").status, 200);

    char host[256] = {};
    gethostname(host, sizeof host - 1);
    Response ganglia =
        Exchange("GET /bwhealth/ganglias HTTP/1.1\r\nHost: grid.example:8443\r\n\r\n");
    EXPECT_EQ(ganglia.status, 302);
    const std::string location = ganglia.headers["location"];
    EXPECT_EQ(location.rfind("http://grid.example/gweb/?c=Grid-Node&h=", 0), 0u) << location;
    EXPECT_NE(location.find("&m=load_one&r=hour&s=by%20name&hc=4&mc=2"), std::string::npos);
}

// Last: the teardown stops the engine for good.
TEST_F(HealthEnginePages, ZTheModulesTeardownJoinsTheEngineThreads) {
    EXPECT_GE(EngineThreads(), 3);
    EXPECT_EQ(Page(plain_, "/zlkengine?do=exit"), "done=0\n");
    EXPECT_EQ(EngineThreads(), 0);
    EXPECT_EQ(kill(box_->pid(), 0), 0);
}

}  // namespace
}  // namespace lantern::test
