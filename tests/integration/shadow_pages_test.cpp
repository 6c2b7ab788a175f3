// The shadow pages end to end: the real daemon with the file-sharing stand-in
// and the console module, real PAM logins (a plain user and a directory
// administrator), a volume with its shadow area, and the policy engine
// checking every second. A policy is made through the form, runs at once and
// moves its file; changes are same-site POSTs of the administrator only.
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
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

class ShadowPages : public ::testing::Test {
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
        const std::string sharing = box_->installFileSharing();
        const std::string console = box_->installConsole();
        if (sharing.empty() || console.empty()) {
            skip_ = "the console is not built";
            return;
        }
        PrepareConsoleLogins(*box_, *slapd_);
        for (const char *d : {"/volumes/VOLS", "/volumes/VOLS-shadow", "/volumes/BULK",
                              "/volumes/FULL", "/volumes/FULL-shadow", "/_admin"})
            fs::create_directories(box_->path(d));
        // BULK's shadow is on a tmpfs: its moves copy across file systems,
        // so that a run of many files lasts while requests come in.
        char bulkShadow[] = "/dev/shm/zlk-shadow-pages-XXXXXX";
        ASSERT_NE(mkdtemp(bulkShadow), nullptr);
        bulkShadow_ = bulkShadow;
        box_->writeFile("/etc/opt/tarvek/hbxserv.conf",
                        "VOLUME VOLS " + box_->path("/volumes/VOLS") + "\nSHADOW_VOLUME VOLS " +
                            box_->path("/volumes/VOLS-shadow") + "\nVOLUME BULK " +
                            box_->path("/volumes/BULK") + "\nSHADOW_VOLUME BULK " + bulkShadow_ +
                            "\nVOLUME FULL " + box_->path("/volumes/FULL") +
                            "\nSHADOW_VOLUME FULL " + box_->path("/volumes/FULL-shadow") + "\n");
        // The merged-view file system's stand-ins.
        const std::string pellux = std::string(LANTERN_SOURCE_DIR) + "/platform/filesharing/pellux";
        for (const auto &[from, to] :
             {std::pair{"/pelluxConfig.py", "/opt/tarvek/hbxserv/sbin/pelluxConfig.py"},
              std::pair{"/tarvek-pellux", "/etc/init.d/tarvek-pellux"}}) {
            fs::create_directories(fs::path(box_->path(to)).parent_path());
            fs::copy_file(pellux + from, box_->path(to), fs::copy_options::overwrite_existing);
        }
        box_->writeFile("/etc/opt/tarvek/zlk2hbx/parameters.conf",
                        "DUPLICATE_SHADOW_FILE_BROADCAST=0\nDUPLICATE_SHADOW_FILE_ACTION=2\n");
        tls_ = FreePort();
        box_->writeConfig("addr 127.0.0.1:" + std::to_string(tls_) +
                          " keyfile=/etc/opt/tarvek/lanternd/server.key"
                          " certfile=/etc/opt/tarvek/lanternd/server.pem\n"
                          "ShadowPolicyInterval 1\n" +
                          sharing + console);
        box_->start();
        ASSERT_TRUE(box_->waitForPidFile()) << box_->output();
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
        delete slapd_;
        if (!bulkShadow_.empty()) fs::remove_all(bulkShadow_);
        box_ = nullptr;
        slapd_ = nullptr;
    }
    void SetUp() override {
        if (!skip_.empty()) GTEST_SKIP() << skip_;
    }

    static ConsoleClient Client(int port = 0) { return {port ? port : tls_}; }
    static Response Exchange(const std::string &request, int port = 0) {
        return Client(port).Exchange(request);
    }
    static std::string Host() { return Client().Host(); }
    static std::string LogIn(const std::string &user, const std::string &password, int port = 0) {
        return Client(port).LogIn(user, password);
    }
    static Response Get(const std::string &path, const std::string &cookie) {
        return Client().Get(path, cookie);
    }
    static Response Post(const std::string &path, const std::string &cookie,
                         const std::string &body, const std::string &extra = "") {
        return Client().Post(path, cookie + extra, body);
    }
    static std::string Read(const std::string &absolute) { return box_->readFile(absolute); }
    static std::string PolicyFile() { return Read("/volumes/VOLS/._BRELLOW/shadow_policy.xml"); }
    // A new form's id.
    static std::string NewId() {
        Response form = Post("/shadowvol/N", adminCookie_, "");
        std::smatch m;
        if (!std::regex_search(form.body, m, std::regex("NAME=UNIQUEID VALUE=([0-9A-F]{8})")))
            return "";
        return m[1];
    }
    // The first of repeated fields counts: extra comes before the defaults.
    static std::string Form(const std::string &name, const std::string &id,
                            const std::string &extra = "") {
        return "name=" + name + extra +
               "&shour=0&sminutes=0&ehour=0&eminutes=0&weekday=Saturday&month=January&day=1"
               "&frequency=Weekly&status=Active&VOLUME=VOLS&OPERATION=00000001&SCOPE=0"
               "&SEARCHSTRING=*.dat&sizedir=%27%3E%27+Greater+than&SIZESTRING=0&UNIQUEID=" +
               id;
    }
    template <typename F>
    static bool WaitFor(F done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return true;
    }

    // Files named <dir>/d<n>/f<m><suffix> in BULK's primary area.
    static void MakeBulkFiles(const std::string &dir, int count, const std::string &suffix) {
        for (int i = 0; i < count; ++i) {
            const std::string d =
                box_->path("/volumes/BULK/" + dir + "/d" + std::to_string(i / 1000));
            if (i % 1000 == 0) fs::create_directories(d);
            std::ofstream(d + "/f" + std::to_string(i) + suffix) << "x";
        }
    }
    static size_t CountFiles(const std::string &root) {
        size_t n = 0;
        if (fs::exists(root))
            for (const auto &e : fs::recursive_directory_iterator(root)) n += e.is_regular_file();
        return n;
    }
    static bool Running() {
        return Get("/shadowvol", adminCookie_).body.find("Currently running") != std::string::npos;
    }
    // Moves the engine's clock (sandbox only) to the given time of today.
    static void SetClock(int hour, int minute, int second) {
        const time_t now = time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        local.tm_hour = hour;
        local.tm_min = minute;
        local.tm_sec = second;
        local.tm_isdst = -1;
        box_->writeFile("/var/opt/tarvek/zlk/shadow-clock",
                        std::to_string(static_cast<long long>(mktime(&local) - now)) + "\n");
    }

    static Sandbox *box_;
    static SlapdFixture *slapd_;
    static int tls_;
    static std::string skip_, userCookie_, adminCookie_, bulkShadow_;
};
Sandbox *ShadowPages::box_ = nullptr;
SlapdFixture *ShadowPages::slapd_ = nullptr;
int ShadowPages::tls_ = 0;
std::string ShadowPages::skip_, ShadowPages::userCookie_, ShadowPages::adminCookie_,
    ShadowPages::bulkShadow_;

