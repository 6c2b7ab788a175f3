// The inventory pages end to end: the real daemon with the console module and
// the file-sharing stand-in, real PAM logins (a plain user and a directory
// administrator) and a small fixture tree of volumes. Files change only on a
// same-site POST; outside names come out as text.
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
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
// Names that are markup, and an extension that would end a script string.
constexpr char kMarkupName[] = "<b>y.txt";
constexpr char kScriptName[] = "x.',alert(1),'";

// Percent-encodes everything but unreserved characters ("/" kept when asked).
std::string Encode(const std::string &text, bool keepSlash = false) {
    static const char *hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || (keepSlash && c == '/')) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// The form field of a listed file: its checkbox value is the path in URL
// form, which the browser encodes once more.
std::string EntryField(const std::string &path) {
    return "&ENTRY_NUMBER=" + Encode(Encode(path));
}

class InventoryPages : public ::testing::Test {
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
        const std::string load = box_->installConsole();
        if (load.empty() || sharing.empty()) {
            skip_ = "the console module is not built";
            return;
        }
        PrepareConsoleLogins(*box_, *slapd_);
        MakeTree();
        box_->writeFile("/etc/opt/tarvek/hbxserv.conf",
                        "VOLUME VOLT " + tree_ + "/VOLT\nSHADOW_VOLUME VOLT " + tree_ +
                            "/VOLT-shadow\nVOLUME PLAIN " + tree_ + "/PLAIN\n");
        tls_ = FreePort();
        box_->writeConfig("addr 127.0.0.1:" + std::to_string(tls_) +
                          " keyfile=/etc/opt/tarvek/lanternd/server.key"
                          " certfile=/etc/opt/tarvek/lanternd/server.pem\n" +
                          sharing + load);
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
        if (!tree_.empty()) fs::remove_all(tree_);
        box_ = nullptr;
        slapd_ = nullptr;
    }
    void SetUp() override {
        if (!skip_.empty()) GTEST_SKIP() << skip_;
    }

    static void Write(const std::string &path, const std::string &content, mode_t mode = 0644) {
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << content;
        chmod(path.c_str(), mode);
    }

    // tree_/report   the tallied fixture (root's, readable by all)
    //   a.txt 10, b.TXT 20, .profile 5, a.b.tar 7, <b>y.txt 4, x.',alert(1),' 3,
    //   n.t?t 6, sub/c.txt 1, sub/hard.txt (a second name of a.txt), lnk -> a.txt
    // tree_/private  one file for all, and hidden/ (0700, root's) with three
    // tree_/VOLT, VOLT-shadow, PLAIN   the stand-in's volumes
    static void MakeTree() {
        char name[] = "/tmp/zlk-inv-it-XXXXXX";
        tree_ = mkdtemp(name);
        chmod(tree_.c_str(), 0755);
        const std::string r = tree_ + "/report";
        Write(r + "/a.txt", std::string(10, 'a'));
        Write(r + "/b.TXT", std::string(20, 'b'));
        Write(r + "/.profile", std::string(5, 'p'));
        Write(r + "/a.b.tar", std::string(7, 't'));
        Write(r + "/" + kMarkupName, std::string(4, 'y'));
        Write(r + "/" + kScriptName, std::string(3, 'x'));
        Write(r + "/n.t?t", std::string(6, 'n'));
        Write(r + "/sub/c.txt", "c");
        fs::create_hard_link(r + "/a.txt", r + "/sub/hard.txt");
        fs::create_symlink(r + "/a.txt", r + "/lnk");
        Write(tree_ + "/private/open.txt", "open");
        Write(tree_ + "/private/hidden/1.txt", "1");
        Write(tree_ + "/private/hidden/2.txt", "2");
        Write(tree_ + "/private/hidden/3.txt", "3");
        chmod((tree_ + "/private/hidden").c_str(), 0700);
        for (const char *volume : {"/VOLT", "/VOLT-shadow", "/PLAIN"})
            fs::create_directories(tree_ + volume + "/._BRELLOW");
        Write(tree_ + "/VOLT/docs/f.dat", "shift me");
        Write(tree_ + "/PLAIN/p.dat", "plain");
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
                         const std::string &body, const std::string &extra = "") {
        return Client().Post(rawPath, cookie + extra, body);
    }
    static Response Report(const std::string &directory, const std::string &cookie) {
        return Post("/hbxdinv/DOIT2", cookie, "TARGETDIR=" + Encode(directory) + "&inventory2=x");
    }
    static std::string Read(const std::string &path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // The value cell after a key statistics label.
    static std::string Statistic(const std::string &page, const std::string &label) {
        std::smatch m;
        const std::regex row(label + "</TD><TD CLASS=\"tablecol\" ALIGN=RIGHT>([^<]*)</TD>");
        return std::regex_search(page, m, row) ? m[1].str() : "(missing)";
    }

    static Sandbox *box_;
    static SlapdFixture *slapd_;
    static int tls_;
    static std::string skip_, tree_, userCookie_, adminCookie_;
};
Sandbox *InventoryPages::box_ = nullptr;
SlapdFixture *InventoryPages::slapd_ = nullptr;
int InventoryPages::tls_ = 0;
std::string InventoryPages::skip_, InventoryPages::tree_, InventoryPages::userCookie_,
    InventoryPages::adminCookie_;

