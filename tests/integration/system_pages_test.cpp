// The system pages end to end: the real daemon with the console module, real
// PAM logins (a plain user and a directory administrator), real processes and
// a sandbox cron.d directory. Actions that change something must be same-site
// POSTs; GETs and bad input change nothing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "console_logins.h"
#include "http_client.h"
#include "sandbox.h"
#include "slapd_fixture.h"

namespace lantern::test {
namespace {

namespace fs = std::filesystem;

constexpr char kUser[] = "zlktest";
constexpr char kPassword[] = "Zelkova-Test-1";

// A small SMBIOS table (entry point, a BIOS structure, the end marker):
// test machines expose none, so a wrapper first on the daemon's PATH runs
// the real dmidecode on this dump.
const unsigned char kSmbiosDump[] = {
    0x5f, 0x53, 0x4d, 0x5f, 0x67, 0x1f, 0x02, 0x08, 0x12, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x5f, 0x44, 0x4d, 0x49, 0x5f, 0xe4, 0x3a, 0x00, 0x20, 0x00, 0x00, 0x00, 0x02, 0x00,
    0x28, 0x00, 0x00, 0x12, 0x00, 0x00, 0x01, 0x02, 0x00, 0xe8, 0x03, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x08, 0x5a, 0x65, 0x6c, 0x6b, 0x6f, 0x76, 0x61, 0x20, 0x54, 0x65,
    0x73, 0x74, 0x20, 0x42, 0x49, 0x4f, 0x53, 0x00, 0x31, 0x2e, 0x30, 0x00, 0x31, 0x32, 0x2f,
    0x31, 0x33, 0x2f, 0x32, 0x30, 0x32, 0x36, 0x00, 0x00, 0x7f, 0x04, 0x01, 0x00, 0x00, 0x00};

// Programs first on the daemon's PATH: the dmidecode wrapper and recording
// stand-ins for shutdown (its arguments, one a line, in shutdown.args; it
// never halts anything) and the directory's schema tool. Their directory is one every login
// may pass, as the runner's exec is checked with the worker's file-system
// identity. Returns it (removed by the caller).
std::string InstallTestPrograms() {
    char name[] = "/tmp/zlk-dmidecode-XXXXXX";
    if (!mkdtemp(name)) return "";
    const std::string bin = name;
    chmod(bin.c_str(), 0755);
    const std::string dump = bin + "/smbios.dump";
    std::ofstream(dump, std::ios::binary)
        .write(reinterpret_cast<const char *>(kSmbiosDump), sizeof kSmbiosDump);
    const std::string wrapper = bin + "/dmidecode";
    std::ofstream(wrapper) << "#!/bin/sh\nexec /usr/sbin/dmidecode --from-dump " << dump
                           << " \"$@\"\n";
    chmod(wrapper.c_str(), 0755);
    if (access("/usr/sbin/dmidecode", X_OK) != 0) unlink(wrapper.c_str());
    const std::string shutdown = bin + "/shutdown";
    std::ofstream(shutdown) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > " << bin
                            << "/shutdown.args\necho shutdown stand-in\n";
    chmod(shutdown.c_str(), 0755);
    // The directory's schema tool: our stand-in, which extends the fixture's slapd.
    fs::copy_file(KVSSCH_BINARY, bin + "/kvssch");
    const char *path = getenv("PATH");
    setenv("PATH", (bin + ":" + (path ? path : "/usr/bin:/bin")).c_str(), 1);
    return bin;
}

// A process of root's that waits until it is signalled, named by its argument.
class Sleeper {
  public:
    Sleeper() {
        pid_ = fork();
        if (pid_ == 0) {
            execlp("sleep", "sleep", "3600", static_cast<char *>(nullptr));
            _exit(127);
        }
    }
    ~Sleeper() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    pid_t pid() const { return pid_; }
    bool alive() const { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }
    // The signal that ended it (waits), or -1.
    int endedBy() {
        int status = 0;
        if (waitpid(pid_, &status, 0) != pid_) return -1;
        pid_ = -1;
        return WIFSIGNALED(status) ? WTERMSIG(status) : -1;
    }

  private:
    pid_t pid_ = -1;
};

class SystemPages : public ::testing::Test {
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
        tls_ = FreePort();
        box_->writeConfig("addr 127.0.0.1:" + std::to_string(tls_) +
                          " keyfile=/etc/opt/tarvek/lanternd/server.key"
                          " certfile=/etc/opt/tarvek/lanternd/server.pem\n" +
                          load);
        wrapperDir_ = InstallTestPrograms();
        if (wrapperDir_.empty()) {
            skip_ = "no directory for the test programs";
            return;
        }
        box_->start();
        ASSERT_TRUE(box_->waitForPidFile()) << box_->output();
        std::filesystem::create_directories(box_->path("/etc/cron.d"));
        userCookie_ = LogIn(kUser, kPassword);
        adminCookie_ = LogIn(SlapdFixture::kAdmin, SlapdFixture::kAdminPassword);
        ASSERT_FALSE(userCookie_.empty());
        ASSERT_FALSE(adminCookie_.empty());
    }
    static void TearDownTestSuite() {
        if (box_) {
            box_->signal(SIGTERM);
            box_->waitExit();
        }
        delete box_;
        if (!wrapperDir_.empty()) fs::remove_all(wrapperDir_);
        delete slapd_;
        box_ = nullptr;
        slapd_ = nullptr;
    }
    void SetUp() override {
        if (!skip_.empty()) GTEST_SKIP() << skip_;
    }

