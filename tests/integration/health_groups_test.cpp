// Server groups inside the real daemon: a group built item by item in its
// cookie, saved as a group file, listed, loaded and deleted, by an
// administrator and by a plain user; names that leave the group directory
// refused; 50 items without an oversized request head; a group stored in and
// loaded from a directory object, and the two directory errors; mail of a
// critical item once per window, whoever refreshes the page.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "console_logins.h"
#include "http_client.h"
#include "peers.h"
#include "sandbox.h"
#include "slapd_fixture.h"

namespace lantern::test {
namespace {

namespace fs = std::filesystem;

constexpr char kGroups[] = "/opt/tarvek/zlk/ZLKGroups";
constexpr char kTypes[] = "/opt/tarvek/zlk/ZLKGroupHealthInfo";
// Every duration of the health family runs this many times faster.
constexpr int kTimeScale = 30;

class HealthGroupPages : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        skip_ = ConsoleLoginsUnavailable();
        if (!skip_.empty()) return;
        SlapdTree tree;
        tree.groupSchema = true;
        tree.adminWrites = true;
        slapd_ = new SlapdFixture(tree);
        SlapdTree bare;
        bare.adminWrites = true;
        bareSlapd_ = new SlapdFixture(bare);
        if (!slapd_->ok() || !bareSlapd_->ok()) {
            skip_ = "slapd: " + slapd_->error() + bareSlapd_->error();
            return;
        }
        smtp_ = new SmtpSink;
        if (!smtp_->start()) {
            skip_ = "the SMTP sink does not start";
            return;
        }
        box_ = new Sandbox;
        const std::string load = box_->installConsole();
        if (load.empty()) {
            skip_ = "the console module is not built";
            return;
        }
        PrepareConsoleLogins(*box_, *slapd_);
        box_->writeFile("/he/code", "1");
        box_->writeFile(kTypes,
                        "<ZLK_Health_Item_Definition><Type_Name>CODE</Type_Name><Display_Name>"
                        "Code</Display_Name><Platform>Linux</Platform><Health_Test><Command_Line>"
                        "exit \"$(cat " +
                            box_->path("/he/code") +
                            ")\"</Command_Line><Result><Value>0</Value><Return_Value>"
                            "HEALTH_STATUS_UP</Return_Value></Result><Result><!Value>0</!Value>"
                            "<Return_Value>HEALTH_STATUS_RED</Return_Value></Result></Health_Test>"
                            "</ZLK_Health_Item_Definition>\n");
        const int plain = FreePort();
        tls_ = FreePort();
        StartDaemon(*box_, plain, tls_,
                    "mailserver 127.0.0.1:" + std::to_string(smtp_->port()) +
                        "\nmailto ops@example.org\nmailfrom console@example.org\n"
                        "HealthTimeScale " +
                        std::to_string(kTimeScale) + "\n" + load);
        userCookie_ = Client().LogIn(kConsoleUser, kConsoleUserPassword);
        adminCookie_ = Client().LogIn(SlapdFixture::kAdmin, SlapdFixture::kAdminPassword);
        if (userCookie_.empty() || adminCookie_.empty()) skip_ = "logins refused";
    }
    static void TearDownTestSuite() {
        if (box_ && box_->pid() > 0) {
            box_->signal(SIGTERM);
            box_->waitExit();
        }
        delete box_;
        delete smtp_;
        delete slapd_;
        delete bareSlapd_;
        box_ = nullptr;
        smtp_ = nullptr;
        slapd_ = bareSlapd_ = nullptr;
    }
    void SetUp() override {
        if (!skip_.empty()) GTEST_SKIP() << skip_;
    }

    static ConsoleClient Client() { return {tls_}; }
    // The login's cookie line with the group draft added.
    static std::string With(const std::string &login, const std::string &draft) {
        if (draft.empty()) return login;
        return login.substr(0, login.size() - 2) + "; ZLKGroupDataCookie=" + draft + "\r\n";
    }
    // The draft a response set, or "" when it set none.
    static std::string DraftOf(const Response &r) {
        const std::string key = "Set-Cookie: ZLKGroupDataCookie=";
        const size_t at = r.raw.find(key);
        if (at == std::string::npos) return "";
        const size_t start = at + key.size();
        return r.raw.substr(start, r.raw.find_first_of(";\r", start) - start);
    }
    static Response Post(const std::string &path, const std::string &cookie,
                         const std::string &body) {
        return Client().Post(path, cookie, body);
    }
    // Adds an item to the draft; the new draft.
    static std::string AddItem(const std::string &login, const std::string &draft,
                               const std::string &fields) {
        const Response r = Post("/GroupOperations/ITEM_ADD", With(login, draft), fields);
        EXPECT_EQ(r.status, 200) << r.raw.substr(0, 400);
        return DraftOf(r);
    }