TEST_F(InventoryPages, VolumeListHelpPagesAndRefusals) {
    Response list = Get("/hbxdinv", adminCookie_);
    ASSERT_EQ(list.status, 200);
    EXPECT_NE(list.body.find("HBX Volumes Available for Inventory"), std::string::npos);
    EXPECT_NE(list.body.find("/hbxdinv/SHADOW" + Encode(tree_ + "/VOLT-shadow", true) + "?" +
                             Encode(tree_ + "/VOLT", true) + "\">VOLT</A>"),
              std::string::npos)
        << list.body;
    EXPECT_NE(list.body.find("/hbxdinv/SCAN?" + Encode(tree_ + "/PLAIN", true) + "\">PLAIN</A>"),
              std::string::npos);
    EXPECT_EQ(list.body.find(">_ADMIN<"), std::string::npos);

    const struct {
        const char *key, *title;
    } help[] = {{"HELP1", "HBX Volume Inventory"},
                {"HELP2", "General File Inventory"},
                {"HELP3", "Shadow Volume Inventory Report"},
                {"HELP4", "Volume Inventory"},
                {"HELP5", "Inventory Detail Report"},
                {"HELP7", "Shelvane Options"},
                {"HELP8", "New Shadow Volume Policy"},
                {"HELP9", "View or Edit Shadow Volume Policy"},
                {"THELP", "Volume Trustee Help"}};
    for (const auto &h : help) {
        Response r = Get(std::string("/hbxdinv/") + h.key, userCookie_);
        EXPECT_EQ(r.status, 200) << h.key;
        EXPECT_NE(r.body.find(std::string("<H2>") + h.title), std::string::npos)
            << h.key << "\n"
            << r.body.substr(0, 2000);
    }
    // With the file-sharing module installed both inventories are linked.
    const std::string outline = Get("/side.html", adminCookie_).body;
    EXPECT_NE(outline.find("General File Inventory"), std::string::npos) << outline;
    EXPECT_NE(outline.find("HBX Volume Inventory"), std::string::npos);
    // Without a login nothing is listed; bad commands get a page of their own.
    EXPECT_EQ(Get("/hbxdinv", "").body.find("HBX Volumes Available"), std::string::npos);
    EXPECT_EQ(Get("/hbxdinv2", "").body.find("Browse Subdirectories"), std::string::npos);
    EXPECT_NE(Get("/hbxdinv/NOSUCH", adminCookie_).body.find("Bad Http request"),
              std::string::npos);
    EXPECT_NE(Get("/hbxdinv/FIND/0x_1_txt?/tmp", adminCookie_).body.find("Bad Http request"),
              std::string::npos);
}