TEST_F(ShadowPages, OptionsPageListsTheVolumeAndItsShadow) {
    Response r = Get("/shadowvol", adminCookie_);
    ASSERT_EQ(r.status, 200) << r.raw;
    for (const char *text :
         {"Shelvane Options", "Volume Information", "VOLS", "Shadowed", "/hbxdinv/SHADOW",
          "Shelvane Policies", "Create a new policy", "Stop all running policies",
          "Duplicate File Resolution Options", "Pellux Configuration"})
        EXPECT_NE(r.body.find(text), std::string::npos) << text;
    EXPECT_EQ(r.body.find("_ADMIN"), std::string::npos);
    EXPECT_NE(r.body.find("<OPTION VALUE=2 SELECTED>"), std::string::npos);
    // The duplicate-file options: a same-site POST of the administrator,
    // the action one of the five.
    const std::string parameters = "/etc/opt/tarvek/zlk2hbx/parameters.conf";
    const std::string before = Read(parameters);
    EXPECT_NE(Post("/shadowvol/A", adminCookie_, "RESOLUTION=7").body.find("nothing was changed"),
              std::string::npos);
    EXPECT_EQ(Post("/shadowvol/A", userCookie_, "BROADCAST=1&RESOLUTION=4").status, 302);
    EXPECT_EQ(Read(parameters), before);
    Post("/shadowvol/A", adminCookie_, "BROADCAST=1&RESOLUTION=4");
    EXPECT_NE(Read(parameters).find("DUPLICATE_SHADOW_FILE_BROADCAST=1"), std::string::npos);
    EXPECT_NE(Read(parameters).find("DUPLICATE_SHADOW_FILE_ACTION=4"), std::string::npos);
    // A login without the console's volume rights does not reach the pages.
    EXPECT_EQ(Get("/shadowvol", userCookie_).status, 302);
}

