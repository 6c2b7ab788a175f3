// The real turnstile in a sandbox prefix: real PAM logins of local users, the
// directory rights check against a private slapd, and its input handling.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "credential_token.h"
#include "sandbox.h"
#include "slapd_fixture.h"

extern char **environ;

namespace lantern::test {
namespace {

constexpr char kTree[] = "ZELKOVA-TEST-TREE";
// Both programs read these settings; a non-default IV proves turnstile does.
constexpr char kIV[] = "iv-of-this-test!";
constexpr char kPadding[] = "pad-of-this-test";
constexpr char kLocalUser[] = "zlktest";
constexpr char kLocalPassword[] = "Zelkova-Test-1";

constexpr char kPamUnix[] =
    "auth     required pam_unix.so\n"
    "account  required pam_unix.so\n"
    "session  required pam_unix.so\n";
constexpr char kPamPermit[] =
    "auth     required pam_permit.so\n"
    "account  required pam_permit.so\n"
    "session  required pam_permit.so\n";

std::string Token(const std::string &text) {
    EXPECT_EQ(SetCredentialKeyMaterial(kTree, kIV, kPadding), 0);
    char out[400];
    EXPECT_GT(uuencode(reinterpret_cast<const unsigned char *>(text.data()),
                       static_cast<int>(text.size()), out),
              0);
    return out;
}

struct Result {
    int status = -1;  // exit status, or -1 when it had to be killed
    std::string out;
};

// Runs turnstile with args in sandbox; input (if any) is written to its
// standard input, which is then closed unless holdInput.
Result RunTurnstile(const Sandbox &sandbox, const std::vector<std::string> &args,
                    const std::string &input = "", bool holdInput = false, int seconds = 30) {
    int in[2], out[2];
    EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);

