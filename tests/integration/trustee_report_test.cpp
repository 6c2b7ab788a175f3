// Trustee reports end to end: the real daemon with the console module and the
// file-sharing stand-in, a volume on the storage stand-in (FUSE, with the
// metadata attribute), the identity broker, a directory administrator's
// login, and an SMTP sink for the mailed reports.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "console_logins.h"
#include "peers.h"
#include "sandbox.h"
#include "slapd_fixture.h"
#include "storage_standins.h"

namespace lantern::test {
namespace {

namespace fs = std::filesystem;

const std::string kAlice = "a1000000000000000000000000000001";
const std::string kOps = "a2000000000000000000000000000002";
const std::string kStranger = "a3000000000000000000000000000003";
const std::string kMarkup = "a4000000000000000000000000000004";

class TrusteeReports : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        skip_ = ConsoleLoginsUnavailable();
        if (!skip_.empty()) return;
        slapd_ = new SlapdFixture;
        if (!slapd_->ok()) {
            skip_ = "slapd: " + slapd_->error();
            return;
        }
        smtp_ = new SmtpSink;
        if (!smtp_->start()) {
            skip_ = "no SMTP sink (python3-aiosmtpd)";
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
        box_->writeFile("/etc/opt/tarvek/zlk2hbx/identities.conf",
                        kAlice + " .CN=alice.OU=staff.O=corp\n" + kOps + " Operators\n" + kMarkup +
                            " .CN=<b>x&y\".O=corp\n");
        standIns_ = new StorageStandIns(box_->root());
        volume_ = box_->path("/volumes/JSV");
        backing_ = box_->path("/jsv-backing");
        fs::create_directories(volume_);
        fs::create_directories(backing_);
        fs::create_directories(box_->path("/_admin"));
        ASSERT_TRUE(standIns_->Mount(backing_, volume_));
        MakeTree();
        box_->writeFile("/etc/opt/tarvek/hbxserv.conf", "VOLUME JSV " + volume_ + "\n");
        tls_ = FreePort();
        box_->writeConfig("addr 127.0.0.1:" + std::to_string(tls_) +
                          " keyfile=/etc/opt/tarvek/lanternd/server.key"
                          " certfile=/etc/opt/tarvek/lanternd/server.pem\n"
                          "mailserver 127.0.0.1:" +
                          std::to_string(smtp_->port()) + "\nmailto ops@example.org\n" + sharing +
                          load);
        box_->start();
        ASSERT_TRUE(box_->waitForPidFile()) << box_->output();
        adminCookie_ =
            ConsoleClient{tls_}.LogIn(SlapdFixture::kAdmin, SlapdFixture::kAdminPassword);
        ASSERT_FALSE(adminCookie_.empty());
    }
    static void TearDownTestSuite() {
        if (box_) {
            box_->signal(SIGTERM);
            box_->waitExit();
        }
        delete standIns_;  // stops the broker and unmounts, whatever happened
        delete box_;
        delete smtp_;
        delete slapd_;
        standIns_ = nullptr;
        box_ = nullptr;
        smtp_ = nullptr;
        slapd_ = nullptr;
    }
    void SetUp() override {
        if (!skip_.empty()) GTEST_SKIP() << skip_;
        standIns_->StopBroker();  // each test starts the one it wants
    }

    static void Tag(const std::string &path, const std::string &value) {
        ASSERT_EQ(setxattr(path.c_str(), "brellow.metadata2", value.data(), value.size(), 0), 0)
            << path;
    }
    // <b>y.txt   alice SRWCEMFA, the markup identity RW, a stranger R
    // sub/       Operators
    // sub/plain  no metadata; lnk -> <b>y.txt (not followed)
    static void MakeTree() {
        std::ofstream(volume_ + "/<b>y.txt") << "y";
        fs::create_directories(volume_ + "/sub");
        std::ofstream(volume_ + "/sub/plain") << "p";
        fs::create_symlink(volume_ + "/<b>y.txt", volume_ + "/lnk");
        Tag(volume_ + "/<b>y.txt",
            MetadataValue(kAlice, {{kAlice, 0x1FF}, {kMarkup, 0x3}, {kStranger, 0x1}}));
        Tag(volume_ + "/sub", MetadataValue(kOps, {{kOps, 0x13}}));
    }
    static Response Get(const std::string &path) {
        return ConsoleClient{tls_}.Get(path, adminCookie_);
    }
    static std::string Statistic(const std::string &page, const std::string &label) {
        std::smatch m;
        const std::regex row(label + "</TD><TD CLASS=\"tablecol\" ALIGN=RIGHT>([^<]*)</TD>");
        return std::regex_search(page, m, row) ? m[1].str() : "(missing)";
    }
    static std::string Scan() { return "/hbxdinv/TSCAN?" + UrlEncode(volume_); }