TEST_F(ShadowPages, ExecuteNowRunsThePolicyAndMovesItsFiles) {
    box_->writeFile("/volumes/VOLS/reports/q1.dat", "first quarter");
    box_->writeFile("/volumes/VOLS/keep.txt", "stays");
    const std::string id = NewId();
    ASSERT_EQ(id.size(), 8u);
    Response stored = Post("/shadowvol/F" + id, adminCookie_,
                           Form("Archive+%3Cb%3Eold%3C%2Fb%3E", id, "&EXECUTE=00000001"));
    ASSERT_EQ(stored.status, 200);
    EXPECT_NE(stored.body.find("The policy was stored."), std::string::npos) << stored.body;
    // The name is text, never markup.
    EXPECT_NE(stored.body.find("Archive &lt;b&gt;old&lt;/b&gt;"), std::string::npos);
    EXPECT_EQ(stored.body.find("<b>old"), std::string::npos);
    EXPECT_NE(PolicyFile().find("<name>Archive &lt;b&gt;old&lt;/b&gt;</name>"), std::string::npos);
    ASSERT_TRUE(WaitFor([] { return box_->exists("/volumes/VOLS-shadow/reports/q1.dat"); }))
        << box_->output();
    EXPECT_EQ(Read("/volumes/VOLS-shadow/reports/q1.dat"), "first quarter");
    EXPECT_FALSE(box_->exists("/volumes/VOLS/reports/q1.dat"));
    EXPECT_TRUE(box_->exists("/volumes/VOLS/keep.txt"));
    ASSERT_TRUE(WaitFor([] {
        return PolicyFile().find("<total_files_moved>00000001<") != std::string::npos;
    })) << PolicyFile();
    Response edit = Get("/shadowvol/E" + id, adminCookie_);
    EXPECT_NE(edit.body.find("Total files moved:"), std::string::npos);
    EXPECT_NE(edit.body.find("/shadowvol/D" + id), std::string::npos);
    // The audit log is offered on the options page.
    EXPECT_NE(Get("/shadowvol", adminCookie_).body.find("VOLS.audit.log?VIEW"), std::string::npos);
}