    std::vector<std::string> env{"LANTERN_ROOT=" + sandbox.root(),
                                 "PATH=/usr/sbin:/usr/bin:/sbin:/bin"};
    std::vector<std::string> argStore{TURNSTILE_BINARY};
    argStore.insert(argStore.end(), args.begin(), args.end());
    std::vector<char *> argv, envp;
    for (auto &a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto &e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, TURNSTILE_BINARY, &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    Result result;
    if (rc != 0) {
        ADD_FAILURE() << "cannot start turnstile";
        close(in[1]);
        close(out[0]);
        return result;
    }
    signal(SIGPIPE, SIG_IGN);
    if (!input.empty()) {
        EXPECT_EQ(write(in[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    }
    if (!holdInput) close(in[1]);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    char buffer[4096];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{out[0], POLLIN, 0};
        if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) {
            kill(pid, SIGKILL);
            break;
        }
        const ssize_t n = read(out[0], buffer, sizeof buffer);
        if (n <= 0) break;
        result.out.append(buffer, static_cast<size_t>(n));
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (holdInput) close(in[1]);
    close(out[0]);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

std::string StdinInput(const std::string &user, const std::string &password) {
    return Token(user) + "\n" + Token(password) + "\n";
}

std::string SuccessLines(int uid, int gid, int privileges) {
    return "PAM_UID: " + std::to_string(uid) + "\nPAM_GID: " + std::to_string(gid) +
           "\nPAM_FLG: 0\nPAM_PRIVS: " + std::to_string(privileges) + "\n";
}

// The sandbox as turnstile sees it: tree name, key settings, PAM service,
// the directory stand-in and its configuration.
class TurnstileSandbox : public Sandbox {
  public:
    explicit TurnstileSandbox(const std::string &ldapUri = "ldap://127.0.0.1:9") {
        writeFile("/etc/opt/tarvek/Cindrel/conf/kvs.conf",
                  std::string("t9v.base.context=o=zelkova\nt9v.base.tree-name=") + kTree + "\n");
        writeConfig(std::string("CredentialIV ") + kIV + "\nCredentialPadding " + kPadding + "\n");
        writeFile("/etc/pam.d/lanternd", kPamUnix);
        std::filesystem::create_directories(path("/usr/lib"));
        std::filesystem::copy_file(KOR_MISC_LIBRARY, path("/usr/lib/libkor_misc.so"),
                                   std::filesystem::copy_options::overwrite_existing);
        pointDirectoryAt(ldapUri);
    }
    void pointDirectoryAt(const std::string &uri) const {
        char host[65] = {};
        gethostname(host, sizeof host - 1);
        writeFile("/etc/opt/tarvek/Cindrel/conf/kor_misc.conf",
                  "uri " + uri + "\nbase " + SlapdFixture::kBase + "\nworkstation cn=" + host +
                      ",ou=servers," + SlapdFixture::kBase + "\n");
    }
};

// Skips unless the local test users exist and PAM can check their passwords.
bool LocalUsersMissing(std::initializer_list<const char *> users, std::string &why) {
    if (geteuid() != 0) {
        why = "pam_unix checks other users' passwords only for root; run the tests as root";
        return true;
    }
    for (const char *user : users)
        if (!getpwnam(user)) {
            why = std::string("local test user ") + user + " does not exist (.ci/run creates it)";
            return true;
        }
    return false;
}

#define SKIP_WITHOUT_USERS(...)                                         \
    do {                                                                \
        std::string why;                                                \
        if (LocalUsersMissing({__VA_ARGS__}, why)) GTEST_SKIP() << why; \
    } while (0)

// ---------------------------------------------------------------------------
// Input handling: no PAM user or directory needed.

TEST(TurnstileInput, OtherArgumentCountsAreRefused) {
    TurnstileSandbox sandbox;
    const std::vector<std::vector<std::string>> cases = {{}, {"--stdout"}, {"a", "b", "c", "d"}};
    for (const auto &args : cases) {
        Result r = RunTurnstile(sandbox, args);
        EXPECT_EQ(r.status, 5) << args.size();
        EXPECT_EQ(r.out, "ERROR: invalid input parameters\n") << args.size();
    }
}

TEST(TurnstileInput, TokensThatDoNotDecodeExitFiveWithEmptyOutput) {
    TurnstileSandbox sandbox;
    const std::string user = Token(kLocalUser), password = Token(kLocalPassword);
    std::string foreign;  // a token of another machine (another tree name)
    {
        ASSERT_EQ(SetCredentialKeyMaterial("OTHER-TREE", kIV, kPadding), 0);
        char out[400];
        uuencode(reinterpret_cast<const unsigned char *>(kLocalPassword), sizeof kLocalPassword - 1,
                 out);
        foreign = out;
    }
    const struct {
        const char *name;
        std::string user, password;
    } cases[] = {
        {"password token of another machine", user, foreign},
        {"user token of another machine", foreign, password},
        {"plain base64 (a browser's own credentials)", "emxrdGVzdA==", "WmVsa292YS1UZXN0LTE="},
        {"truncated", user, password.substr(0, password.size() / 2)},
        {"over-long", user, std::string(3000, 'A')},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Result args = RunTurnstile(sandbox, {c.user, c.password});
        EXPECT_EQ(args.status, 5);
        EXPECT_EQ(args.out, "");
        Result in = RunTurnstile(sandbox, {"--stdin"}, c.user + "\n" + c.password + "\n");
        EXPECT_EQ(in.status, 5);
        EXPECT_EQ(in.out, "");
    }
    // Without a tree name there is no key at all.
    std::filesystem::remove(sandbox.path("/etc/opt/tarvek/Cindrel/conf/kvs.conf"));
    Result r = RunTurnstile(sandbox, {"--stdin"}, user + "\n" + password + "\n");
    EXPECT_EQ(r.status, 5);
    EXPECT_EQ(r.out, "");
}

TEST(TurnstileInput, StdinThatEndsEarlyOrNeverComesIsRefused) {
    TurnstileSandbox sandbox;
    const std::string user = Token(kLocalUser);
    Result oneLine = RunTurnstile(sandbox, {"--stdin"}, user + "\n");
    EXPECT_EQ(oneLine.status, 5);
    EXPECT_EQ(oneLine.out, "ERROR: invalid input parameters\n");
    Result overLong =
        RunTurnstile(sandbox, {"--stdin"}, std::string(5000, 'A') + "\n" + user + "\n");
    EXPECT_EQ(overLong.status, 5);
    EXPECT_EQ(overLong.out, "ERROR: invalid input parameters\n");

    // Input held open but never sent: turnstile gives up after its time-out.
    const auto start = std::chrono::steady_clock::now();
    Result silent = RunTurnstile(sandbox, {"--stdin"}, user + "\n", /*holdInput=*/true);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(silent.status, 5);
    EXPECT_EQ(silent.out, "");
    EXPECT_GE(waited, std::chrono::seconds(9));
    EXPECT_LT(waited, std::chrono::seconds(25));
}

// ---------------------------------------------------------------------------
// Real PAM logins.

class Turnstile : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { slapd_ = std::make_unique<SlapdFixture>(); }
    static void TearDownTestSuite() { slapd_.reset(); }
    void SetUp() override { ASSERT_TRUE(slapd_->ok()) << slapd_->error(); }
    static std::unique_ptr<SlapdFixture> slapd_;
};
std::unique_ptr<SlapdFixture> Turnstile::slapd_;

TEST_F(Turnstile, LocalUserLogsInThroughPam) {
    SKIP_WITHOUT_USERS(kLocalUser);
    TurnstileSandbox sandbox(slapd_->uri());
    const passwd *pw = getpwnam(kLocalUser);
    // Not in the directory: PAM accepts the user, the rights check finds none.
    const std::string expected =
        "PAM_PROMPT_ECHO_OFF: Password: \n" +
        SuccessLines(static_cast<int>(pw->pw_uid), static_cast<int>(pw->pw_gid), 0);

    Result in = RunTurnstile(sandbox, {"--stdin"}, StdinInput(kLocalUser, kLocalPassword));
    EXPECT_EQ(in.status, 0);
    EXPECT_EQ(in.out, expected);
    // The last line may end at end of input; CR LF line ends are accepted.
    Result crlf =
        RunTurnstile(sandbox, {"--stdin"}, Token(kLocalUser) + "\r\n" + Token(kLocalPassword));
    EXPECT_EQ(crlf.status, 0);
    EXPECT_EQ(crlf.out, expected);
    Result args = RunTurnstile(sandbox, {Token(kLocalUser), Token(kLocalPassword)});
    EXPECT_EQ(args.status, 0);
    EXPECT_EQ(args.out, expected);
}

TEST_F(Turnstile, WrongPasswordGivesNoSuccessLines) {
    SKIP_WITHOUT_USERS(kLocalUser);
    TurnstileSandbox sandbox(slapd_->uri());
    Result r = RunTurnstile(sandbox, {"--stdin"}, StdinInput(kLocalUser, "Zelkova-Test-2"));
    EXPECT_EQ(r.status, 7);  // PAM_AUTH_ERR from pam_authenticate
    EXPECT_EQ(r.out, "PAM_PROMPT_ECHO_OFF: Password: \n");
    Result unknown =
        RunTurnstile(sandbox, {"--stdin"}, StdinInput("zlk-no-such-user", kLocalPassword));
    EXPECT_NE(unknown.status, 0);
    EXPECT_EQ(unknown.out.find("PAM_UID"), std::string::npos);
}

TEST_F(Turnstile, DebugFormTakesPlainTextAndMasksThePassword) {
    SKIP_WITHOUT_USERS(kLocalUser);
    TurnstileSandbox sandbox(slapd_->uri());
    Result r = RunTurnstile(sandbox, {kLocalUser, kLocalPassword, "debug"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("PAM_INFO: zlktest/******\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("GetInfoFromPAM('zlktest')"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("PAM_PRIVS: 0\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find(kLocalPassword), std::string::npos) << r.out;
}

TEST_F(Turnstile, PamInformationTextIsPassedOn) {
    SKIP_WITHOUT_USERS(kLocalUser);
    TurnstileSandbox sandbox(slapd_->uri());
    sandbox.writeFile("/etc/pam.d/lanternd",
                      std::string("auth optional pam_echo.so Welcome to Zelkova\n") + kPamUnix);
    Result r = RunTurnstile(sandbox, {"--stdin"}, StdinInput(kLocalUser, kLocalPassword));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("PAM_TEXT_INFO: Welcome to Zelkova\n", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("PAM_PRIVS: 0\n"), std::string::npos);
}

// Directory users are local users too, with the same passwords, so PAM accepts
// them and the LDAP bind with their DN and password succeeds.
void ExpectPrivileges(const Sandbox &sandbox, const char *user, const char *password,
                      int expected) {
    SCOPED_TRACE(user);
    const passwd *pw = getpwnam(user);
    ASSERT_NE(pw, nullptr);
    Result r = RunTurnstile(sandbox, {"--stdin"}, StdinInput(user, password));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "PAM_PROMPT_ECHO_OFF: Password: \n" +
                         SuccessLines(static_cast<int>(pw->pw_uid), static_cast<int>(pw->pw_gid),
                                      expected));
}

TEST_F(Turnstile, SupervisorOfTheWorkstationIsPrivileged) {
    SKIP_WITHOUT_USERS(SlapdFixture::kAdmin, SlapdFixture::kUser);
    TurnstileSandbox sandbox(slapd_->uri());
    ExpectPrivileges(sandbox, SlapdFixture::kAdmin, SlapdFixture::kAdminPassword, 1);
    ExpectPrivileges(sandbox, SlapdFixture::kUser, SlapdFixture::kUserPassword, 0);
}

TEST_F(Turnstile, WithoutWorkstationObjectTheServerObjectCounts) {
    SKIP_WITHOUT_USERS(SlapdFixture::kAdmin, SlapdFixture::kUser);
    SlapdFixture serverOnly(SlapdFixture::Tree{.workstation = false, .server = true});
    ASSERT_TRUE(serverOnly.ok()) << serverOnly.error();
    TurnstileSandbox sandbox(serverOnly.uri());
    // The supervisor holds only all-attributes rights (0x20) on the server.
    ExpectPrivileges(sandbox, SlapdFixture::kAdmin, SlapdFixture::kAdminPassword, 1);
    ExpectPrivileges(sandbox, SlapdFixture::kUser, SlapdFixture::kUserPassword, 0);

    SlapdFixture empty(SlapdFixture::Tree{.workstation = false, .server = false});
    ASSERT_TRUE(empty.ok()) << empty.error();
    sandbox.pointDirectoryAt(empty.uri());
    ExpectPrivileges(sandbox, SlapdFixture::kAdmin, SlapdFixture::kAdminPassword, 0);
}

TEST_F(Turnstile, RootIsPrivilegedWithoutAskingTheDirectory) {
    // root's password is not ours to know: this PAM service accepts anyone.
    TurnstileSandbox sandbox("ldap://127.0.0.1:" +
                             std::to_string(FreePort()));  // nothing listens there
    sandbox.writeFile("/etc/pam.d/lanternd", kPamPermit);
    Result root = RunTurnstile(sandbox, {"--stdin"}, StdinInput("root", "any-password"));
    EXPECT_EQ(root.status, 0);
    EXPECT_EQ(root.out, SuccessLines(0, 0, 1));
    // Against the same dead directory the supervisor gets 0: root's 1 above
    // did not come from the directory.
    SKIP_WITHOUT_USERS(SlapdFixture::kAdmin);
    const passwd *pw = getpwnam(SlapdFixture::kAdmin);
    Result admin =
        RunTurnstile(sandbox, {"--stdin"}, StdinInput(SlapdFixture::kAdmin, "any-password"));
    EXPECT_EQ(admin.status, 0);
    EXPECT_EQ(admin.out,
              SuccessLines(static_cast<int>(pw->pw_uid), static_cast<int>(pw->pw_gid), 0));
}

}  // namespace
}  // namespace lantern::test