    static ConsoleClient Client() { return {tls_}; }
    static Response Exchange(const std::string &request) { return Client().Exchange(request); }
    static std::string Host() { return Client().Host(); }
    static std::string LogIn(const std::string &user, const std::string &password) {
        return Client().LogIn(user, password);
    }
    static Response Get(const std::string &rawPath, const std::string &cookie) {
        return Client().Get(rawPath, cookie);
    }
    static Response Post(const std::string &rawPath, const std::string &cookie,
                         const std::string &body, const std::string &type = kFormType) {
        return Client().Post(rawPath, cookie, body, type);
    }
    static std::string Read(const std::string &path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    static Sandbox *box_;
    static SlapdFixture *slapd_;
    static int tls_;
    static std::string skip_, userCookie_, adminCookie_, wrapperDir_;
};
Sandbox *SystemPages::box_ = nullptr;
SlapdFixture *SystemPages::slapd_ = nullptr;
int SystemPages::tls_ = 0;
std::string SystemPages::skip_, SystemPages::userCookie_, SystemPages::adminCookie_,
    SystemPages::wrapperDir_;

// Waits until path exists and is not empty; its content, or "" after 30 s.
std::string WaitForContent(const std::string &path) {
    for (int i = 0; i < 300; ++i) {
        std::ifstream in(path, std::ios::binary);
        std::string text(std::istreambuf_iterator<char>(in), {});
        if (!text.empty()) return text;
        usleep(100000);
    }
    return "";
}

// Runs argv (no shell), standard input /dev/null, with extra environment
// entries; its standard output.
std::string Output(const std::vector<std::string> &argv,
                   const std::vector<std::string> &environment = {}) {
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return "";
    const pid_t child = fork();
    if (child == 0) {
        const int null = open("/dev/null", O_RDWR);
        dup2(null, STDIN_FILENO);
        dup2(null, STDERR_FILENO);
        dup2(pipeFds[1], STDOUT_FILENO);
        for (const std::string &entry : environment) putenv(const_cast<char *>(entry.c_str()));
        std::vector<char *> args;
        for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    close(pipeFds[1]);
    std::string out;
    char buffer[4096];
    ssize_t n;
    while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0)
        out.append(buffer, static_cast<size_t>(n));
    close(pipeFds[0]);
    if (child > 0) waitpid(child, nullptr, 0);
    return out;
}

// The soft core-file limit line of a process's limits.
std::string CoreLimit(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/limits");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("Max core file size", 0) == 0) return line;
    return "";
}

std::string Listing(const std::string &dir) {
    std::string out;
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    for (const auto &n : names) out += n + "\n";
    return out;
}

TEST_F(SystemPages, ProcessListDetailAndSignalsOnlyAsSameSitePosts) {
    Sleeper sleeper;
    ASSERT_GT(sleeper.pid(), 0);
    const std::string id = std::to_string(sleeper.pid());
    Response list = Get("/ProcessInfo/ID", adminCookie_);
    ASSERT_EQ(list.status, 200);
    EXPECT_NE(list.body.find("/ProcessInfo/" + id + "\""), std::string::npos);
    EXPECT_NE(list.body.find("sorted.png"), std::string::npos);
    Response detail = Get("/ProcessInfo/" + id, adminCookie_);
    EXPECT_EQ(detail.status, 200);
    EXPECT_NE(detail.body.find("Process: sleep (" + id + ")"), std::string::npos) << detail.body;
    EXPECT_NE(detail.body.find("SIGNAL_NUMBER"), std::string::npos);

    const std::string signal = "/ProcessInfo/SIGKILL/" + id + "/15";
    // A GET, a cross-site POST, group and broadcast ids, signal 0 or 65: nothing is sent.
    EXPECT_EQ(Get(signal, adminCookie_).status, 302);
    EXPECT_EQ(Exchange("POST " + signal + " HTTP/1.1\r\n" + Host() + adminCookie_ +
                       "Origin: http://evil.example\r\nContent-Length: 0\r\n\r\n")
                  .status,
              403);
    for (const std::string &bad :
         {std::string("/ProcessInfo/SIGKILL/-1/9"), std::string("/ProcessInfo/SIGKILL/0/9"),
          "/ProcessInfo/SIGKILL/" + id + "/0", "/ProcessInfo/SIGKILL/" + id + "/65",
          "/ProcessInfo/SIGKILL/" + id + "/9x"}) {
        Response r = Post(bad, adminCookie_, "");
        EXPECT_EQ(r.status, 200) << bad;
        EXPECT_NE(r.body.find("The signal was not sent."), std::string::npos) << bad;
    }
    // A plain user may not signal root's process.
    Response refused = Post(signal, userCookie_, "");
    EXPECT_NE(refused.headers["location"], "/ProcessInfo") << refused.raw;
    ASSERT_TRUE(sleeper.alive());
    ASSERT_EQ(kill(box_->pid(), 0), 0);  // the daemon is still there too

    Response sent = Post("/ProcessInfo/SIGKILL/" + id, adminCookie_, "SIGNAL_NUMBER=15");
    EXPECT_EQ(sent.status, 302);
    EXPECT_EQ(sent.headers["location"], "/ProcessInfo");
    EXPECT_EQ(sleeper.endedBy(), SIGTERM);
    Response gone = Get("/ProcessInfo/" + id, adminCookie_);
    EXPECT_NE(gone.body.find("This Process is no longer valid."), std::string::npos);
}

// A list longer than the page's send blocks: every row once, in order, whole.
TEST_F(SystemPages, LongProcessListKeepsEveryRowInOrder) {
    std::vector<std::unique_ptr<Sleeper>> sleepers;
    std::vector<pid_t> ids;
    for (int i = 0; i < 400; ++i) {
        sleepers.push_back(std::make_unique<Sleeper>());
        ASSERT_GT(sleepers.back()->pid(), 0);
        ids.push_back(sleepers.back()->pid());
    }
    std::sort(ids.begin(), ids.end());
    Response list = Get("/ProcessInfo/ID/NOUPDATE", adminCookie_);
    ASSERT_EQ(list.status, 200);
    ASSERT_GT(list.body.size(), 128u * 1024);
    size_t last = 0;
    for (pid_t id : ids) {
        const std::string link = "HREF=\"/ProcessInfo/" + std::to_string(id) + "\"";
        const size_t at = list.body.find(link);
        ASSERT_NE(at, std::string::npos) << id;
        EXPECT_EQ(list.body.find(link, at + 1), std::string::npos) << id;
        EXPECT_GT(at, last) << id;
        last = at;
    }
    // Each row is whole: as many row starts as row ends after the heading rows.
    const size_t table = list.body.find("<TR CLASS=tablehead>");
    ASSERT_NE(table, std::string::npos);
    size_t starts = 0, ends = 0;
    for (size_t at = table; (at = list.body.find("<TR ", at)) != std::string::npos; ++at) ++starts;
    for (size_t at = table; (at = list.body.find("</TR>", at)) != std::string::npos; ++at) ++ends;
    EXPECT_EQ(starts, ends);
    EXPECT_NE(list.body.find("</TD></TR>\n</TABLE>", last), std::string::npos);
}

TEST_F(SystemPages, HardwarePagesAndTheirHelp) {
    struct {
        const char *path, *text;
    } pages[] = {
        {"/InterruptInfo", "Route-Trigger Method"},
        {"/IoMemInfo", "Memory Address"},
        {"/IoPortInfo", "IO Address"},
        {"/Processors", "Processor : 0"},
        {"/ModuleList", "Use Count"},
        {"/BWPartition", "#blocks"},
        {"/BWPartition/Help", "The minor device number"},
        {"/SMBIOS", "System Power Supply"},
        {"/SMBIOS?40", "must be a number from 0 to 39"},
        {"/SMBIOS/HELP", "BIOS Information"},
    };
    for (const auto &p : pages) {
        Response r = Get(p.path, adminCookie_);
        EXPECT_EQ(r.status, 200) << p.path;
        EXPECT_NE(r.body.find(p.text), std::string::npos) << p.path << "\n"
                                                          << r.body.substr(0, 3000);
    }
    if (access("/usr/sbin/dmidecode", X_OK) == 0) {
        Response bios = Get("/SMBIOS?0", adminCookie_);
        EXPECT_NE(bios.body.find("<div style=\"font-weight:bold;margin-left:0px;\">BIOS "
                                 "Information</div>"),
                  std::string::npos)
            << bios.body;
        EXPECT_NE(
            bios.body.find("<div style=\"margin-left:20px;\">Vendor: Zelkova Test BIOS</div>"),
            std::string::npos);
        Response none = Get("/SMBIOS?17", adminCookie_);
        EXPECT_NE(none.body.find("No information available."), std::string::npos) << none.body;
    }
    // Registered only where the kernel has /proc/pci.
    EXPECT_EQ(Get("/PciInfo", adminCookie_).status == 200, access("/proc/pci", R_OK) == 0);
}

TEST_F(SystemPages, CronJobsAreWrittenOnlyBySameSitePostsWithSafeNames) {
    const std::string dir = box_->path("/etc/cron.d");
    const std::string body =
        "name=backup&command=%2Fbin%2Ftrue+--all&hour=02&minutes=30&weekday=*&month=*&day=*";
    // A GET, a cross-site POST and a plain user's POST write nothing.
    EXPECT_EQ(Get("/ScheduledCommands/form?" + body, adminCookie_).status, 200);
    EXPECT_EQ(Exchange("POST /ScheduledCommands/form HTTP/1.1\r\n" + Host() + adminCookie_ +
                       "Sec-Fetch-Site: cross-site\r\nContent-Type: "
                       "application/x-www-form-urlencoded\r\nContent-Length: " +
                       std::to_string(body.size()) + "\r\n\r\n" + body)
                  .status,
              403);
    Post("/ScheduledCommands/form", userCookie_, body);
    EXPECT_EQ(Listing(dir), "");
    // Names that are paths, and lines that would add cron lines, write nothing.
    for (const std::string &bad :
         {std::string("name=..%2Fx&command=true&hour=*&minutes=*&weekday=*&month=*&day=*"),
          std::string("name=a.b&command=true&hour=*&minutes=*&weekday=*&month=*&day=*"),
          std::string("name=x&command=true%0A*+*+*+*+*+root+evil&hour=*&minutes=*&weekday=*&"
                      "month=*&day=*"),
          std::string("name=x&command=true&hour=24&minutes=*&weekday=*&month=*&day=*")}) {
        Response r = Post("/ScheduledCommands/form", adminCookie_, bad);
        EXPECT_EQ(r.status, 200) << bad;
    }
    EXPECT_EQ(Listing(dir), "");
    EXPECT_FALSE(fs::exists(box_->path("/etc/x")));

    Response made = Post("/ScheduledCommands/form", adminCookie_, body);
    EXPECT_NE(made.body.find("was saved"), std::string::npos) << made.body;
    EXPECT_EQ(Read(dir + "/backup"), std::string("#Entry placed in this file by Zelkova for Linux\n"
                                                 "30 2 * * * ") +
                                         SlapdFixture::kAdmin + " /bin/true --all\n");
    struct stat st;
    ASSERT_EQ(stat((dir + "/backup").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    // The same name again is refused and changes nothing.
    const std::string before = Read(dir + "/backup");
    Response again = Post("/ScheduledCommands/form", adminCookie_, body);
    EXPECT_NE(again.body.find("Name already in use:"), std::string::npos);
    EXPECT_EQ(Read(dir + "/backup"), before);

    // Listed with an id; deleting it removes the console's file.
    Response page = Get("/ScheduledCommands", adminCookie_);
    const size_t at = page.body.find("/ScheduledCommands/ID");
    ASSERT_NE(at, std::string::npos) << page.body;
    std::string id = page.body.substr(at + 21, 8);
    // A change rewrites the line in place; the listed id then names the new line.
    Response changed = Post("/ScheduledCommands/form" + id, adminCookie_,
                            "name=backup&command=%2Fbin%2Ftrue&hour=03&minutes=15&weekday=Monday&"
                            "month=*&day=*");
    EXPECT_NE(changed.body.find("was saved"), std::string::npos) << changed.body;
    EXPECT_EQ(Read(dir + "/backup"), std::string("#Entry placed in this file by Zelkova for Linux\n"
                                                 "15 3 * * 1 ") +
                                         SlapdFixture::kAdmin + " /bin/true\n");
    page = Get("/ScheduledCommands", adminCookie_);
    const size_t now = page.body.find("/ScheduledCommands/ID");
    ASSERT_NE(now, std::string::npos);
    id = page.body.substr(now + 21, 8);
    EXPECT_EQ(Get("/ScheduledCommands/formdel" + id, adminCookie_).status, 200);
    EXPECT_TRUE(fs::exists(dir + "/backup"));  // a GET deletes nothing
    Response deleted = Post("/ScheduledCommands/formdel" + id, adminCookie_, "");
    EXPECT_NE(deleted.body.find("was deleted"), std::string::npos) << deleted.body;
    EXPECT_EQ(Listing(dir), "");
}

TEST_F(SystemPages, DownRunsOnlyOnASameSitePostWithItsArgumentVector) {
    const std::string record = wrapperDir_ + "/shutdown.args";
    EXPECT_EQ(Get("/DownOptions/DOWN", adminCookie_).status, 200);
    EXPECT_EQ(Exchange("POST /DownOptions/RESET HTTP/1.1\r\n" + Host() + adminCookie_ +
                       "Origin: http://evil.example\r\nContent-Length: 0\r\n\r\n")
                  .status,
              403);
    EXPECT_FALSE(fs::exists(record));
    char host[65] = {};
    gethostname(host, sizeof host - 1);
    Response reset = Post("/DownOptions/RESET", adminCookie_, "");
    EXPECT_NE(reset.body.find("This may take a few minutes."), std::string::npos) << reset.body;
    EXPECT_EQ(Read(record), std::string("-r\n-t\n5\nnow\n") + host + " is going to be reset.\n");
}

TEST_F(SystemPages, SwapAndPackageActionsRefuseWhatIsNotTheirs) {
    // A name that is no swap area of this machine runs nothing.
    Response swap = Post("/LNXSwap/SWAPOFF/f/etc/passwd", adminCookie_, "");
    EXPECT_NE(swap.body.find("That is not a swap area of this machine."), std::string::npos)
        << swap.body;
    EXPECT_NE(Get("/LNXSwap", adminCookie_).body.find("Swap Information"), std::string::npos);
    // An option where a package name belongs reaches no rpm.
    Response rpm = Post("/Package/REMOVE", adminCookie_, "RPMNAME=--eval%3D%25%28id%29");
    EXPECT_NE(rpm.body.find("That is not a package name."), std::string::npos) << rpm.body;
    EXPECT_EQ(Get("/Package/REMOVE", adminCookie_).status, 200);  // a GET only lists
}

TEST_F(SystemPages, DaemonConfigurationOverviewIsForAdministratorsOnly) {
    Response page = Get("/_PORTAL_CONFIG_", adminCookie_);
    ASSERT_EQ(page.status, 200);
    for (const std::string &text :
         {std::string("Zelkova Configuration Options"), std::string("HTTP Interface Management"),
          "HREF=\"" + box_->path("/etc/opt/tarvek/lanternd.conf") + "?EDIT\"",
          std::string("/BWHealth/nagiosusers"), std::string("Zelkova Certificate Management"),
          std::string("Extend Cindrel Schema for Group Operations."),
          std::string("lanternd Daemon Core File"),
          std::string("ACTION=\"/_PORTAL_CONFIG_/CORE_FILE\"")})
        EXPECT_NE(page.body.find(text), std::string::npos) << text;
    Response refused = Get("/_PORTAL_CONFIG_", userCookie_);
    EXPECT_EQ(refused.body.find("Zelkova Configuration Options"), std::string::npos);
}

TEST_F(SystemPages, CertificatesAreCreatedOnlyWholeFromASoundSameSitePost) {
    const std::string key = box_->path("/etc/opt/tarvek/lanternd/server.key");
    const std::string cert = box_->path("/etc/opt/tarvek/lanternd/server.pem");
    const std::string keyBefore = Read(key), certBefore = Read(cert);
    ASSERT_FALSE(certBefore.empty());
    const std::string form = "CERT_KEY_LENGTH=2048&CERT_KEY_FILE=" + key + "&CERT_FILE=" + cert +
                             "&CERT_DAYS=30&CERT_STATE=Some+State&CERT_CITY=&CERT_ORG=Org%3Cb%3E"
                             "&CERT_OU=&CERT_IP=10.1.2.3&CERT_EMAIL=";
    // A GET, another site's form, missing fields, a weak key or a country
    // the certificate cannot hold: both files stay byte for byte.
    EXPECT_EQ(Get("/_PORTAL_CONFIG_/CREATE_CERT", adminCookie_).status, 200);
    EXPECT_EQ(Exchange("POST /_PORTAL_CONFIG_/CREATE_CERT HTTP/1.1\r\n" + Host() + adminCookie_ +
                       "Origin: http://evil.example\r\nContent-Length: " +
                       std::to_string(form.size() + 16) + "\r\n\r\n" + form + "&CERT_COUNTRY=US")
                  .status,
              403);
    struct {
        std::string extra, message;
    } refused[] = {
        {"&CERT_COUNTRY=", "Error : country, state and organization fields are required."},
        {"&CERT_COUNTRY=USA", "The country must be two letters."},
        {"&CERT_COUNTRY=US&CERT_KEY_LENGTH=1024", "The key length must be a number"},
    };
    for (const auto &r : refused) {
        // A repeated field counts once: the first value stands.
        std::string body = form + r.extra;
        if (r.extra.find("KEY_LENGTH") != std::string::npos)
            body = "CERT_KEY_LENGTH=1024&" + form + "&CERT_COUNTRY=US";
        Response page = Post("/_PORTAL_CONFIG_/CREATE_CERT", adminCookie_, body);
        EXPECT_NE(page.body.find(r.message), std::string::npos) << r.extra << page.body;
        EXPECT_NE(page.body.find("Org&lt;b&gt;"), std::string::npos);
    }
    EXPECT_EQ(Read(key), keyBefore);
    EXPECT_EQ(Read(cert), certBefore);

    Response made = Post("/_PORTAL_CONFIG_/CREATE_CERT", adminCookie_, form + "&CERT_COUNTRY=US");
    EXPECT_NE(made.body.find("CN=10.1.2.3"), std::string::npos) << made.body;
    EXPECT_NE(Read(cert), certBefore);
    struct stat st {};
    ASSERT_EQ(stat(key.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0400u);
    for (const auto &e : fs::directory_iterator(fs::path(cert).parent_path()))
        EXPECT_EQ(e.path().filename().string().find(".new-"), std::string::npos) << e.path();

    // Viewing: by path or by the form's field; a file without certificates says so.
    EXPECT_NE(Get("/_PORTAL_CONFIG_/VIEW_CERT" + cert, adminCookie_).body.find("CN=10.1.2.3"),
              std::string::npos);
    EXPECT_NE(Get("/_PORTAL_CONFIG_/VIEW_CERT?CERT_FILE=" + cert, adminCookie_)
                  .body.find("Public-Key: (2048 bit)"),
              std::string::npos);
    EXPECT_NE(Get("/_PORTAL_CONFIG_/VIEW_CERT/etc/hostname", adminCookie_)
                  .body.find("No certificate could be read from this file."),
              std::string::npos);
}

TEST_F(SystemPages, CertificateChoiceAndSSLv2SwitchAreWrittenWhole) {
    const std::string side = box_->path("/etc/opt/tarvek/OPENSSLv2");
    const std::string cert = box_->path("/etc/opt/tarvek/lanternd/server.pem");
    const std::string sideBefore = Read(side);
    EXPECT_EQ(Get("/_PORTAL_CONFIG_/SSL_CONFIG", adminCookie_).status, 200);
    EXPECT_EQ(Read(side), sideBefore);  // a GET changes nothing
    // Each switch writes the other word (0600) and the page offers the other way back.
    const bool allowed =
        Get("/_PORTAL_CONFIG_", adminCookie_)
            .body.find("Disable access using SSLv2 Certificates") != std::string::npos;
    for (const bool allowing : {allowed, !allowed}) {
        ASSERT_EQ(Post("/_PORTAL_CONFIG_/SSL_CONFIG", adminCookie_, "").status, 302);
        EXPECT_EQ(Read(side), allowing ? "FALSE" : "TRUE");
        struct stat st {};
        ASSERT_EQ(stat(side.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_NE(Get("/_PORTAL_CONFIG_", adminCookie_)
                      .body.find(allowing ? "Enable access using SSLv2 Certificates"
                                          : "Disable access using SSLv2 Certificates"),
                  std::string::npos);
    }

    // Without the distribution's certificate nothing changes; with it the
    // daemon's files become links to it.
    const std::string certBefore = Read(cert);
    Response missing = Post("/_PORTAL_CONFIG_/USE_VARN_CERT", adminCookie_, "");
    EXPECT_NE(missing.body.find("WARNING: VARN CA Certificate not found."), std::string::npos);
    EXPECT_EQ(Read(cert), certBefore);
    box_->writeFile("/etc/ssl/servercerts/servercert.pem", certBefore);
    box_->writeFile("/etc/ssl/servercerts/serverkey.pem", "key");
    Response use = Post("/_PORTAL_CONFIG_/USE_VARN_CERT", adminCookie_, "");
    ASSERT_EQ(use.status, 302) << use.body;
    EXPECT_EQ(fs::read_symlink(cert), box_->path("/etc/ssl/servercerts/servercert.pem"));
    EXPECT_EQ(fs::read_symlink(box_->path("/etc/opt/tarvek/lanternd/server.key")),
              box_->path("/etc/ssl/servercerts/serverkey.pem"));
    EXPECT_NE(Get("/_PORTAL_CONFIG_", adminCookie_)
                  .body.find("lanternd has been configured to use the VARN CA certificate."),
              std::string::npos);
}

TEST_F(SystemPages, RestartsAndCoreFilesRunTheControlScriptDetached) {
    // Without a control script the page says so instead of promising a restart.
    Response none = Post("/_PORTAL_CONFIG_/RESTART_NAGIOS", adminCookie_, "");
    EXPECT_NE(none.body.find("No such file or directory"), std::string::npos) << none.body;
    const std::string record = box_->path("/restart.args");
    for (const char *control : {"/usr/sbin/rctarvek-lanternd", "/usr/sbin/rcnagios"}) {
        box_->writeFile(
            control, std::string("#!/bin/sh\necho \"$(basename \"$0\") $*\" > ") + record + "\n");
        chmod(box_->path(control).c_str(), 0755);
    }
    EXPECT_EQ(Get("/_PORTAL_CONFIG_/RESTART_WARN", adminCookie_).status, 200);
    EXPECT_FALSE(fs::exists(record));  // a GET restarts nothing
    Response nagios = Post("/_PORTAL_CONFIG_/RESTART_NAGIOS", adminCookie_, "");
    EXPECT_NE(nagios.body.find("nagios is being restarted"), std::string::npos);
    EXPECT_EQ(WaitForContent(record), "rcnagios restart\n") << box_->errors();
    fs::remove(record);

    const std::string before = CoreLimit(box_->pid());
    Response flip = Post("/_PORTAL_CONFIG_/CORE_FILE", adminCookie_, "");
    EXPECT_NE(flip.body.find("lanternd is being restarted"), std::string::npos);
    EXPECT_EQ(WaitForContent(record), "rctarvek-lanternd restart\n");
    EXPECT_NE(CoreLimit(box_->pid()), before);
    fs::remove(record);
    Post("/_PORTAL_CONFIG_/CORE_FILE", adminCookie_, "");
    EXPECT_EQ(WaitForContent(record), "rctarvek-lanternd restart\n");
    EXPECT_EQ(CoreLimit(box_->pid()), before);  // twice: as it was
}

// What cn=schema,cn=config holds, read as the directory administrator.
std::string DirectorySchema(const SlapdFixture &slapd, const std::string &passwordFile) {
    return Output({"ldapsearch", "-x", "-LLL", "-o", "ldif-wrap=no", "-H", slapd.uri(), "-D",
                   SlapdFixture::UserDn(SlapdFixture::kAdmin), "-y", passwordFile, "-b",
                   "cn=schema,cn=config", "(objectClass=olcSchemaConfig)", "cn",
                   "olcAttributeTypes", "olcObjectClasses"});
}

TEST_F(SystemPages, SchemaToolExtendsTheDirectoryWithThePasswordOnStandardInput) {
    Response form = Get("/_PORTAL_CONFIG_/EXTEND_KVSSCH_FORM", adminCookie_);
    EXPECT_NE(form.body.find("NAME=USERNAME SIZE=48 VALUE=\"zlkadmin\""), std::string::npos)
        << form.body;
    const std::string schema = box_->path("/opt/tarvek/zlk/zlk.sch");
    ASSERT_TRUE(fs::exists(schema));
    const std::string passwordFile = wrapperDir_ + "/admin.password";
    std::ofstream(passwordFile) << SlapdFixture::kAdminPassword;
    const std::string before = DirectorySchema(*slapd_, passwordFile);
    ASSERT_NE(before.find("dn: cn={0}core,cn=schema,cn=config"), std::string::npos) << before;
    ASSERT_EQ(before.find("zlkGroupMonitorData"), std::string::npos);

    const std::string fields = "ZLK_SCHEMA_FILE=" + schema + "&USERNAME=";
    const std::string admin = SlapdFixture::UserDn(SlapdFixture::kAdmin);
    // Missing fields, an option for a name, a wrong password: nothing is added.
    struct {
        std::string body, message;
    } refused[] = {
        {fields + "zlkadmin&PASSWORD=", "Error : Invalid parameters"},
        {fields + "-x&PASSWORD=s3cret", "cannot take"},
        {fields + admin + "&PASSWORD=wrong%26", "Invalid credentials"},
    };
    for (const auto &r : refused) {
        Response page = Post("/_PORTAL_CONFIG_/EXTEND_KVSSCH", adminCookie_, r.body);
        EXPECT_NE(page.body.find(r.message), std::string::npos) << r.body << page.body;
        EXPECT_EQ(page.body.find("wrong&amp;"), std::string::npos);
    }
    EXPECT_EQ(DirectorySchema(*slapd_, passwordFile), before);

    // The account name the form offers is enough: the tool finds its DN.
    Response done = Post("/_PORTAL_CONFIG_/EXTEND_KVSSCH", adminCookie_,
                         fields + "zlkadmin&PASSWORD=" + SlapdFixture::kAdminPassword);
    EXPECT_NE(done.body.find("Schema zlk added to the directory: 1 attribute types, 1 object "
                             "classes."),
              std::string::npos)
        << done.body;
    EXPECT_NE(done.body.find("<CODE>" + wrapperDir_ + "/kvssch zlkadmin " + schema + "</CODE>"),
              std::string::npos);
    EXPECT_EQ(done.body.find(SlapdFixture::kAdminPassword), std::string::npos);
    const std::string after = DirectorySchema(*slapd_, passwordFile);
    EXPECT_NE(after.find("zlk,cn=schema,cn=config"), std::string::npos) << after;
    EXPECT_NE(after.find("NAME 'zlkGroupMonitorData'"), std::string::npos);
    EXPECT_NE(after.find("NAME 'zlkGroupMonitorHolder'"), std::string::npos);

    // Once is enough: a second run fails and says why.
    Response again = Post("/_PORTAL_CONFIG_/EXTEND_KVSSCH", adminCookie_,
                          fields + admin + "&PASSWORD=" + SlapdFixture::kAdminPassword);
    EXPECT_NE(again.body.find("failed:"), std::string::npos) << again.body;
    EXPECT_EQ(DirectorySchema(*slapd_, passwordFile), after);
}

// The audit trail's last line.
std::string LastAuditLine(const Sandbox &box) {
    std::ifstream in(box.path("/var/opt/tarvek/zlk/private/audit.log"));
    std::string line, last;
    while (std::getline(in, line)) last = line;
    return last;
}

TEST_F(SystemPages, EachActionFamilyLeavesOneAuditLineWithoutSecrets) {
    // The file actions run as the login's own user: a directory anyone may
    // write, outside the root-only sandbox.
    char made[] = "/tmp/zlk-audit-XXXXXX";
    ASSERT_NE(mkdtemp(made), nullptr);
    const std::string dir = made;
    struct Cleanup {
        std::string dir;
        ~Cleanup() { fs::remove_all(dir); }
    } cleanup{dir};
    std::ofstream(dir + "/notes.txt") << "old\n";
    chmod(dir.c_str(), 0777);
    chmod((dir + "/notes.txt").c_str(), 0666);
    fs::create_directories(box_->path("/etc/nagios"));
    Sleeper sleeper;
    const std::string upload =
        "------zlkBoundary\r\nContent-Disposition: form-data; name=\"UploadFile\"; "
        "filename=\"up.txt\"\r\nContent-Type: application/octet-stream\r\n\r\nsecret "
        "content\r\n------zlkBoundary--\r\n";
    const bool htpasswd = access("/usr/bin/htpasswd", X_OK) == 0;
    struct Case {
        std::string path, body, type, action, target, result;
    } cases[] = {
        {dir + "?CREATE_FOLDER", "CREATE_FOLDER_NAME=new%0Aline", kFormType, "folder.create",
         dir + "/new\\x0aline", "ok"},
        {dir + "?UPLOAD", upload, "multipart/form-data; boundary=----zlkBoundary", "file.upload",
         dir + "/up.txt", "ok"},
        {dir + "/notes.txt?EDITSAVE", "EDITFILE=changed+content&FILETYPE=ANSI", kFormType,
         "file.edit", dir + "/notes.txt", "ok"},
        {dir + "/notes.txt?DELETE", "X=1", kFormType, "file.delete", dir + "/notes.txt", "ok"},
        {dir + "/gone.txt?DELETE", "X=1", kFormType, "file.delete", dir + "/gone.txt",
         "failed: No such file or directory"},
        {"/ProcessInfo/SIGKILL/" + std::to_string(sleeper.pid()), "SIGNAL_NUMBER=15", kFormType,
         "process.signal", "pid " + std::to_string(sleeper.pid()) + " signal 15", "ok"},
        {"/Package/REMOVE", "RPMNAME=zlk-no-such-package", kFormType, "package.remove",
         "zlk-no-such-package", "failed: exit status 1"},
        {"/DownOptions/DOWN", "", kFormType, "host.halt", "", "ok"},
        {"/ScheduledCommands/form",
         "name=audited&command=%2Fbin%2Ftrue&hour=02&minutes=30&weekday=*&month=*&day=*", kFormType,
         "cron.create", "audited", "ok"},
        {"/_PORTAL_CONFIG_/CREATE_CERT",
         "CERT_KEY_LENGTH=2048&CERT_KEY_FILE=" + dir + "/k.pem&CERT_FILE=" + dir +
             "/c.pem&CERT_DAYS=30&CERT_COUNTRY=US&CERT_STATE=S&CERT_CITY=&CERT_ORG=O&CERT_OU=&"
             "CERT_IP=10.1.2.3&CERT_EMAIL=",
         kFormType, "certificate.create", dir + "/c.pem", "ok"},
        {"/_PORTAL_CONFIG_/RESTART_NAGIOS", "", kFormType, "nagios.restart",
         box_->path("/usr/sbin/rcnagios"), ""},
        {"/GroupOperations/DELETE_GROUP/no-such-group", "", kFormType, "group.delete",
         "no-such-group", "failed: No such file or directory"},
        {"/BWHealth/usermgmt",
         "USERNAME=auditor&PASSWORD=Pw-Secret-7&CPASSWORD=Pw-Secret-7&OPERATION1=1", kFormType,
         "nagios.user.set", "auditor", "ok"},
    };
    for (const Case &c : cases) {
        if (c.action == "nagios.user.set" && !htpasswd) continue;
        Response r = Post(c.path, adminCookie_, c.body, c.type);
        EXPECT_LT(r.status, 500) << c.path;
        const std::string line = LastAuditLine(*box_);
        SCOPED_TRACE(c.path + "\n" + line);
        EXPECT_NE(line.find(" user=\"" + std::string(SlapdFixture::kAdmin) + "\" from=127.0.0.1 "),
                  std::string::npos);
        EXPECT_NE(line.find(" action=" + c.action + " "), std::string::npos);
        if (c.action != "host.halt") {
            EXPECT_NE(line.find(" target=\"" + c.target + "\""), std::string::npos);
        }
        if (!c.result.empty()) {
            EXPECT_NE(line.find(" result=\"" + c.result + "\""), std::string::npos);
        }
    }
    // A GET of an action and a plain user's refused POST leave no line.
    const std::string before = LastAuditLine(*box_);
    Get("/DownOptions/DOWN", adminCookie_);
    Post("/ScheduledCommands/form", userCookie_, "name=x&command=true");
    EXPECT_EQ(LastAuditLine(*box_), before);

    const std::string trail = box_->readFile("/var/opt/tarvek/zlk/private/audit.log");
    for (const char *secret : {"Pw-Secret-7", "secret content", "changed content", "/bin/true"})
        EXPECT_EQ(trail.find(secret), std::string::npos) << secret;
    struct stat st {};
    ASSERT_EQ(stat(box_->path("/var/opt/tarvek/zlk/private/audit.log").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // The configuration page lists it, newest first, escaped, for administrators only.
    Response page = Get("/_PORTAL_CONFIG_/AUDIT", adminCookie_);
    EXPECT_EQ(page.status, 200);
    const size_t newest = page.body.find("action=nagios.user.set");
    const size_t oldest = page.body.find("action=folder.create");
    EXPECT_NE(oldest, std::string::npos) << page.body;
    if (htpasswd) {
        EXPECT_LT(newest, oldest);
    }
    EXPECT_NE(page.body.find("user=&quot;"), std::string::npos);
    EXPECT_NE(Get("/_PORTAL_CONFIG_", adminCookie_).body.find("/_PORTAL_CONFIG_/AUDIT"),
              std::string::npos);
    EXPECT_EQ(Get("/_PORTAL_CONFIG_/AUDIT", userCookie_).body.find("action="), std::string::npos);
}

TEST_F(SystemPages, VncDesktopsFromTheServiceFileWhichIsNeverCreated) {
    const std::string file = box_->path("/etc/xinetd.d/vnc");
    fs::remove(file);
    Response none = Get("/VNCConsoles", adminCookie_);
    EXPECT_NE(none.body.find("No VNC services are configured on this machine."), std::string::npos);
    EXPECT_FALSE(fs::exists(file));
    // The file is read with the login's identity: like the system's own
    // /etc, the sandbox root must let every user pass for this test.
    chmod(box_->root().c_str(), 0711);
    box_->writeFile("/etc/xinetd.d/vnc",
                    "service vnc1\n{\n\tport = 5901\n\tserver = /usr/bin/Xvnc\n"
                    "\tserver_args = -inetd -once -geometry 1024x768\n}\n");
    Response one =
        Exchange("GET /VNCConsoles HTTP/1.1\r\nHost: <b>evil</b>\r\n" + adminCookie_ + "\r\n");
    EXPECT_EQ(one.body.find("<b>evil"), std::string::npos);
    Response listed = Get("/VNCConsoles", adminCookie_);
    EXPECT_NE(listed.body.find("vnc://127.0.0.1:5901"), std::string::npos) << listed.body;
    EXPECT_NE(listed.body.find("1024 x 768"), std::string::npos);
    EXPECT_NE(listed.body.find("127.0.0.1:1"), std::string::npos);
    EXPECT_EQ(Post("/VNCConsoles", adminCookie_, "").status, 400);
    chmod(box_->root().c_str(), 0700);
}

// Last: the daemon is restarted for real by the packaged control script.
TEST_F(SystemPages, TheControlScriptRestartsTheDaemonWhichThenServesTheNewCertificate) {
    const std::string script = box_->path("/usr/sbin/rctarvek-lanternd");
    fs::create_directories(box_->path("/usr/sbin"));
    fs::copy_file(std::string(LANTERN_SOURCE_DIR) + "/packaging/rctarvek-lanternd", script,
                  fs::copy_options::overwrite_existing);
    chmod(script.c_str(), 0755);
    const std::string daemon = box_->path("/opt/tarvek/lanternd/sbin/lanternd");
    fs::copy_file(LANTERND_BINARY, daemon, fs::copy_options::overwrite_existing);
    chmod(daemon.c_str(), 0755);
    const std::string pidFile = box_->path("/var/run/lanternd.pid");
    // Whatever happens below, the restarted daemon is stopped at the end.
    struct StopRestarted {
        std::string script, root;
        ~StopRestarted() { Output({script, "stop"}, {"LANTERN_ROOT=" + root}); }
    } stop{script, box_->root()};

    Response made = Post(
        "/_PORTAL_CONFIG_/CREATE_CERT", adminCookie_,
        "CERT_KEY_LENGTH=2048&CERT_KEY_FILE=" + box_->path("/etc/opt/tarvek/lanternd/server.key") +
            "&CERT_FILE=" + box_->path("/etc/opt/tarvek/lanternd/server.pem") +
            "&CERT_DAYS=30&CERT_COUNTRY=US&CERT_STATE=S&CERT_ORG=O"
            "&CERT_IP=10.9.8.7");
    ASSERT_NE(made.body.find("CN=10.9.8.7"), std::string::npos) << made.body;
    const std::string before = Read(pidFile);
    Response restart = Post("/_PORTAL_CONFIG_/RESTART_WARN", adminCookie_, "");
    EXPECT_NE(restart.body.find("window.location.href = '/_PORTAL_CONFIG_'; }, 30000"),
              std::string::npos);
    std::string subject;
    for (int i = 0; i < 600 && subject.find("10.9.8.7") == std::string::npos; ++i) {
        // The stopped daemon is this test's child: reaped here, or the
        // script would wait for it as long as it stays a zombie.
        if (box_->pid() > 0)
            box_->waitExit(1);
        else
            usleep(100000);
        const std::string now = Read(pidFile);
        if (now.empty() || now == before) continue;
        // s_client prints the server certificate's "subject=" line.
        subject = Output({"openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(tls_)});
    }
    EXPECT_NE(subject.find("CN = 10.9.8.7"), std::string::npos) << subject << box_->errors();
}

}  // namespace
}  // namespace lantern::test