TEST_F(ShadowPages, ChangesAreSameSitePostsOfTheAdministratorOnly) {
    const std::string id = NewId();
    ASSERT_EQ(id.size(), 8u);
    const std::string before = PolicyFile();
    // A GET, another site's POST, a plain user's POST: nothing is stored.
    EXPECT_EQ(Get("/shadowvol/F" + id + "?" + Form("ViaGet", id), adminCookie_).status, 200);
    EXPECT_EQ(Post("/shadowvol/F" + id, adminCookie_, Form("CrossSite", id),
                   "Origin: http://evil.example\r\n")
                  .status,
              403);
    EXPECT_EQ(Post("/shadowvol/F" + id, userCookie_, Form("PlainUser", id)).status, 302);
    // Bad values: refused with a message, nothing stored.
    for (const std::string &bad : {Form("BadScope", id, "&SCOPE=3"), Form("OtherId", "0000ABCD"),
                                   Form("Dotdot", id, "&SCOPE=1&SUBPATH1=..%2F..%2Fetc"),
                                   Form("NoVolume", id, "&VOLUME=NOPE"), Form("Nul%00", id),
                                   Form("Hour", id, "&shour=24")}) {
        Response r = Post("/shadowvol/F" + id, adminCookie_, bad);
        EXPECT_NE(r.body.find("othing was stored"), std::string::npos) << bad;
    }
    EXPECT_EQ(PolicyFile(), before);

    // Stored, then deleted.
    ASSERT_NE(Post("/shadowvol/F" + id, adminCookie_, Form("Deletable", id)).body.find("stored."),
              std::string::npos);
    EXPECT_NE(PolicyFile().find("<name>Deletable</name>"), std::string::npos);
    // A second new policy of the same name gets " new " and the time.
    const std::string second = NewId();
    ASSERT_NE(second, id);
    Post("/shadowvol/F" + second, adminCookie_, Form("Deletable", second));
    EXPECT_NE(PolicyFile().find("<name>Deletable new "), std::string::npos);
    EXPECT_EQ(Get("/shadowvol/D" + id, adminCookie_).status, 200);  // a GET deletes nothing
    EXPECT_NE(PolicyFile().find("<name>Deletable</name>"), std::string::npos);
    Post("/shadowvol/D" + id, userCookie_, "");
    EXPECT_NE(PolicyFile().find("<name>Deletable</name>"), std::string::npos);
    EXPECT_NE(Post("/shadowvol/D" + id, adminCookie_, "").body.find("deleted"), std::string::npos);
    EXPECT_EQ(PolicyFile().find("<name>Deletable</name>"), std::string::npos);
    Post("/shadowvol/D" + second, adminCookie_, "");
    // Stopping all with none running changes nothing.
    EXPECT_EQ(Post("/shadowvol/T", adminCookie_, "").status, 200);
}

TEST_F(ShadowPages, MergedViewSwitches) {
    const std::string state = "/opt/tarvek/hbxserv/sbin/pellux.autoload";
    EXPECT_NE(Get("/shadowvol", adminCookie_).body.find("NAME=AUTOLOAD VALUE=1>"),
              std::string::npos);
    EXPECT_EQ(Post("/shadowvol/SFSAutoload", userCookie_, "AUTOLOAD=1&BoxUnclicked=1").status, 302);
    EXPECT_FALSE(box_->exists(state));
    Response on = Post("/shadowvol/SFSAutoload", adminCookie_, "AUTOLOAD=1&BoxUnclicked=1");
    EXPECT_TRUE(box_->exists(state));
    EXPECT_NE(on.body.find("NAME=AUTOLOAD VALUE=1 CHECKED"), std::string::npos);
    Post("/shadowvol/SFSAutoload", adminCookie_, "BoxUnclicked=1");
    EXPECT_FALSE(box_->exists(state));
    EXPECT_EQ(Get("/shadowvol/SFSLoad", adminCookie_).status, 200);  // a GET starts nothing
    EXPECT_FALSE(box_->exists("/etc/init.d/pellux.started"));
    EXPECT_NE(Post("/shadowvol/SFSLoad", adminCookie_, "").body.find("was started"),
              std::string::npos);
    EXPECT_TRUE(box_->exists("/etc/init.d/pellux.started"));
}

