// Logins end to end: the real daemon, the real turnstile and a PAM login of
// the local test user through pam_unix.
#include <dirent.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "credential_token.h"
#include "http_client.h"
#include "peers.h"
#include "sandbox.h"

namespace lantern::test {
namespace {

constexpr char kUser[] = "zlktest";
constexpr char kPassword[] = "Zelkova-Test-1";
constexpr char kHello[] =
    "<html><head><title>Hello</title></head><body><p>Hello from the test "
    "module.</p></body></html>\n";

std::string TurnstileBinary() {
#ifdef TURNSTILE_BINARY
    return TURNSTILE_BINARY;
#else
    const char *env = std::getenv("LANTERN_TURNSTILE");
    return env ? env : "";
#endif
}

// The token the daemon makes for text with the sandbox's tree name.
std::string Token(const std::string &text) {
    SetCredentialKeyMaterial("TESTTREE", "Q7w!r2#Lp9%z4&Km", "Vq8#Tz3!Rm6$Hx1&");
    char token[400] = "";
    int n = uuencode(reinterpret_cast<const unsigned char *>(text.data()),
                     static_cast<int>(text.size()), token);
    return std::string(token, static_cast<size_t>(n > 0 ? n : 0));
}

std::string Base64(const std::string &in) {
    static const char *k = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < in.size(); i += 3) {
        uint32_t v = static_cast<unsigned char>(in[i]) << 16;
        if (i + 1 < in.size()) v |= static_cast<unsigned char>(in[i + 1]) << 8;
        if (i + 2 < in.size()) v |= static_cast<unsigned char>(in[i + 2]);
        out += k[(v >> 18) & 63];
        out += k[(v >> 12) & 63];
        out += i + 1 < in.size() ? k[(v >> 6) & 63] : '=';
        out += i + 2 < in.size() ? k[v & 63] : '=';
    }
    return out;
}

size_t Count(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

class Login : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (!getpwnam(kUser)) {
            skip_ = "the local test user zlktest does not exist (.ci/run creates it)";
            return;
        }
        const std::string helper = TurnstileBinary();
        if (helper.empty() || !std::filesystem::exists(helper)) {
            skip_ = "the turnstile binary is not built";
            return;
        }
        box_ = new Sandbox;
        plain_ = FreePort();
        tls_ = FreePort();
        box_->writeFile("/etc/pam.d/lanternd",
                        "auth     required       pam_unix.so\n"
                        "account  required       pam_unix.so\n"
                        "session  required       pam_unix.so\n");
        const std::string installed = box_->path("/opt/tarvek/lanternd/sbin/turnstile");
        std::filesystem::create_directories(box_->path("/opt/tarvek/lanternd/sbin"));
        std::filesystem::copy_file(helper, installed,
                                   std::filesystem::copy_options::overwrite_existing);
        chmod(installed.c_str(), 0755);
        box_->writeConfig("addr 127.0.0.1:" + std::to_string(plain_) + "\n" +
                          "addr 127.0.0.1:" + std::to_string(tls_) +
                          " keyfile=/etc/opt/tarvek/lanternd/server.key"
                          " certfile=/etc/opt/tarvek/lanternd/server.pem\n"
                          "noyarl\n"
                          "LoginReuseTime 4\n"
                          "LoggedInUsersWatchdogTime 1\n"
                          "LoggedInUsersInactivityTime 2\n" +
                          box_->installTestModule());
        box_->start({"/debug", "/pam"});
        ASSERT_TRUE(box_->waitForPidFile()) << box_->output();
    }
    static void TearDownTestSuite() {
        if (!box_) return;
        box_->signal(SIGTERM);
        EXPECT_EQ(box_->waitExit(), 1);
        delete box_;
        box_ = nullptr;
    }
    void SetUp() override {
        if (!skip_.empty()) GTEST_SKIP() << skip_;
    }

    static std::string Host(int port) { return "127.0.0.1:" + std::to_string(port); }