    static Sandbox *box_;
    static SlapdFixture *slapd_;
    static SmtpSink *smtp_;
    static StorageStandIns *standIns_;
    static int tls_;
    static std::string skip_, adminCookie_, volume_, backing_;
};
Sandbox *TrusteeReports::box_ = nullptr;
SlapdFixture *TrusteeReports::slapd_ = nullptr;
SmtpSink *TrusteeReports::smtp_ = nullptr;
StorageStandIns *TrusteeReports::standIns_ = nullptr;
int TrusteeReports::tls_ = 0;
std::string TrusteeReports::skip_, TrusteeReports::adminCookie_, TrusteeReports::volume_,
    TrusteeReports::backing_;

TEST_F(TrusteeReports, ReportOfAStorageVolumeIsSavedWholeAndEscaped) {
    ASSERT_TRUE(standIns_->StartBroker());
    Response page = Get(Scan());
    ASSERT_EQ(page.status, 200);
    const std::string &body = page.body;
    EXPECT_NE(body.find("Volume Trustee Report for:"), std::string::npos);
    EXPECT_NE(body.find("/hbxdvol/hbxbrowse/JSV/%3Cb%3Ey.txt?LOCK\">/JSV/&lt;b&gt;y.txt</A>"),
              std::string::npos)
        << body;
    EXPECT_NE(body.find("/hbxdvol/hbxbrowse/JSV/sub?INFO\">/JSV/sub</A>"), std::string::npos);
    EXPECT_NE(body.find("SRWCEMFA &nbsp;&nbsp;&nbsp;&nbsp; <b>User / Group</b>  "
                        ".CN=alice.OU=staff.O=corp</dd>"),
              std::string::npos);
    EXPECT_NE(body.find("_RW_____ &nbsp;&nbsp;&nbsp;&nbsp; <b>User / Group</b>  "
                        ".CN=&lt;b&gt;x&amp;y&quot;.O=corp</dd>"),
              std::string::npos);
    EXPECT_EQ(body.find("<b>x&y"), std::string::npos);
    EXPECT_EQ(body.find("did not answer"), std::string::npos);
    EXPECT_EQ(Statistic(body, "Total Trustees"), "3");  // the stranger is left out
    EXPECT_EQ(Statistic(body, "Files with Trustees"), "1");
    EXPECT_EQ(Statistic(body, "Subdirectories with Trustees"), "1");

    // The saved copy: whole, in place, no temporary left.
    std::ifstream saved(volume_ + "/JSV_Trustee.html");
    const std::string copy((std::istreambuf_iterator<char>(saved)), {});
    EXPECT_NE(copy.find("Volume Trustee Report for:"), std::string::npos);
    EXPECT_NE(copy.find("Files with Trustees"), std::string::npos);
    for (const auto &entry : fs::directory_iterator(volume_))
        EXPECT_EQ(entry.path().filename().string().rfind(".JSV_Trustee.html.", 0),
                  std::string::npos);

    // The report page lists it, mails it for a listed volume only.
    Response list = Get("/hbxtreport");
    ASSERT_EQ(list.status, 200);
    EXPECT_NE(list.body.find("/hbxdinv/TSCAN?" + volume_ + "\">Create"), std::string::npos)
        << list.body;
    EXPECT_NE(list.body.find("/hbxtreport/MAIL?JSV"), std::string::npos);
    EXPECT_EQ(list.body.find(">_ADMIN<"), std::string::npos);
    Response refused = Get("/hbxtreport/MAIL?_ADMIN");
    EXPECT_NE(refused.body.find("No such volume: _ADMIN"), std::string::npos);
    Response unknown = Get("/hbxtreport/MAIL?%3Cscript%3E");
    EXPECT_NE(unknown.body.find("No such volume: &lt;script&gt;"), std::string::npos);
    // Delivery itself is the mail service's: here the report is handed over
    // for a listed volume only.
    Response mailed = Get("/hbxtreport/MAIL?JSV");
    EXPECT_NE(mailed.body.find("handed to the mail service: JSV"), std::string::npos);
    Response missing = Get("/hbxreport/MAIL?JSV");  // no inventory report saved
    EXPECT_NE(missing.body.find("There is no saved report of JSV"), std::string::npos);
    Response help = Get("/hbxtreport/HELP");
    EXPECT_NE(help.body.find("HBX Trustee Report"), std::string::npos);
    standIns_->StopBroker();
}

// A shadowed volume: the report page links the two-tree report, which lists
// each tree's trustees under its own heading with paths named by the volume,
// counts each area in its own column, and saves one whole report.
TEST_F(TrusteeReports, ShadowReportCoversBothTreesInTheirOwnColumns) {
    const std::string shadow = box_->path("/volumes/JSV-shadow");
    const std::string shadowBacking = box_->path("/jsv-shadow-backing");
    fs::create_directories(shadow);
    fs::create_directories(shadowBacking);
    ASSERT_TRUE(standIns_->Mount(shadowBacking, shadow));
    fs::create_directories(shadow + "/arch");
    std::ofstream(shadow + "/arch/old & new.txt") << "o";
    Tag(shadow + "/arch/old & new.txt", MetadataValue(kOps, {{kOps, 0x3}, {kAlice, 0x1}}));
    box_->writeFile("/etc/opt/tarvek/zlk2hbx/identities.conf",
                    kAlice + " .CN=alice.OU=staff.O=corp\n" + kOps + " Operators\n" + kMarkup +
                        " .CN=<b>x&y\".O=corp\n");
    box_->writeFile("/etc/opt/tarvek/hbxserv.conf",
                    "VOLUME JSV " + volume_ + "\nSHADOW_VOLUME JSV " + shadow + "\n");
    struct Restore {
        ~Restore() {
            box_->writeFile("/etc/opt/tarvek/hbxserv.conf", "VOLUME JSV " + volume_ + "\n");
        }
    } restore;
    ASSERT_TRUE(standIns_->StartBroker());

    Response list = Get("/hbxtreport");
    ASSERT_EQ(list.status, 200);
    std::smatch link;
    ASSERT_TRUE(std::regex_search(list.body, link, std::regex("/hbxdinv/TSHADOW[^\"]*")))
        << list.body;
    EXPECT_EQ(link.str(), "/hbxdinv/TSHADOW" + shadow + "?" + volume_);
    Response page = Get(link.str());
    ASSERT_EQ(page.status, 200);
    const std::string &body = page.body;
    EXPECT_NE(body.find("Shadow Volume Trustee Report"), std::string::npos);
    const size_t primaryAt = body.find("Primary Volume Tree: " + volume_ + "</H4>");
    const size_t shadowAt = body.find("Shadow Volume Tree: " + shadow + "</H4>");
    const size_t aliceFile = body.find("/hbxdvol/hbxbrowse/JSV/%3Cb%3Ey.txt?LOCK");
    const size_t shadowFile = body.find(
        "/hbxdvol/hbxbrowse/JSV/arch/old%20%26%20new.txt?LOCK\">"
        "/JSV/arch/old &amp; new.txt</A>");
    ASSERT_NE(primaryAt, std::string::npos) << body;
    ASSERT_NE(shadowAt, std::string::npos);
    ASSERT_NE(aliceFile, std::string::npos);
    ASSERT_NE(shadowFile, std::string::npos) << body;
    EXPECT_LT(primaryAt, aliceFile);
    EXPECT_LT(aliceFile, shadowAt);
    EXPECT_LT(shadowAt, shadowFile);
    EXPECT_EQ(body.find("did not answer"), std::string::npos);
    // Totals, primary area, shadow area.
    auto columns = [&](const std::string &label) {
        std::smatch m;
        const std::string cell = "</TD><TD CLASS=\"tablecol\" ALIGN=RIGHT>([^<]*)";
        const std::regex row(label + cell + cell + cell);
        return std::regex_search(body, m, row) ? m[1].str() + "|" + m[2].str() + "|" + m[3].str()
                                               : "(missing)";
    };
    EXPECT_EQ(columns("Total Trustees"), "5|3|2");
    EXPECT_EQ(columns("Files with Trustees"), "2|1|1");
    EXPECT_EQ(columns("Subdirectories with Trustees"), "1|1|0");

    std::ifstream saved(volume_ + "/JSV_Trustee.html");
    const std::string copy((std::istreambuf_iterator<char>(saved)), {});
    EXPECT_NE(copy.find("Shadow Volume Tree:"), std::string::npos);
    EXPECT_NE(copy.find("Key Statistics"), std::string::npos);
    for (const auto &entry : fs::directory_iterator(volume_))
        EXPECT_EQ(entry.path().filename().string().rfind(".JSV_Trustee.html.", 0),
                  std::string::npos);
    standIns_->StopBroker();
}

TEST_F(TrusteeReports, BrokerDownOrGarbageIsNamedOnThePage) {
    // Fresh names only: the daemon's cache keeps those of an earlier report.
    const std::string fresh = "b1000000000000000000000000000009";
    box_->writeFile("/etc/opt/tarvek/zlk2hbx/identities.conf", fresh + " Fresh\n");
    Tag(volume_ + "/sub/plain", MetadataValue(fresh, {{fresh, 0x1}}));
    for (bool garbage : {false, true}) {
        SCOPED_TRACE(garbage ? "garbage" : "down");
        if (garbage) {
            ASSERT_TRUE(standIns_->StartBroker(true));
        }
        Response page = Get(Scan());
        ASSERT_EQ(page.status, 200);
        EXPECT_NE(page.body.find("The identity broker did not answer"), std::string::npos);
        EXPECT_EQ(page.body.find("Fresh"), std::string::npos);
        standIns_->StopBroker();
    }
    ASSERT_TRUE(standIns_->StartBroker());
    Response page = Get(Scan());
    EXPECT_NE(page.body.find("<b>User / Group</b>  Fresh</dd>"), std::string::npos);
    EXPECT_EQ(page.body.find("did not answer"), std::string::npos);
    standIns_->StopBroker();
    ASSERT_EQ(removexattr((volume_ + "/sub/plain").c_str(), "brellow.metadata2"), 0);
}

}  // namespace
}  // namespace lantern::test