// Eight clients store 200 policies while a policy moves files and rewrites
// the same policy files: every one is kept, and so are the run's counters.
TEST_F(ShadowPages, SavesDuringARunAreAllKept) {
    constexpr int kMoving = 20000;
    MakeBulkFiles("run", kMoving, ".blk");
    const std::string mover = NewId();
    ASSERT_EQ(mover.size(), 8u);
    ASSERT_NE(Post("/shadowvol/F" + mover, adminCookie_,
                   Form("Mover", mover,
                        "&VOLUME=BULK&SEARCHSTRING=*.blk&EXECUTE=00000001&status=Inactive"))
                  .body.find("The policy was stored."),
              std::string::npos);
    ASSERT_TRUE(WaitFor([] { return CountFiles(bulkShadow_ + "/run") > 0; })) << box_->output();
    ASSERT_TRUE(Running());

    constexpr int kClients = 8, kEach = 25;
    std::atomic<int> refused{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c)
        clients.emplace_back([c, &refused] {
            for (int i = 0; i < kEach; ++i) {
                const std::string id = NewId();
                const std::string name = "Client" + std::to_string(c) + "-" + std::to_string(i);
                if (id.size() != 8 ||
                    Post("/shadowvol/F" + id, adminCookie_, Form(name, id, "&status=Inactive"))
                            .body.find("The policy was stored.") == std::string::npos)
                    ++refused;
            }
        });
    for (std::thread &t : clients) t.join();
    const bool stillRunning = Running();
    std::printf("the run was %s when the last save ended\n", stillRunning ? "going" : "over");
    EXPECT_EQ(refused.load(), 0);
    Post("/shadowvol/T", adminCookie_, "");
    ASSERT_TRUE(WaitFor([] { return !Running(); }));

    const std::string file = PolicyFile();
    for (int c = 0; c < kClients; ++c)
        for (int i = 0; i < kEach; ++i) {
            const std::string name =
                "<name>Client" + std::to_string(c) + "-" + std::to_string(i) + "</name>";
            EXPECT_NE(file.find(name), std::string::npos) << name;
        }
    // The run's record: what it counted is what lies in the shadow.
    const std::string bulk = Read("/volumes/BULK/._BRELLOW/shadow_policy.xml");
    const size_t moved = CountFiles(bulkShadow_ + "/run");
    char total[64];
    std::snprintf(total, sizeof total, "<total_files_moved>%08zX<", moved);
    EXPECT_NE(bulk.find(total), std::string::npos) << total << "\n" << bulk;
    EXPECT_EQ(moved + CountFiles(box_->path("/volumes/BULK/run")), static_cast<size_t>(kMoving));
}

// A daily policy of 22:00 to 22:02 starts when the engine's clock says 22:00
// and ends, files left, when the clock passes 22:02 during its run.
TEST_F(ShadowPages, TheTimeWindowEndsARun) {
    constexpr int kFiles = 20000;
    MakeBulkFiles("night", kFiles, ".win");
    SetClock(21, 59, 0);
    const std::string id = NewId();
    ASSERT_EQ(id.size(), 8u);
    ASSERT_NE(Post("/shadowvol/F" + id, adminCookie_,
                   Form("Nightly", id,
                        "&VOLUME=BULK&SEARCHSTRING=*.win&frequency=Daily"
                        "&shour=22&sminutes=0&ehour=22&eminutes=2"))
                  .body.find("The policy was stored."),
              std::string::npos);
    SetClock(22, 0, 30);
    ASSERT_TRUE(WaitFor([] { return CountFiles(bulkShadow_ + "/night") > 0; })) << box_->output();
    SetClock(22, 5, 0);
    EXPECT_TRUE(WaitFor([] {
        return box_->output().find("Policy time expired; exiting.") != std::string::npos;
    })) << box_->output();
    ASSERT_TRUE(WaitFor([] { return !Running(); }));
    box_->writeFile("/var/opt/tarvek/zlk/shadow-clock", "0\n");
    const size_t moved = CountFiles(bulkShadow_ + "/night");
    const size_t left = CountFiles(box_->path("/volumes/BULK/night"));
    EXPECT_GT(left, 0u) << "the run went on past its window";
    EXPECT_EQ(moved + left, static_cast<size_t>(kFiles));
    const std::string bulk = Read("/volumes/BULK/._BRELLOW/shadow_policy.xml");
    EXPECT_NE(bulk.find("<last_hour>22<"), std::string::npos) << bulk;
}