TEST_F(InventoryPages, ReportTalliesAndEscapesTheFixture) {
    Response page = Report(tree_ + "/report", adminCookie_);
    ASSERT_EQ(page.status, 200);
    const std::string &b = page.body;
    // Eight files (the second name of a.txt adds nothing), 56 bytes, the
    // start and sub, one linked file; extensions txt, TXT as txt, tar, none,
    // t?t and the quoted one.
    EXPECT_EQ(Statistic(b, "Total Files"), "8") << b.substr(0, 6000);
    EXPECT_EQ(Statistic(b, "Total Subdirectories"), "2");
    EXPECT_EQ(Statistic(b, "Soft Link Files"), "1");
    EXPECT_EQ(Statistic(b, "File Types"), "5");
    EXPECT_EQ(Statistic(b, "Space In Use"), "0 MB");
    // The row is named as the extension was first met: "txt" or "TXT".
    EXPECT_TRUE(
        std::regex_search(b, std::regex("/hbxdinv/FIND/00_0_(txt|TXT)\\?" +
                                        Encode(tree_ + "/report", true) + "\">(txt|TXT)</A>")));
    EXPECT_NE(
        b.find("/hbxdinv/FIND/00_0_?" + Encode(tree_ + "/report", true) + "\">(No Extension)</A>"),
        std::string::npos);
    for (const char *chart :
         {"ct-FileTypeByByte", "ct-FileOwnerByCount", "ct-LastModifiedByByte",
          "ct-LastAccessByCount", "ct-FileChangeByByte", "ct-FileSizeByCount", "ct-FilesScanned"})
        EXPECT_NE(b.find(chart), std::string::npos) << chart;
    // The quoted extension is a script string in the charts and text in the table.
    EXPECT_EQ(b.find("',alert(1),'"), std::string::npos);
    EXPECT_NE(b.find("'\\x27,alert(1),\\x27'"), std::string::npos);
    EXPECT_NE(b.find(">&#39;,alert(1),&#39;</A>"), std::string::npos);
    EXPECT_NE(b.find("SRANGE3\" VALUE=\"00000008\""), std::string::npos);

    // The progress slot of the finished scan holds its file count.
    std::smatch slot;
    ASSERT_TRUE(std::regex_search(b, slot, std::regex("progress_0_([0-9]+)")));
    Response progress = Get("/hbxdinv/SCAN?/progress_0_" + slot[1].str(), adminCookie_);
    EXPECT_EQ(progress.body, "8");
    // The page's poll needs no login (the daemon lets exactly this address through).
    EXPECT_EQ(Get("/hbxdinv/SCAN?/progress_0_" + slot[1].str(), "").body, "8");
    EXPECT_EQ(Get("/hbxdinv/SCAN?/progress_0_16", adminCookie_).body, "0");

    // A path that is not there is refused; a trailing "/" counts the same.
    EXPECT_NE(Report(tree_ + "/none", adminCookie_).body.find("Invalid path"), std::string::npos);
    EXPECT_EQ(Statistic(Report(tree_ + "/report/", adminCookie_).body, "Total Files"), "8");
}