    static Response Exchange(int port, bool tls, const std::string &request) {
        RawClient c(port, tls);
        EXPECT_TRUE(c.connected());
        c.send(request);
        return c.readResponse(30000);
    }
    static std::string PostForm(const std::string &body, const std::string &extra = "") {
        return "POST /_LOGIN_SERVER2_ HTTP/1.1\r\nHost: " + Host(tls_) +
               "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
               std::to_string(body.size()) + "\r\n" + extra + "\r\n" + body;
    }
    static Response LogIn(const std::string &password, const std::string &extra = "",
                          const std::string &fields = "") {
        return Exchange(
            tls_, true,
            PostForm(std::string("usr=") + kUser + "&pwd=" + password + fields + "&Login=Login",
                     extra));
    }
    static Response Get(const std::string &path, const std::string &extra, bool tls = true) {
        return Exchange(tls ? tls_ : plain_, tls,
                        "GET " + path + " HTTP/1.1\r\nHost: " + Host(tls ? tls_ : plain_) + "\r\n" +
                            extra + "\r\n");
    }
    static std::string CookieHeader() {
        return "Cookie: lanternWMLlogin=" + Token(std::string(kUser) + ":" + kPassword) + "\r\n";
    }
    // Helper runs so far, from the daemon's PAM debug lines.
    static size_t HelperRuns() { return Count(box_->output(), "popen(\""); }

    static Sandbox *box_;
    static int plain_, tls_;
    static std::string skip_;
};
Sandbox *Login::box_ = nullptr;
int Login::plain_ = 0;
int Login::tls_ = 0;
std::string Login::skip_;

TEST_F(Login, TheFormSetsTheCookiesAndTheCookieIsReusedWithoutTheHelper) {
    const size_t before = HelperRuns();
    Response r = LogIn(kPassword);
    ASSERT_EQ(r.status, 302) << r.raw;
    const std::string token = Token(std::string(kUser) + ":" + kPassword);
    EXPECT_NE(r.raw.find("\r\nSet-Cookie: lanternWMLlogin=" + token +
                         "; path=/; secure; SameSite=Strict; HttpOnly; Secure\r\n"),
              std::string::npos)
        << r.raw;
    EXPECT_NE(r.raw.find("\r\nSet-Cookie: lanternUsername=zlktest; path=/; expires=Friday, "
                         "01-Jan-2100 00:00:00 GMT; HttpOnly; Secure\r\n"),
              std::string::npos)
        << r.raw;
    EXPECT_EQ(r.headers["location"], "https://127.0.0.1:" + std::to_string(tls_) + "/");
    EXPECT_EQ(HelperRuns(), before + 1);

    for (int i = 0; i < 3; ++i) {
        Response page = Get("/secret", CookieHeader());
        EXPECT_EQ(page.status, 200);
        EXPECT_EQ(page.body, kHello);
    }
    EXPECT_EQ(HelperRuns(), before + 1);
    EXPECT_NE(box_->output().find("Reused user credentials for zlktest"), std::string::npos);
}

TEST_F(Login, ALoggedOutCookieNoLongerLogsIn) {
    ASSERT_EQ(LogIn(kPassword).status, 302);
    ASSERT_EQ(Get("/secret", CookieHeader()).status, 200);
    Get("/_LOGOUT_SERVER_", CookieHeader());  // answered with the way to the login page
    // A copy of the cookie kept after the logout: the helper could still read
    // the credentials inside it, but the daemon no longer asks it to.
    const size_t before = HelperRuns();
    for (int i = 0; i < 2; ++i) {
        Response page = Get("/secret", CookieHeader());
        EXPECT_NE(page.status, 200) << page.raw;
        EXPECT_EQ(page.body.find(kHello), std::string::npos);
    }
    EXPECT_EQ(HelperRuns(), before);
    // Logging in again with the password makes the same cookie good again.
    ASSERT_EQ(LogIn(kPassword).status, 302);
    EXPECT_EQ(Get("/secret", CookieHeader()).status, 200);
}

