// Logins: the helper's output, names, redirect targets, TLS ports, the
// credential check against a stand-in helper, and the records' life.
#include "login/login.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "core/registry.h"
#include "core/watchdog.h"
#include "core/work_object.h"
#include "credential_token.h"
#include "http/request_parser.h"
#include "lantern/lantern.h"
#include "net/listeners.h"
#include "unit_sandbox.h"

namespace {

using namespace lantern;

// ---- Helper output --------------------------------------------------------------

TEST(LoginHelperOutput, LinesDecideTheResult) {
    struct Case {
        std::vector<std::string> lines;
        int result, uid, gid, expired, privileges;
    };
    const Case cases[] = {
        {{"PAM_PROMPT_ECHO_OFF: Password: ", "PAM_UID: 1001", "PAM_GID: 100", "PAM_FLG: 0",
          "PAM_PRIVS: 1"},
         0,
         1001,
         100,
         0,
         1},
        // An information text fails the login even though the ids follow.
        {{"PAM_TEXT_INFO: Welcome", "PAM_UID: 1001", "PAM_GID: 100", "PAM_FLG: 0", "PAM_PRIVS: 0"},
         19,
         1001,
         100,
         0,
         0},
        {{"PAM_ERROR_MSG: Account locked", "PAM_UID: 5", "PAM_GID: 5"}, 19, 5, 5, 0, 0},
        {{"PAM_BINARY_PROMPT: x"}, 19, -1, -1, 0, 0},
        {{"erroneous conversation (7)"}, 19, -1, -1, 0, 0},
        {{"ERROR: invalid input parameters"}, 19, -1, -1, 0, 0},
        // PAM_ERROR stops reading: later ids are never seen.
        {{"PAM_ERROR: 7", "PAM_UID: 1", "PAM_GID: 1"}, 19, -1, -1, 0, 0},
        {{"PAM_UID: 1001", "PAM_FLG: 1"}, 5, -1, -1, 1, 0},  // no GID
        {{"PAM_INFO: x/******", "noise", "PAM_PROMPT_ECHO_ON: Login: ", "PAM_UID: 0", "PAM_GID: 0",
          "PAM_FLG: 1", "PAM_PRIVS: 0"},
         0,
         0,
         0,
         1,
         0},
        {{}, 5, -1, -1, 0, 0},
    };
    for (const Case &c : cases) {
        HelperReport report;
        for (const std::string &line : c.lines)
            if (!ClassifyHelperLine(line, report)) break;
        const int result = FinishHelperReport(report);
        SCOPED_TRACE(c.lines.empty() ? "(no output)" : c.lines.front());
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(report.uid, c.uid);
        EXPECT_EQ(report.gid, c.gid);
        EXPECT_EQ(report.expired, c.expired);
        EXPECT_EQ(report.privileges, c.privileges);
    }
}

TEST(LoginNames, SecondAttemptUsesTheShortName) {
    const std::pair<const char *, const char *> cases[] = {
        {".admin.org.tree", "admin"},
        {"admin.org.tree", "admin"},
        {".admin", "admin"},
        {"admin.", "admin"},
        {"admin", ""},
        {"..x", ""},
        {".", ""},
    };
    for (auto [name, shorter] : cases) EXPECT_EQ(ShortenedLoginName(name), shorter) << name;
}

TEST(LoginRedirects, OnlyPathsOnThisServerAreTargets) {
    const std::pair<const char *, bool> cases[] = {
        {"/", true},
        {"/fs/home?x=1", true},
        {"/a//b", true},
        {"", false},
        {"//evil.example/", false},
        {"/\\evil.example", false},
        {"https://evil.example/", false},
        {"javascript:alert(1)", false},
        {"evil.example", false},
        {"/a\\b", false},
        {"/a\r\nSet-Cookie: x=1", false},
        {"/a\tb", false},
    };
    for (auto [target, local] : cases) EXPECT_EQ(IsLocalPath(target), local) << target;
}

// ---- TLS ports --------------------------------------------------------------------

class LoginPorts : public ::testing::Test {
  protected:
    void SetUp() override {
        ResetListenerTablesForTests();
        for (int i = 0; i < kListenEntries; ++i) ListenSocketHandle[i] = 0;
        saved_ = SSLListenSocketPortNumber;
        SSLListenSocketPortNumber = 8009;
        g_addresses.addr[0] = A("10.0.0.1");
        g_addresses.addr[1] = A("10.0.0.2");
        g_addresses.count = 2;
    }
    void TearDown() override {
        // Fake descriptors: cleared here, never closed.
        for (int i = 0; i < kListenEntries; ++i) ListenSocketHandle[i] = 0;
        SSLListenSocketPortNumber = saved_;
        ResetListenerTablesForTests();
    }
    static uint32_t A(const char *text) { return inet_addr(text); }
    static void Port(int slot, int port, bool tls) {
        g_ports.port[slot] = static_cast<uint16_t>(port);
        g_ports.tls[slot] = tls;
    }
    static void Listen(int portSlot, int addressSlot) {
        ListenSocketHandle[portSlot * kAddressSlots + addressSlot] = 1000 + portSlot;
    }
    int saved_ = 0;
};

TEST_F(LoginPorts, FindSSLPortPrefersTheConfiguredPortOnTheOwnAddress) {
    uint32_t address = A("10.0.0.1");
    int port = 0;
    FindSSLPort(&address, &port);
    EXPECT_EQ(port, -1);  // no TLS port at all

    Port(0, 8008, false);
    Port(1, 9443, true);
    Port(2, 8009, true);
    Listen(0, 0);
    Listen(1, 1);  // 9443 only on the second address
    Listen(2, 1);  // 8009 only on the second address
    FindSSLPort(&address, &port);
    EXPECT_EQ(port, 8009);  // the preferred port where it listens
    EXPECT_EQ(address, A("10.0.0.2"));

    Listen(1, 0);  // 9443 now also on the first address
    address = A("10.0.0.1");
    FindSSLPort(&address, &port);
    EXPECT_EQ(port, 9443);  // any TLS port on the own address beats moving
    EXPECT_EQ(address, A("10.0.0.1"));

    Listen(2, 0);
    FindSSLPort(&address, &port);
    EXPECT_EQ(port, 8009);
    EXPECT_EQ(address, A("10.0.0.1"));

    // An address the daemon does not listen on gets the first TLS port found.
    address = A("10.9.9.9");
    FindSSLPort(&address, &port);
    EXPECT_EQ(port, 8009);
    EXPECT_EQ(address, A("10.0.0.1"));
}

TEST_F(LoginPorts, FindAnyPortFallsBackToPlainPorts) {
    Port(0, 81, false);
    Port(1, 8008, false);
    Listen(0, 1);
    uint32_t address = A("10.0.0.1");
    int port = 0, tls = 1;
    FindAnyPort(&address, &port, &tls);
    EXPECT_EQ(port, 81);
    EXPECT_EQ(tls, 0);
    EXPECT_EQ(address, A("10.0.0.2"));
    Listen(1, 0);
    address = A("10.0.0.1");
    FindAnyPort(&address, &port, &tls);
    EXPECT_EQ(port, 8008);  // the alternate port first
    EXPECT_EQ(address, A("10.0.0.1"));
}

// ---- Records -------------------------------------------------------------------------

LoginRecord *NewRecord(const char *token, uint32_t loginTime, uint32_t lastUse, int uses) {
    auto *r = new LoginRecord{};
    std::snprintf(r->token, sizeof r->token, "%s", token);
    r->tokenLength = static_cast<uint32_t>(std::strlen(token));
    std::snprintf(r->userName, sizeof r->userName, "user-%s", token);
    r->userNameLength = static_cast<uint32_t>(std::strlen(r->userName));
    r->loginTime = loginTime;
    r->lastUse.store(lastUse);
    r->useCount.store(uses);
    InsertLoggedInUser(r);
    return r;
}

class LoginRecords : public ::testing::Test {
  protected:
    void SetUp() override {
        DeleteLoggedInUsersList();
        ASSERT_EQ(LoggedInUserCount(), 0);
        LoginReuseTime = 3600;
        LoggedInUsersInactivityTime = 900;
    }
    void TearDown() override { DeleteLoggedInUsersList(); }
};

TEST_F(LoginRecords, ARecordInUseIsOnlyInvalidated) {
    LoginRecord *held = NewRecord("held", 100, 100, 1);
    EXPECT_EQ(DeleteLoggedInUser(held, 1), -1);
    EXPECT_TRUE(held->flags.load() & kLoginInvalidated);
    EXPECT_EQ(LoggedInUserCount(), 1);
    EXPECT_EQ(AcquireLoggedInUser("held", 4, 101), nullptr);  // no longer found
    ReleaseLoginRecord(held);
    EXPECT_EQ(ScanLoggedInList(101), 1);  // invalidated and unused: gone
    EXPECT_EQ(LoggedInUserCount(), 0);

    LoginRecord *free = NewRecord("free", 100, 100, 0);
    EXPECT_EQ(DeleteLoggedInUser(free, 1), 0);
    EXPECT_EQ(LoggedInUserCount(), 0);
    LoginRecord stranger{};
    EXPECT_EQ(DeleteLoggedInUser(&stranger, 1), -1);  // not in the list
}

TEST_F(LoginRecords, ScanRemovesIdleUnusedRecordsOnly) {
    const uint32_t now = 100000;
    LoginRecord *heldIdle = NewRecord("heldIdle", now - 5000, now - 5000, 1);
    NewRecord("idle", now - 5000, now - 900, 0);
    LoginRecord *recent = NewRecord("recent", now - 5000, now - 899, 0);
    EXPECT_EQ(ScanLoggedInList(now), 1);
    EXPECT_EQ(LoggedInUserCount(), 2);
    ReleaseLoginRecord(heldIdle);
    EXPECT_EQ(ScanLoggedInList(now), 1);  // the request ended: now it goes
    EXPECT_EQ(ScanLoggedInList(now + 1), 1);
    (void)recent;
    EXPECT_EQ(LoggedInUserCount(), 0);
}

TEST_F(LoginRecords, ReuseEndsWithTheWindow) {
    const uint32_t login = 50000;
    NewRecord("tok", login, login, 0);
    LoginRecord *r = AcquireLoggedInUser("tok", 3, login + 3599);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->useCount.load(), 1);
    EXPECT_EQ(r->lastUse.load(), login + 3599);
    EXPECT_EQ(AcquireLoggedInUser("to", 2, login + 3599), nullptr);  // same prefix, other length
    ReleaseLoginRecord(r);
    EXPECT_EQ(AcquireLoggedInUser("tok", 3, login + 3601), nullptr);
    EXPECT_EQ(LoggedInUserCount(), 0);  // unused and stale: removed at once
}