TEST_F(InventoryPages, ListingsShowExactlyWhatTheRowCounted) {
    const std::string root = Encode(tree_ + "/report", true);
    const struct {
        std::string command;
        std::vector<std::string> listed, absent;
        const char *found;
    } rows[] = {
        {"/hbxdinv/FIND/00_0_txt?" + root,
         {"&lt;b&gt;y.txt</A>", "/a.txt</A>", "/b.TXT</A>", "/sub/c.txt</A>", "/sub/hard.txt</A>"},
         {"n.t?t</A>", ".profile</A>"},
         "5"},
        // "?" in an extension is a character, not a wildcard.
        {"/hbxdinv/FIND/00_0_t%3Ft?" + root, {"/n.t?t</A>"}, {"/a.txt</A>"}, "1"},
        // A file reached through a link is listed, though only its target was tallied.
        {"/hbxdinv/FIND/00_0_?" + root, {"/.profile</A>", "/lnk</A>"}, {"/a.b.tar</A>"}, "2"},
        // Size bucket 0 (below 1 KB) holds every file; bucket 11 does not exist.
        {"/hbxdinv/FIND/03_0_*?" + root,
         {"/a.b.tar</A>", "/lnk</A>", " *** Softlink ***"},
         {},
         "10"},
        {"/hbxdinv/FIND/03_11_*?" + root, {}, {"/a.txt</A>"}, nullptr},
        {"/hbxdinv/FIND/06_0_root?" + root, {"/a.b.tar</A>"}, {}, "10"},
    };
    for (const auto &row : rows) {
        Response r = Get(row.command, adminCookie_);
        EXPECT_EQ(r.status, 200) << row.command;
        for (const std::string &text : row.listed)
            EXPECT_NE(r.body.find(text), std::string::npos) << row.command << ": " << text;
        for (const std::string &text : row.absent)
            EXPECT_EQ(r.body.find(text), std::string::npos) << row.command << ": " << text;
        if (row.found)
            EXPECT_NE(r.body.find(std::string("Entries Found</B> ") + row.found), std::string::npos)
                << row.command << "\n"
                << r.body.substr(r.body.size() > 3000 ? r.body.size() - 3000 : 0);
        else
            EXPECT_EQ(r.body.find("Entries Found"), std::string::npos) << row.command;
        EXPECT_EQ(r.body.find("<b>y"), std::string::npos);
    }
    // The checkbox value is the path in URL form.
    Response txt = Get(rows[0].command, adminCookie_);
    EXPECT_NE(txt.body.find("VALUE=\"" + Encode(tree_ + "/report/" + kMarkupName) + "\""),
              std::string::npos);
    // A custom filter (files modified within the last day below 1 KB named
    // "*.t*") and a search form over a size row, each with and without
    // subdirectories: only the checked box descends into sub/.
    const std::string filter =
        "SEARCHSTRING=*.t*&OWNER=ffffffff&MODIFIED=00000000&DRANGE0=00000001&SRANGE0=00000001";
    const struct {
        std::string command, body;
        const char *found;
        bool sub;
    } searches[] = {
        {"/hbxdinv/CUSTOM?", filter + "&SUBDIRFLAG=on", "6", true},
        {"/hbxdinv/CUSTOM?", filter, "4", false},
        {"/hbxdinv/FSFIND/03_0?", "SEARCHSTRING=*.tar&SUBDIRFLAG=on", "1", false},
        {"/hbxdinv/FSFIND/03_0?", "SEARCHSTRING=c.txt&SUBDIRFLAG=on", "1", true},
        {"/hbxdinv/FSFIND/03_0?", "SEARCHSTRING=c.txt", "0", false},
    };
    for (const auto &search : searches) {
        Response r = Post(search.command + root, adminCookie_, search.body);
        EXPECT_NE(r.body.find(std::string("Entries Found</B> ") + search.found), std::string::npos)
            << search.command << search.body << "\n"
            << r.body;
        EXPECT_EQ(r.body.find("/sub/c.txt</A>") != std::string::npos, search.sub)
            << search.command << search.body;
    }
    // The report's custom form offers the choice, checked.
    EXPECT_NE(Report(tree_ + "/report", adminCookie_)
                  .body.find("<INPUT TYPE=CHECKBOX NAME=\"SUBDIRFLAG\" VALUE=\"on\" CHECKED>"),
              std::string::npos);
    EXPECT_NE(Get("/hbxdinv/CUSTOM?" + root, adminCookie_).body.find("Bad Http method"),
              std::string::npos);
    // An owner that is not hexadecimal is refused, never read as root's id.
    Response bad = Post("/hbxdinv/CUSTOM?" + root, adminCookie_, "OWNER=root");
    EXPECT_NE(bad.body.find("The form could not be read:"), std::string::npos) << bad.body;
    EXPECT_EQ(bad.body.find("Entries Found"), std::string::npos);
}