TEST_F(Login, AWrongPasswordSendsTheBrowserBackWithTheErrorRow) {
    Response r = LogIn("wrong-password");
    ASSERT_EQ(r.status, 302) << r.raw;
    EXPECT_EQ(r.headers["location"],
              "https://127.0.0.1:" + std::to_string(tls_) + "/_LOGIN_SERVER_");
    EXPECT_NE(r.raw.find("\r\nSet-Cookie: lanternWMLlogin= ; path=/; expires=Friday, 01-Jan-1999 "
                         "00:00:00 GMT; HttpOnly; Secure\r\n"),
              std::string::npos)
        << r.raw;
    EXPECT_NE(
        r.raw.find("Set-Cookie: lanternUsername=zlktest; path=/; expires=Friday, 01-Jan-2100"),
        std::string::npos);

    const std::string referer =
        "Referer: https://127.0.0.1:" + std::to_string(tls_) + "/_LOGIN_SERVER2_\r\n";
    Response page = Get("/_LOGIN_SERVER_", referer + "Cookie: lanternUsername=zlktest\r\n");
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("login_error_icon.png?null"), std::string::npos);
    EXPECT_NE(page.body.find("Incorrect Username or Password."), std::string::npos);
    EXPECT_NE(page.body.find("value=\"zlktest\""), std::string::npos);
    EXPECT_NE(page.body.find("document.authenticator.pwd.focus()"), std::string::npos);

    Response fresh = Get("/_LOGIN_SERVER_", "");
    EXPECT_EQ(fresh.body.find("Incorrect Username or Password."), std::string::npos);
    EXPECT_NE(fresh.body.find("document.authenticator.usr.focus()"), std::string::npos);
}

TEST_F(Login, TheRememberedNameIsEscapedInThePage) {
    Response page = Get("/_LOGIN_SERVER_", "Cookie: lanternUsername=%22%3E%3Cscript%3Ex\r\n");
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.body.find("<script>x"), std::string::npos);
    EXPECT_NE(page.body.find("value=\"&quot;&gt;&lt;script&gt;x\""), std::string::npos);
}

TEST_F(Login, RedirectTargetsStayOnThisServer) {
    const std::string base = "https://127.0.0.1:" + std::to_string(tls_);
    struct Case {
        std::string extra, fields, location;
    };
    const Case cases[] = {
        {"Cookie: loginReferralURL=/secret\r\n", "", base + "/secret"},
        {"", "&url=%2Fsecret%3Fa%3D1", base + "/secret?a=1"},
        {"", "&url=%2F%2Fevil.example%2F", base + "/"},
        {"", "&url=https%3A%2F%2Fevil.example%2F", base + "/"},
        {"Cookie: loginReferralURL=//evil.example\r\n", "", base + "/"},
        {"Cookie: loginReferralURL=/\\evil.example\r\n", "", base + "/"},
    };
    for (const Case &c : cases) {
        Response r = LogIn(kPassword, c.extra, c.fields);
        EXPECT_EQ(r.status, 302);
        EXPECT_EQ(r.headers["location"], c.location) << c.extra << c.fields;
    }
    // A refused page remembers where the browser wanted to go.
    Response refused = Get("/secret", "");
    EXPECT_EQ(refused.status, 302);
    EXPECT_NE(refused.raw.find("Set-Cookie: loginReferralURL=/secret; path=/"), std::string::npos);
}

TEST_F(Login, CrossSitePostsAreRefused) {
    Response r = LogIn(kPassword, "Origin: https://evil.example\r\n");
    EXPECT_EQ(r.status, 403);
    r = LogIn(kPassword, "Sec-Fetch-Site: cross-site\r\n");
    EXPECT_EQ(r.status, 403);
    r = LogIn(kPassword, "Origin: https://" + Host(tls_) + "\r\n");
    EXPECT_EQ(r.status, 302);
}