// ---- The credential check against a stand-in helper ------------------------------------

// Records its arguments and input, then prints output.<run> (or output).
constexpr char kFakeHelper[] = R"(#!/bin/sh
d="$LANTERN_ROOT/fake-helper"
n=$(cat "$d/runs" 2>/dev/null || echo 0); n=$((n+1)); echo $n > "$d/runs"
printf '%s\n' "$@" > "$d/args.$n"
cat > "$d/stdin.$n"
[ -f "$d/hang" ] && exec sleep 30
if [ -f "$d/output.$n" ]; then cat "$d/output.$n"; else cat "$d/output"; fi
)";

constexpr char kSuccess[] = "PAM_UID: 0\nPAM_GID: 0\nPAM_FLG: 0\nPAM_PRIVS: 0\n";

class LoginCheck : public ::testing::Test {
  protected:
    void SetUp() override {
        signal(SIGPIPE, SIG_IGN);
        ASSERT_EQ(SetCredentialKeyMaterial("TESTTREE", "Q7w!r2#Lp9%z4&Km", "Vq8#Tz3!Rm6$Hx1&"), 0);
        unit::WriteSandboxFile("/opt/tarvek/lanternd/sbin/turnstile", kFakeHelper, 0755);
        for (const char *f :
             {"runs", "output", "output.1", "output.2", "hang", "args.1", "stdin.1"})
            unit::RemoveSandboxFile(std::string("/fake-helper/") + f);
        Output(kSuccess);
        DeleteLoggedInUsersList();
        LoginReuseTime = 3600;
        SupervisorOnlyFlag = 0;
        work_ = AllocateObjectForWorker(0);
        ASSERT_NE(work_, nullptr);
    }
    void TearDown() override {
        FreeObjectForWorker(work_);
        DeleteLoggedInUsersList();
        SupervisorOnlyFlag = 0;
        HelperTimeoutSeconds = 30;
    }
    static void Output(const std::string &text, const char *file = "output") {
        unit::WriteSandboxFile(std::string("/fake-helper/") + file, text);
    }
    static int Runs() {
        std::string text = unit::ReadSandboxFile("/fake-helper/runs");
        return text.empty() ? 0 : std::stoi(text);
    }
    static std::string Token(const std::string &credentials) {
        char token[400] = "";
        int n = uuencode(reinterpret_cast<const unsigned char *>(credentials.data()),
                         static_cast<int>(credentials.size()), token);
        return std::string(token, static_cast<size_t>(n));
    }
    int Login(const std::string &token) {
        return DoKVSLocalLogin(work_, token.data(), static_cast<int>(token.size()));
    }
    WorkObject *work_ = nullptr;
};