TEST_F(InventoryPages, FileActionsOnlyAsSameSitePostsBelowTheListedTree) {
    const std::string dir = tree_ + "/actions";
    const std::string odd = dir + "/a &b%20+#c\"'.txt";
    Write(dir + "/gone.txt", "delete me");
    Write(odd, "odd name");
    Write(dir + "/keep.txt", "moved? never over this");
    Write(dir + "/target/keep.txt", "existing target");
    Write(tree_ + "/canary", "canary");
    const std::string source = "&SOURCEPATH=" + Encode(dir);
    const std::string remove = "CUSTOMTYPE=0&DELETE=x" + source + EntryField(dir + "/gone.txt");

    // A GET and a cross-site POST delete nothing.
    EXPECT_EQ(Get("/hbxdinv/DOIT/50_0_txt?" + remove, adminCookie_).status, 200);
    Post("/hbxdinv/DOIT/50_0_txt", adminCookie_, remove, "Origin: https://evil.example\r\n");
    Post("/hbxdinv/DOIT/50_0_txt", adminCookie_, remove, "Sec-Fetch-Site: cross-site\r\n");
    EXPECT_TRUE(fs::exists(dir + "/gone.txt"));
    // A path outside the listed tree is refused.
    Response outside = Post("/hbxdinv/DOIT/50_0_txt", adminCookie_,
                            "DELETE=x" + source + EntryField(dir + "/../canary"));
    EXPECT_NE(outside.body.find("Could not delete:"), std::string::npos) << outside.body;
    EXPECT_EQ(Read(tree_ + "/canary"), "canary");

    // Copy and move keep any name exactly and never replace a file.
    Response copied = Post("/hbxdinv/DOIT/50_0_txt", adminCookie_,
                           "COPY=x&CTARGETDIR=" + Encode(dir + "/target") + source +
                               EntryField(odd) + EntryField(dir + "/keep.txt"));
    EXPECT_NE(copied.body.find("Total files copied:</B> 1"), std::string::npos) << copied.body;
    EXPECT_EQ(Read(dir + "/target/a &b%20+#c\"'.txt"), "odd name");
    EXPECT_EQ(Read(dir + "/target/keep.txt"), "existing target");
    EXPECT_EQ(copied.body.find("#c\"'"), std::string::npos);  // shown as text
    Response moved = Post(
        "/hbxdinv/DOIT/50_0_txt", adminCookie_,
        "MOVE=x&TARGETDIR=" + Encode(dir + "/target/") + source + EntryField(dir + "/keep.txt"));
    EXPECT_NE(moved.body.find("Could not move:"), std::string::npos);
    EXPECT_EQ(Read(dir + "/keep.txt"), "moved? never over this");
    EXPECT_EQ(Read(dir + "/target/keep.txt"), "existing target");

    Response deleted = Post("/hbxdinv/DOIT/50_0_txt", adminCookie_, remove);
    EXPECT_NE(deleted.body.find("Total files deleted:</B> 1"), std::string::npos) << deleted.body;
    EXPECT_FALSE(fs::exists(dir + "/gone.txt"));
}

TEST_F(InventoryPages, AUserCountsOnlyWhatTheUserMayRead) {
    EXPECT_EQ(Statistic(Report(tree_ + "/private", adminCookie_).body, "Total Files"), "4");
    Response user = Report(tree_ + "/private", userCookie_);
    EXPECT_EQ(Statistic(user.body, "Total Files"), "1") << user.body.substr(0, 4000);
    // The user's delete of root's file fails and leaves it.
    Response refused = Post("/hbxdinv/DOIT/50_0_txt", userCookie_,
                            "DELETE=x&SOURCEPATH=" + Encode(tree_ + "/private") +
                                EntryField(tree_ + "/private/open.txt"));
    EXPECT_NE(refused.body.find("Could not delete:"), std::string::npos);
    EXPECT_TRUE(fs::exists(tree_ + "/private/open.txt"));
    // The general inventory browses subdirectories.
    Response browse = Get("/hbxdinv2?" + Encode(tree_, true), userCookie_);
    EXPECT_NE(browse.body.find("/hbxdinv2?" + Encode(tree_ + "/report", true) + "\">report</A>"),
              std::string::npos)
        << browse.body;
}