// A policy whose volume is full cannot be written: the page says so and the
// policy is not kept (the engine would run what nobody stored).
TEST_F(ShadowPages, ASaveOnAFullVolumeIsRefused) {
    const std::string full = box_->path("/volumes/FULL");
    ASSERT_EQ(mount("zlk-full", full.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=128k,mode=0755"),
              0)
        << strerror(errno);
    struct Unmount {
        std::string path;
        ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
    } unmount{full};
    // A first policy while there is room; then the rest fills.
    const std::string first = NewId();
    ASSERT_EQ(first.size(), 8u);
    ASSERT_NE(Post("/shadowvol/F" + first, adminCookie_,
                   Form("Fits", first, "&VOLUME=FULL&status=Inactive"))
                  .body.find("The policy was stored."),
              std::string::npos);
    const std::string before = Read("/volumes/FULL/._BRELLOW/shadow_policy.xml");
    ASSERT_NE(before.find("<name>Fits</name>"), std::string::npos);
    {
        std::ofstream filler(full + "/filler", std::ios::binary);
        const std::string block(4096, 'f');
        for (int i = 0; i < 64 && filler.write(block.data(), block.size()); ++i) filler.flush();
    }
    const std::string id = NewId();
    ASSERT_EQ(id.size(), 8u);
    Response r = Post("/shadowvol/F" + id, adminCookie_,
                      Form("Too+much", id, "&VOLUME=FULL&status=Inactive"));
    EXPECT_NE(r.body.find("could not be written; nothing was stored."), std::string::npos)
        << r.body;
    EXPECT_EQ(Get("/shadowvol", adminCookie_).body.find("Too much"), std::string::npos);
    // The audit trail says so too.
    const std::string trail = Read("/var/opt/tarvek/zlk/private/audit.log");
    EXPECT_NE(trail.find("action=policy.store target=\"id " + id +
                         " Too much\" result=\"failed: the policy file could not be written\""),
              std::string::npos)
        << trail;
    EXPECT_EQ(Read("/volumes/FULL/._BRELLOW/shadow_policy.xml"), before);
    for (const auto &e : fs::directory_iterator(full + "/._BRELLOW"))
        EXPECT_NE(e.path().extension(), ".tmp") << e.path();
    // With room again the same form is stored.
    fs::remove(full + "/filler");
    EXPECT_NE(Post("/shadowvol/F" + id, adminCookie_,
                   Form("Too+much", id, "&VOLUME=FULL&status=Inactive"))
                  .body.find("The policy was stored."),
              std::string::npos);
}

// Without the file-sharing module the pages are not registered.
TEST_F(ShadowPages, OnlyWithTheFileSharingModule) {
    EXPECT_EQ(Get("/shadowvol", adminCookie_).status, 200);
    Sandbox bare;
    const std::string console = bare.installConsole();
    PrepareConsoleLogins(bare, *slapd_);
    const int port = FreePort();
    bare.writeConfig("addr 127.0.0.1:" + std::to_string(port) +
                     " keyfile=/etc/opt/tarvek/lanternd/server.key"
                     " certfile=/etc/opt/tarvek/lanternd/server.pem\n" +
                     console);
    bare.start();
    ASSERT_TRUE(bare.waitForPidFile()) << bare.output();
    const std::string cookie = LogIn(SlapdFixture::kAdmin, SlapdFixture::kAdminPassword, port);
    ASSERT_FALSE(cookie.empty());
    // The path falls to the file browser, which finds no such file.
    Response r = Exchange("GET /shadowvol HTTP/1.1\r\n" + Host() + cookie + "\r\n", port);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body.find("Shelvane"), std::string::npos);
    EXPECT_TRUE(WaitFor([&] {
        return bare.output().find("Dispatching policy manager thread") != std::string::npos;
    })) << bare.output();
    bare.signal(SIGTERM);
    EXPECT_GE(bare.waitExit(), 0);
}

}  // namespace
}  // namespace lantern::test