TEST_F(LoginCheck, TheHelperGetsTheCredentialsOnItsInputOnly) {
    const std::string token = Token("root:S3cret-pass");
    ASSERT_EQ(Login(token), 200);
    ASSERT_NE(work_->user, nullptr);
    EXPECT_EQ(work_->user->uid, 0u);
    EXPECT_EQ(work_->user->gid, 0u);
    EXPECT_GE(work_->user->groupCount, 1);
    EXPECT_STREQ(work_->user->userName, "root");
    EXPECT_EQ(work_->user->flags.load(), 0u);
    EXPECT_EQ(unit::ReadSandboxFile("/fake-helper/args.1"), "--stdin\n");
    const std::string input = unit::ReadSandboxFile("/fake-helper/stdin.1");
    EXPECT_EQ(input, Token("root") + "\n" + Token("S3cret-pass") + "\n");
    EXPECT_EQ(input.find("S3cret"), std::string::npos);

    // The same token again: the record is reused, the helper not run.
    DropUserReference(work_);
    ASSERT_EQ(Login(token), 200);
    EXPECT_EQ(Runs(), 1);
    EXPECT_EQ(LoggedInUserCount(), 1);
    EXPECT_EQ(work_->user->useCount.load(), 1);
}

TEST_F(LoginCheck, PrivilegesDecideTheRightsFlags) {
    struct Case {
        const char *output;
        int supervisorOnly;
        int status;
        uint32_t flags;
    };
    const Case cases[] = {
        {"PAM_UID: 0\nPAM_GID: 0\nPAM_FLG: 0\nPAM_PRIVS: 1\n", 0, 200, 0x60},
        {"PAM_UID: 0\nPAM_GID: 0\nPAM_FLG: 0\nPAM_PRIVS: 1\n", 1, 200, 0x60},
        {"PAM_UID: 0\nPAM_GID: 0\nPAM_FLG: 0\nPAM_PRIVS: 0\n", 0, 200, 0},
        {"PAM_UID: 0\nPAM_GID: 0\nPAM_FLG: 0\nPAM_PRIVS: 0\n", 1, 401, 0},
        {"PAM_UID: 0\nPAM_GID: 0\nPAM_FLG: 1\nPAM_PRIVS: 0\n", 0, 12, 0},
        {"PAM_TEXT_INFO: hello\nPAM_UID: 0\nPAM_GID: 0\nPAM_FLG: 0\nPAM_PRIVS: 1\n", 0, 401, 0},
        {"PAM_UID: -1\nPAM_GID: 0\nPAM_FLG: 0\nPAM_PRIVS: 1\n", 0, 401, 0},
        {"PAM_ERROR: 7\n", 0, 401, 0},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.output);
        Output(c.output);
        SupervisorOnlyFlag = c.supervisorOnly;
        DropUserReference(work_);
        // A new name each time, so that no earlier record is reused.
        EXPECT_EQ(Login(Token("root" + std::to_string(n++) + ":pw")), c.status);
        if (c.status == 200 || c.status == 12) {
            ASSERT_NE(work_->user, nullptr);
            EXPECT_EQ(work_->user->flags.load(), c.flags);
        } else {
            EXPECT_EQ(work_->user, nullptr);
        }
    }
}