TEST_F(InventoryPages, VolumeReportIsSavedWholeAndSparesAPlantedLink) {
    const std::string plain = tree_ + "/PLAIN";
    // The trend thread writes each volume's first record at start.
    for (int i = 0; i < 200 && !fs::exists(plain + "/._BRELLOW/VOLDATA.TDF"); ++i) usleep(100000);
    ASSERT_TRUE(fs::exists(plain + "/._BRELLOW/VOLDATA.TDF"));
    Write(tree_ + "/canary", "canary");
    fs::create_symlink(tree_ + "/canary", plain + "/PLAIN_Inventory.html");
    Response page = Get("/hbxdinv/SCAN?" + Encode(plain, true), adminCookie_);
    ASSERT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("Available space trend graph"), std::string::npos);
    EXPECT_NE(page.body.find("new Chartist.Line"), std::string::npos);
    EXPECT_EQ(Read(tree_ + "/canary"), "canary");
    ASSERT_FALSE(fs::is_symlink(plain + "/PLAIN_Inventory.html"));
    const std::string saved = Read(plain + "/PLAIN_Inventory.html");
    EXPECT_NE(saved.find("Inventory Report for:"), std::string::npos);
    EXPECT_NE(saved.find("File Extension"), std::string::npos);
    EXPECT_EQ(saved.find("Chartist.Bar"), std::string::npos);  // charts stay out of the file
    EXPECT_EQ(saved.find("</BODY></HTML>"), saved.size() - 14);
    // Two scans at once each put a whole report in place, never a mix.
    std::vector<std::thread> scans;
    for (int i = 0; i < 2; ++i)
        scans.emplace_back([&] { Get("/hbxdinv/SCAN?" + Encode(plain, true), adminCookie_); });
    for (std::thread &scan : scans) scan.join();
    const std::string again = Read(plain + "/PLAIN_Inventory.html");
    EXPECT_EQ(again.find("Inventory Report for:"), again.rfind("Inventory Report for:"));
    EXPECT_EQ(again.find("</HTML>"), again.size() - 7);
    for (const auto &entry : fs::directory_iterator(plain))
        EXPECT_EQ(entry.path().filename().string().rfind(".PLAIN", 0), std::string::npos)
            << entry.path();
}

// The daemon stopped while a volume report is being written: the report
// saved before stays (or a whole report of the whole tree replaces it), no
// temporary is left beside it, and the daemon starts again.
TEST_F(InventoryPages, SigtermMidScanLeavesNoCutReport) {
    const std::string big = tree_ + "/BIG";
    for (int d = 0; d < 40; ++d)
        for (int f = 0; f < 400; ++f)
            Write(big + "/d" + std::to_string(d) + "/f" + std::to_string(f) + ".e" +
                      std::to_string(f % 50),
                  "x");
    const std::string before = "<HTML>the report saved before</BODY></HTML>";
    Write(big + "/BIG_Inventory.html", before);
    const std::string volumes = Read(box_->path("/etc/opt/tarvek/hbxserv.conf"));
    box_->writeFile("/etc/opt/tarvek/hbxserv.conf", volumes + "VOLUME BIG " + big + "\n");
    auto temporaryLeft = [&] {
        for (const auto &entry : fs::directory_iterator(big))
            if (entry.path().filename().string().rfind(".BIG_Inventory.html.", 0) == 0) return true;
        return false;
    };

    std::atomic<bool> answered{false};
    std::thread scan([&] {
        Get("/hbxdinv/SCAN?" + Encode(big, true), adminCookie_);
        answered = true;
    });
    // The temporary appears when the page starts; stop the daemon then (on a
    // fast machine the page may have completed: then its report is whole).
    for (int i = 0; i < 20000 && !answered && !temporaryLeft(); ++i) usleep(1000);
    box_->signal(SIGTERM);
    EXPECT_GE(box_->waitExit(), 0) << box_->output();
    scan.join();
    box_->writeFile("/etc/opt/tarvek/hbxserv.conf", volumes);

    EXPECT_FALSE(temporaryLeft());
    const std::string saved = Read(big + "/BIG_Inventory.html");
    if (saved != before) {
        // A walk cut short must not pass for the volume's report.
        std::string files = Statistic(saved, "Total Files");
        std::erase(files, ',');
        EXPECT_GE(std::atoi(files.c_str()), 16000) << files;
        EXPECT_EQ(saved.find("Inventory Report for:"), saved.rfind("Inventory Report for:"));
        EXPECT_EQ(saved.find("</HTML>"), saved.size() - 7);
    }

    // The daemon comes back and serves the volume again.
    box_->start();
    ASSERT_TRUE(box_->waitForPidFile()) << box_->output();
    userCookie_ = LogIn(kUser, kPassword);
    adminCookie_ = LogIn(SlapdFixture::kAdmin, SlapdFixture::kAdminPassword);
    ASSERT_FALSE(adminCookie_.empty());
    EXPECT_FALSE(temporaryLeft());
    EXPECT_EQ(Get("/hbxdinv", adminCookie_).status, 200);
    fs::remove_all(big);
}