    static Sandbox *box_;
    static SlapdFixture *slapd_, *bareSlapd_;
    static SmtpSink *smtp_;
    static int tls_;
    static std::string skip_, userCookie_, adminCookie_;
};
Sandbox *HealthGroupPages::box_ = nullptr;
SlapdFixture *HealthGroupPages::slapd_ = nullptr;
SlapdFixture *HealthGroupPages::bareSlapd_ = nullptr;
SmtpSink *HealthGroupPages::smtp_ = nullptr;
int HealthGroupPages::tls_ = 0;
std::string HealthGroupPages::skip_, HealthGroupPages::userCookie_, HealthGroupPages::adminCookie_;

TEST_F(HealthGroupPages, AdministratorBuildsSavesListsLoadsAndDeletesAGroup) {
    const Response fresh = Client().Get("/NewGroup", adminCookie_);
    ASSERT_EQ(fresh.status, 200) << fresh.raw.substr(0, 400);
    std::string draft = DraftOf(fresh);
    draft = AddItem(adminCookie_, draft,
                    "MONITOR_NAME=%3Cscript%3Ealert(1)%3C%2Fscript%3E&MONITOR_TYPE=LABEL"
                    "&MONITOR_ADDRESS=&MONITOR_LOCX=40&MONITOR_LOCY=30&TEXT_COLOR=red");
    draft = AddItem(adminCookie_, draft,
                    "MONITOR_NAME=local&MONITOR_TYPE=CODE&MONITOR_ADDRESS=127.0.0.1"
                    "&USER_NAME=watcher&PASSWORD=Item-Secret-9");
    ASSERT_FALSE(draft.empty());
    EXPECT_EQ(draft.find("Item-Secret-9"), std::string::npos) << "no password in the cookie";

    const Response page = Client().Get("/GroupOperations/AUTO_POST", With(adminCookie_, draft));
    ASSERT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
    EXPECT_EQ(page.body.find("<script>alert"), std::string::npos);
    EXPECT_NE(page.body.find("ZLKstatus_label.png"), std::string::npos);
    EXPECT_NE(page.body.find("left:40px;top:30px;color:red"), std::string::npos);
    EXPECT_EQ(page.body.find("Item-Secret-9"), std::string::npos);

    const Response report =
        Client().Get("/GroupOperations/REPORTS_WINDOW", With(adminCookie_, draft));
    EXPECT_NE(report.body.find("<TD>local</TD><TD>CODE</TD><TD>127.0.0.1</TD>"), std::string::npos)
        << report.body;
    // The discovery page's link fills the item editor in, escaped.
    const Response offered = Client().Get(
        "/GroupOperations/ITEM_NEW?MONITOR_NAME=%22%3E%3Cb%3E&MONITOR_ADDRESS=10.0.0.9"
        "&MONITOR_TYPE=ZLK",
        adminCookie_);
    EXPECT_NE(offered.body.find("VALUE=\"&quot;&gt;&lt;b&gt;\""), std::string::npos)
        << offered.body;
    EXPECT_NE(offered.body.find("VALUE=\"10.0.0.9\""), std::string::npos);
    // Its new item window posts them instead.
    const Response posted =
        Post("/GroupOperations/ITEM_NEW", adminCookie_,
             "MONITOR_NAME=agent&MONITOR_TYPE=ZLK&MONITOR_ADDRESS=10.0.0.8&MONITOR_PORT=8008");
    EXPECT_NE(posted.body.find("VALUE=\"10.0.0.8\""), std::string::npos) << posted.body;
    EXPECT_NE(posted.body.find("VALUE=\"8008\""), std::string::npos);

    const Response saved =
        Post("/GroupOperations/HEALTH_MONITOR_SAVE_WINDOW", With(adminCookie_, draft),
             "GROUP_NAME=lab+one&HEALTH_MONITOR_SAVE_OPTIONS=FILE");
    ASSERT_EQ(saved.status, 200);
    const std::string file = std::string(kGroups) + "/lab one";
    ASSERT_TRUE(box_->exists(file)) << saved.body;
    const std::string text = box_->readFile(file);
    EXPECT_NE(text.find("MONITOR_NAME=local\r\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("Item-Secret-9"), std::string::npos);
    EXPECT_EQ(text.find("GROUP_NAME"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(stat(box_->path(file).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0660u);

    const Response list = Client().Get("/SelectGroup", adminCookie_);
    EXPECT_NE(list.body.find("<OPTION VALUE=\"lab one\">"), std::string::npos) << list.body;
    EXPECT_NE(list.body.find("Number of group files in the //"), std::string::npos);

    const Response loaded =
        Post("/GroupOperations/SELECTED_GROUP", adminCookie_, "GROUP_NAME=lab+one");
    ASSERT_EQ(loaded.status, 200);
    EXPECT_NE(loaded.body.find(">local</DIV>"), std::string::npos);
    EXPECT_FALSE(DraftOf(loaded).empty());

    const Response deleted = Post("/GroupOperations/DELETE_GROUP/lab%20one", adminCookie_, "");
    EXPECT_EQ(deleted.status, 200);
    EXPECT_FALSE(box_->exists(file));
}

TEST_F(HealthGroupPages, NamesLeavingTheGroupDirectoryAndForeignPostsAreRefused) {
    box_->writeFile("/opt/tarvek/zlk/keep", "outside");
    box_->writeFile(std::string(kGroups) + "/inside", "MONITOR_NAME=a\r\n");
    for (const char *name : {"..%2Fkeep", "..", "a%2F..%2F..%2Fkeep", "..%2F..%2Fkeep"}) {
        const Response r =
            Post("/GroupOperations/DELETE_GROUP/" + std::string(name), adminCookie_, "");
        // ".." alone may already be refused by the daemon's path rules.
        EXPECT_TRUE(r.status == 403 || r.status == 400) << name << " " << r.status;
        const Response read = Post("/GroupOperations/SELECTED_GROUP", adminCookie_,
                                   "GROUP_NAME=" + std::string(name));
        EXPECT_EQ(read.status, 403) << name;
        const Response save = Post("/GroupOperations/HEALTH_MONITOR_SAVE_WINDOW", adminCookie_,
                                   "GROUP_NAME=" + std::string(name));
        EXPECT_NE(save.body.find("no &quot;/&quot; and no &quot;..&quot;"), std::string::npos)
            << name;
    }
    EXPECT_EQ(box_->readFile("/opt/tarvek/zlk/keep"), "outside");

    // Another site's page may not post, and deleting takes a POST.
    const Response foreign = Post("/GroupOperations/DELETE_GROUP/inside",
                                  adminCookie_ + "Origin: https://evil.example\r\n", "");
    EXPECT_EQ(foreign.status, 403);
    EXPECT_EQ(Client().Get("/GroupOperations/DELETE_GROUP/inside", adminCookie_).status, 403);
    EXPECT_TRUE(box_->exists(std::string(kGroups) + "/inside"));
    EXPECT_NE(Client().Get("/NewGroup", "").status, 200) << "a login is needed";
}

TEST_F(HealthGroupPages, PlainUserWorksWithItsOwnFileRights) {
    box_->writeFile(std::string(kGroups) + "/root-only", "MONITOR_NAME=secret\r\n");
    chmod(box_->path(std::string(kGroups) + "/root-only").c_str(), 0600);
    const Response page = Client().Get("/NewGroup", userCookie_);
    ASSERT_EQ(page.status, 200);
    const std::string draft =
        AddItem(userCookie_, DraftOf(page), "MONITOR_NAME=mine&MONITOR_TYPE=LABEL");
    const Response saved = Post("/GroupOperations/HEALTH_MONITOR_SAVE_WINDOW",
                                With(userCookie_, draft), "GROUP_NAME=mine");
    EXPECT_NE(saved.body.find("The following group file could not be generated:"),
              std::string::npos)
        << saved.body;
    EXPECT_FALSE(box_->exists(std::string(kGroups) + "/mine"));
    EXPECT_EQ(Post("/GroupOperations/SELECTED_GROUP", userCookie_, "GROUP_NAME=root-only").status,
              403);
    // The administrator's directory login acts as root on the group files.
    EXPECT_EQ(Post("/GroupOperations/SELECTED_GROUP", adminCookie_, "GROUP_NAME=root-only").status,
              200);
}

TEST_F(HealthGroupPages, FiftyItemsKeepTheRequestHeadSmall) {
    std::string draft = DraftOf(Client().Get("/NewGroup", adminCookie_));
    for (int i = 0; i < 50; ++i) {
        draft = AddItem(
            adminCookie_, draft,
            "MONITOR_NAME=label+number+" + std::to_string(i) +
                "+with+a+long+name&MONITOR_TYPE=LABEL&MONITOR_LOCX=" + std::to_string(i * 10));
        ASSERT_FALSE(draft.empty()) << i;
        ASSERT_LT(draft.size(), 512u) << i;
    }
    const Response page = Client().Get("/GroupOperations/AUTO_POST", With(adminCookie_, draft));
    ASSERT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("label number 0 with"), std::string::npos);
    EXPECT_NE(page.body.find("label number 49 with"), std::string::npos);
    // Another login cannot use the draft kept for this one.
    const Response other = Client().Get("/GroupOperations/AUTO_POST", With(userCookie_, draft));
    EXPECT_EQ(other.body.find("label number 0 with"), std::string::npos);
}

TEST_F(HealthGroupPages, GroupStoredInAndLoadedFromADirectoryObject) {
    std::string draft = DraftOf(Client().Get("/NewGroup", adminCookie_));
    draft = AddItem(adminCookie_, draft, "MONITOR_NAME=from+the+directory&MONITOR_TYPE=LABEL");
    const std::string object = "OBJECT_NAME=" + UrlEncode(slapd_->workstationDn());

    const Response stored =
        Post("/GroupOperations/SAVE_GROUP_TO_DIR_OBJECT", With(adminCookie_, draft), object);
    ASSERT_EQ(stored.status, 200);
    EXPECT_NE(stored.body.find("Object group configuration stored in Cindrel"), std::string::npos)
        << stored.body;
    const Response loaded =
        Post("/GroupOperations/GET_GROUP_FROM_DIR_OBJECT", adminCookie_, object);
    EXPECT_NE(loaded.body.find(">from the directory</DIV>"), std::string::npos) << loaded.body;

    // A hostile name is a filter value, not filter syntax.
    const Response hostile = Post("/GroupOperations/GET_GROUP_FROM_DIR_OBJECT", adminCookie_,
                                  "OBJECT_NAME=" + UrlEncode("*)(objectClass=*"));
    EXPECT_NE(hostile.body.find("Unable to find specified object"), std::string::npos);

    // A login the directory does not know cannot bind.
    const Response unbound =
        Post("/GroupOperations/SAVE_GROUP_TO_DIR_OBJECT", With(userCookie_, draft), object);
    EXPECT_NE(unbound.body.find("Error during LDAP bind"), std::string::npos) << unbound.body;

    // A directory without the schema extension refuses the attribute.
    const std::string conf = "/etc/opt/tarvek/Cindrel/conf/kor_misc.conf";
    const std::string before = box_->readFile(conf);
    std::string bare = before;
    bare.replace(bare.find(slapd_->uri()), slapd_->uri().size(), bareSlapd_->uri());
    box_->writeFile(conf, bare);
    const Response refused =
        Post("/GroupOperations/SAVE_GROUP_TO_DIR_OBJECT", With(adminCookie_, draft), object);
    box_->writeFile(conf, before);
    EXPECT_NE(refused.body.find("Error during LDAP modify"), std::string::npos) << refused.body;
    EXPECT_NE(refused.body.find("Cindrel schema may not be"), std::string::npos);
}

TEST_F(HealthGroupPages, CriticalItemMailedOncePerWindowFromTwoBrowsers) {
    // F = 1 and R = 2 minutes, refresh 60 s: on the time scale mails are due
    // 2, 6 and 10 s after the item turned critical, each for about 2 s.
    std::string draft = DraftOf(Client().Get("/NewGroup", adminCookie_));
    const Response set = Post("/GroupOperations/AUTO_POST", With(adminCookie_, draft),
                              "HEALTH_MONITOR_REFRESH_RATE=60&HEALTH_MONITOR_CRITICAL_NOTIFY=on"
                              "&HEALTH_MONITOR_NOTIFY_FIRST_TIME_CRITICAL=1"
                              "&HEALTH_MONITOR_NOTIFY_OTHER_TIME_CRITICAL=2");
    draft = AddItem(adminCookie_, DraftOf(set),
                    "MONITOR_NAME=failing&MONITOR_TYPE=CODE&MONITOR_ADDRESS=127.0.0.2");
    const std::string cookie = With(adminCookie_, draft);
    const int before = smtp_->messageCount();
    auto refresh = [&] { return Client().Get("/GroupOperations/AUTO_POST", cookie).body; };
    // Wait for the engine to find the item critical.
    bool critical = false;
    for (int i = 0; i < 300 && !critical; ++i) {
        critical = refresh().find("ZLKstatus_critical.png") != std::string::npos;
        if (!critical) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(critical);
    // Two browsers refresh until three mails came, then a while longer (still
    // before the fourth window).
    std::atomic<bool> stop{false};
    auto browser = [&] {
        while (!stop) {
            refresh();
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
        }
    };
    std::thread a(browser), b(browser);
    const bool three = smtp_->waitForMessages(before + 3, 60);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    stop = true;
    a.join();
    b.join();
    ASSERT_TRUE(three);
    EXPECT_EQ(smtp_->messageCount(), before + 3);
    const std::string mail = smtp_->message(before + 1);
    EXPECT_NE(mail.find("Subject: Health Monitor critical condition."), std::string::npos) << mail;
    EXPECT_NE(mail.find("Critical health condition detected on failing : 127.0.0.2:"),
              std::string::npos);
}

}  // namespace
}  // namespace lantern::test