TEST_F(LoginCheck, ADottedNameIsTriedOnceMoreShortened) {
    Output("PAM_ERROR: 7\n", "output.1");
    ASSERT_EQ(Login(Token(".root.org.tree:pw")), 200);
    EXPECT_EQ(Runs(), 2);
    EXPECT_STREQ(work_->user->userName, ".root.org.tree");  // as typed
    EXPECT_EQ(unit::ReadSandboxFile("/fake-helper/stdin.2").substr(0, Token("root").size() + 1),
              Token("root") + "\n");

    unit::RemoveSandboxFile("/fake-helper/runs");
    Output("PAM_ERROR: 7\n");
    DropUserReference(work_);
    EXPECT_EQ(Login(Token("plain:pw")), 401);
    EXPECT_EQ(Runs(), 1);  // nothing to shorten
}

TEST_F(LoginCheck, DamagedTokensAreRefusedWithoutRunningTheHelper) {
    const std::string good = Token("someone:a-fairly-long-password-0123456789");
    std::string flipped = good;
    flipped[4] = flipped[4] == 'A' ? 'B' : 'A';  // inside the first cipher block
    std::string lastFlipped = good;
    lastFlipped[good.size() - 6] = lastFlipped[good.size() - 6] == 'A' ? 'B' : 'A';
    const std::string cases[] = {
        "dXNlcjpwYXNzd29yZA==",           // a browser's own Basic credentials
        good.substr(0, good.size() - 4),  // truncated
        good.substr(0, 24),
        flipped,
        lastFlipped,
        std::string(kTokenSize, 'A'),  // over-long
        Token("bad\x01name:pw"),       // decodes, but no form makes such a name
        Token("bad\xff\xfename:pw"),   // not UTF-8 either
        "",
    };
    for (const std::string &token : cases) {
        SCOPED_TRACE(token);
        DropUserReference(work_);
        EXPECT_EQ(DoKVSLocalLogin(work_, token.data(), static_cast<int>(token.size())), 401);
        EXPECT_EQ(work_->user, nullptr);
    }
    EXPECT_EQ(Runs(), 0);
    EXPECT_EQ(LoggedInUserCount(), 0);
}