TEST_F(Login, PlainBasicCredentialsAndDamagedTokensGetTheSame401) {
    const std::string token = Token(std::string(kUser) + ":" + kPassword);
    std::string flipped = token;
    flipped[3] = flipped[3] == 'A' ? 'B' : 'A';
    const std::string credentials[] = {
        Base64(std::string(kUser) + ":" + kPassword),  // what a browser sends by itself
        token.substr(0, token.size() - 4),
        flipped,
        std::string(700, 'A'),
    };
    std::string first;
    for (const std::string &c : credentials) {
        Response r = Get("/secret", "Authorization: Basic " + c + "\r\n");
        EXPECT_EQ(r.status, 401);
        EXPECT_EQ(r.headers["www-authenticate"], "Basic realm=\"_NO_TREE_NAME_\"");
        if (first.empty())
            first = MaskDate(r.raw);
        else
            EXPECT_EQ(MaskDate(r.raw), first);
    }
    // The daemon's own token in the header is accepted.
    EXPECT_EQ(Get("/secret", "Authorization: Basic " + token + "\r\n").status, 200);
}

TEST_F(Login, PlainHttpIsSentToTheSamePathOnTheTLSPort) {
    Response r = Get("/secret?x=1", "", false);
    EXPECT_EQ(r.status, 302);
    EXPECT_EQ(r.headers["location"], "https://127.0.0.1:" + std::to_string(tls_) + "/secret?x=1");
    EXPECT_EQ(r.headers["content-length"], "0");
}

TEST_F(Login, RecordsEndAtTheIdleScanAndWithTheReuseWindow) {
    ASSERT_EQ(LogIn(kPassword).status, 302);
    const size_t deletions = Count(box_->output(), "User zlktest [uid=");
    std::this_thread::sleep_for(std::chrono::milliseconds(3500));  // idle 2 s, scans every 1 s
    EXPECT_GT(Count(box_->output(), "User zlktest [uid="), deletions);
    EXPECT_NE(box_->output().find("logged out and deleted from list."), std::string::npos);
    size_t runs = HelperRuns();
    EXPECT_EQ(Get("/secret", CookieHeader()).status, 200);
    EXPECT_EQ(HelperRuns(), runs + 1);  // the record was gone: checked afresh

    // Busy (never idle) for longer than the 4-second reuse window: one more check.
    runs = HelperRuns();
    for (int i = 0; i < 5; ++i) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        EXPECT_EQ(Get("/secret", CookieHeader()).status, 200);
    }
    EXPECT_EQ(HelperRuns(), runs + 1);
}