TEST_F(InventoryPages, ShadowReportAndAShiftThereAndBack) {
    const std::string primary = tree_ + "/VOLT", shadow = tree_ + "/VOLT-shadow";
    Response report =
        Get("/hbxdinv/SHADOW" + Encode(shadow, true) + "?" + Encode(primary, true), adminCookie_);
    ASSERT_EQ(report.status, 200);
    for (const char *text :
         {"Primary Volume Tree:", "Shadow Volume Tree:", "Shadow Files", "ct-PrimaryEntriesScanned",
          "ct-ShadowEntriesScanned", "Custom Shadow Volume Options"})
        EXPECT_NE(report.body.find(text), std::string::npos) << text;
    EXPECT_NE(report.body.find("//P" + Encode(shadow, true)), std::string::npos);

    const std::string there = "CUSTOMTYPE=1&SHIFT=x&SOURCEPATH=" + Encode(primary) +
                              "&MIRRORPATH=" + Encode(shadow) + EntryField(primary + "/docs/f.dat");
    EXPECT_EQ(Get("/hbxdinv/DOIT/61_0_*?" + there, adminCookie_).status, 200);
    EXPECT_TRUE(fs::exists(primary + "/docs/f.dat"));  // a GET moves nothing
    Response moved = Post("/hbxdinv/DOIT/61_0_*", adminCookie_, there);
    EXPECT_NE(moved.body.find("Total files moved:</B> 1"), std::string::npos) << moved.body;
    EXPECT_EQ(Read(shadow + "/docs/f.dat"), "shift me");
    EXPECT_FALSE(fs::exists(primary + "/docs/f.dat"));
    // A path with ".." never reaches the file-sharing module.
    Response dots = Post("/hbxdinv/DOIT/61_0_*", adminCookie_,
                         "CUSTOMTYPE=2&SHIFT=x&SOURCEPATH=" + Encode(shadow) +
                             "&MIRRORPATH=" + Encode(primary) + EntryField(shadow + "/../canary"));
    EXPECT_NE(dots.body.find("Could not move:"), std::string::npos);
    Response back = Post("/hbxdinv/DOIT/61_0_*", adminCookie_,
                         "CUSTOMTYPE=2&SHIFT=x&SOURCEPATH=" + Encode(shadow) +
                             "&MIRRORPATH=" + Encode(primary) + EntryField(shadow + "/docs/f.dat"));
    EXPECT_NE(back.body.find("Total files moved:</B> 1"), std::string::npos) << back.body;
    EXPECT_EQ(Read(primary + "/docs/f.dat"), "shift me");
}

}  // namespace
}  // namespace lantern::test