TEST_F(LoginCheck, AHelperThatDoesNotAnswerIsKilled) {
    unit::WriteSandboxFile("/fake-helper/hang", "");
    HelperTimeoutSeconds = 1;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Login(Token("root:pw")), 401);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    // Killed and reaped: no child of ours is left, not even a zombie.
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST_F(LoginCheck, AMissingHelperRefusesTheLogin) {
    unit::RemoveSandboxFile("/opt/tarvek/lanternd/sbin/turnstile");
    EXPECT_EQ(Login(Token("root:pw")), 401);
    EXPECT_EQ(LoggedInUserCount(), 0);
}

// ---- Cross-site posts -------------------------------------------------------------------

int NoLogin(WorkObject *, const char *, int) {
    return 200;
}
int Page(HWORK, const char *, int, uint32_t) {
    return 200;
}

TEST(LoginCrossSite, PostsFromOtherSitesAreRecognised) {
    ResetRegistryForTests();
    int error = 0;
    ASSERT_EQ(RegisterServiceMethod("P", "page", 4, Page, 0, &error), 1);
    SetLoginCheckForTests(NoLogin);
    const std::pair<const char *, bool> cases[] = {
        {"", false},
        {"Origin: https://console.example:8009\r\n", false},
        {"Origin: https://CONSOLE.example\r\n", false},
        {"Origin: https://evil.example\r\n", true},
        {"Origin: null\r\n", true},
        {"Sec-Fetch-Site: cross-site\r\n", true},
        {"Sec-Fetch-Site: same-origin\r\nOrigin: https://console.example:8009\r\n", false},
        {"Origin: https://evil.example\r\nAuthorization: Basic abc\r\n", false},
    };
    for (auto [headers, cross] : cases) {
        WorkObject *work = AllocateObjectForWorker(0);
        const std::string head =
            std::string("POST /page HTTP/1.1\r\nHost: console.example:8009\r\n") + headers + "\r\n";
        std::memcpy(work->requestHeader, head.c_str(), head.size() + 1);
        parseRequestMsg(work);
        EXPECT_EQ(CrossSitePost(work), cross) << headers;
        FreeObjectForWorker(work);
    }
    SetLoginCheckForTests(nullptr);
    ResetRegistryForTests();
}

}  // namespace