// Every process's command line while logins run.
std::vector<std::string> CommandLines() {
    std::vector<std::string> out;
    DIR *proc = opendir("/proc");
    if (!proc) return out;
    while (dirent *e = readdir(proc)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
        std::ifstream in(std::string("/proc/") + e->d_name + "/cmdline", std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        out.push_back(ss.str());
    }
    closedir(proc);
    return out;
}

TEST_F(Login, NoPasswordOrTokenShowsOnACommandLineOrInTheOutput) {
    const std::vector<std::string> secrets = {kPassword,
                                              Token(kUser),
                                              Token(kPassword),
                                              Token(std::string(kUser) + ":" + kPassword),
                                              Token(std::string(kUser) + ":wrong-secret-7"),
                                              "wrong-secret-7"};
    std::atomic<bool> done{false};
    std::atomic<int> scans{0};
    std::vector<std::string> leaks;
    std::atomic<bool> sawHelper{false};
    std::thread scanner([&] {
        while (!done) {
            for (const std::string &line : CommandLines()) {
                if (line.find("turnstile") != std::string::npos) sawHelper = true;
                for (const std::string &s : secrets)
                    if (line.find(s) != std::string::npos) leaks.push_back(line);
            }
            ++scans;
        }
    });
    std::vector<std::thread> logins;
    for (int i = 0; i < 4; ++i)
        logins.emplace_back([&, i] {
            for (int k = 0; k < 3; ++k) LogIn(i % 2 ? kPassword : "wrong-secret-7");
        });
    for (auto &t : logins) t.join();
    done = true;
    scanner.join();
    EXPECT_GT(scans.load(), 0);
    EXPECT_TRUE(leaks.empty()) << leaks.front();
    const std::string output = box_->output() + box_->errors();
    for (const std::string &s : secrets) EXPECT_EQ(output.find(s), std::string::npos) << s;
    // The helper did run during the scan (its command line was seen) at least
    // once in a while; not a requirement, only reported.
    if (!sawHelper) std::fprintf(stderr, "note: no helper process was caught by the scan\n");
}

// A directory only its user may read, holding one file named after the user;
// removed at the end of the test, also after a failure.
class PrivateDirectory {
  public:
    explicit PrivateDirectory(const passwd &user)
        : path_(std::string(user.pw_dir) + "/.lantern-private-" + std::to_string(getpid())) {
        std::filesystem::create_directories(path_ + "/mine-" + user.pw_name);
        chown((path_ + "/mine-" + user.pw_name).c_str(), user.pw_uid, user.pw_gid);
        chown(path_.c_str(), user.pw_uid, user.pw_gid);
        chmod(path_.c_str(), 0700);
    }
    ~PrivateDirectory() { std::filesystem::remove_all(path_); }
    const std::string &path() const { return path_; }

  private:
    std::string path_;
};

TEST_F(Login, TwoUsersLoggedInAtOnceEachActOnlyAsThemselves) {
    struct User {
        const char *name, *password;
        passwd entry;
        std::string cookie;
        std::unique_ptr<PrivateDirectory> directory;
    };
    User users[2] = {{kUser, kPassword, {}, {}, {}}, {"zlkuser", "Zelkova-User-1", {}, {}, {}}};
    for (User &u : users) {
        const passwd *pw = getpwnam(u.name);
        if (!pw) GTEST_SKIP() << "the local test user " << u.name << " does not exist";
        u.entry = *pw;
        u.cookie =
            "Cookie: lanternWMLlogin=" + Token(std::string(u.name) + ":" + u.password) + "\r\n";
        u.directory = std::make_unique<PrivateDirectory>(u.entry);
    }
    auto list = [](RawClient &c, const User &as, const User &owner) {
        c.send("GET /listdir?path=" + UrlEncode(owner.directory->path()) + " HTTP/1.1\r\nHost: " +
               Host(tls_) + "\r\nConnection: keep-alive\r\n" + as.cookie + "\r\n");
        return c.readResponse(30000);
    };
    auto check = [&](RawClient &c, int round) {
        for (int who = 0; who < 2; ++who) {
            const User &me = users[who], &other = users[1 - who];
            SCOPED_TRACE(std::string(me.name) + ", round " + std::to_string(round));
            Response mine = list(c, me, me);
            ASSERT_EQ(mine.status, 200);
            EXPECT_EQ(mine.body,
                      "uid=" + std::to_string(me.entry.pw_uid) + "\nmine-" + me.name + "\n");
            Response theirs = list(c, me, other);
            ASSERT_EQ(theirs.status, 200);
            EXPECT_EQ(theirs.body,
                      "uid=" + std::to_string(me.entry.pw_uid) + "\nrefused errno=13\n");
        }
    };
    {
        // One kept-alive connection: one worker serves both users in turn.
        RawClient c(tls_, true);
        ASSERT_TRUE(c.connected());
        for (int round = 0; round < 3; ++round) check(c, round);
    }
    {
        // Two kept-alive connections at once, each alternating the users.
        RawClient a(tls_, true), b(tls_, true);
        ASSERT_TRUE(a.connected() && b.connected());
        for (int round = 0; round < 3; ++round) {
            check(a, round);
            check(b, round);
        }
    }
    // Without a login the page is not served at all.
    EXPECT_EQ(Get("/listdir?path=" + UrlEncode(users[0].directory->path()), "").status, 302);
}

}  // namespace
}  // namespace lantern::test
