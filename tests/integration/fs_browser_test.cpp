// The file browser end to end: the real daemon with the console module, real
// PAM logins (a plain user and a directory administrator), and a fixture tree.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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
// A name made of markup and quotes, and one made of shell syntax.
constexpr char kMarkupName[] = "<img src=x onerror=alert(1)>&\"'.txt";
constexpr char kShellName[] = "$(touch CANARY);`touch CANARY`|x.txt";

std::string UrlPath(const std::string &path) {
    static const char *hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : path) {
        if (isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string FormValue(const std::string &value) {
    std::string out = UrlPath(value);
    // A form encodes "/" too; the daemon's decoder takes either.
    return out;
}

class FsBrowser : public ::testing::Test {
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
        box_->start();
        ASSERT_TRUE(box_->waitForPidFile()) << box_->output();
        MakeTree();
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

    static void Write(const std::string &path, const std::string &content, mode_t mode, uid_t uid,
                      gid_t gid) {
        std::ofstream(path, std::ios::binary) << content;
        chown(path.c_str(), uid, gid);
        chmod(path.c_str(), mode);
    }

    // tree_/          root 0755
    //   secret600     root:root 0600
    //   group640      root:root 0640
    //   work/         the user's own directory with ordinary files
    static void MakeTree() {
        char name[] = "/tmp/zlk-fs-it-XXXXXX";
        tree_ = mkdtemp(name);
        chmod(tree_.c_str(), 0755);
        const passwd *pw = getpwnam(kUser);
        uid_ = pw->pw_uid;
        gid_ = pw->pw_gid;
        Write(tree_ + "/secret600", "root only\n", 0600, 0, 0);
        Write(tree_ + "/group640", "root group only\n", 0640, 0, 0);
        Write(tree_ + "/public.txt", "for everybody\n", 0644, 0, 0);
        work_ = tree_ + "/work";
        fs::create_directory(work_);
        chown(work_.c_str(), uid_, gid_);
        chmod(work_.c_str(), 0755);
        fs::create_directory(work_ + "/sub");
        chown((work_ + "/sub").c_str(), uid_, gid_);
        Write(work_ + "/" + kMarkupName, "needle in markup\n", 0644, uid_, gid_);
        Write(work_ + "/" + kShellName, "needle in shell\n", 0644, uid_, gid_);
        Write(work_ + "/sub/deep.txt", "a needle below\n", 0644, uid_, gid_);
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
    static std::string skip_, tree_, work_, userCookie_, adminCookie_;
    static uid_t uid_;
    static gid_t gid_;
};
Sandbox *FsBrowser::box_ = nullptr;
SlapdFixture *FsBrowser::slapd_ = nullptr;
int FsBrowser::tls_ = 0;
std::string FsBrowser::skip_, FsBrowser::tree_, FsBrowser::work_, FsBrowser::userCookie_,
    FsBrowser::adminCookie_;
uid_t FsBrowser::uid_ = 0;
gid_t FsBrowser::gid_ = 0;

TEST_F(FsBrowser, UnmountIsRefusedToAnotherSitesPage) {
    const std::string request =
        "GET /Mounts/UNMOUNT" + work_ + "/not-mounted HTTP/1.1\r\n" + Host() + adminCookie_;
    EXPECT_EQ(Exchange(request + "Sec-Fetch-Site: cross-site\r\n\r\n").status, 403);
    Response same = Exchange(request + "Sec-Fetch-Site: same-origin\r\n\r\n");
    EXPECT_EQ(same.status, 200);
    EXPECT_NE(same.body.find("unable to unmount"), std::string::npos) << same.body;
}

TEST_F(FsBrowser, RootOnlyFilesAreRefusedToTheUser) {
    // Root's group is among the daemon's groups: the user's identity must not carry it.
    for (const char *name : {"/secret600", "/group640"}) {
        EXPECT_EQ(Get(UrlPath(tree_ + name), userCookie_).status, 403) << name;
        EXPECT_EQ(Get(UrlPath(tree_ + name) + "?EDIT", userCookie_).body.find("root"),
                  std::string::npos);
    }
    Response ok = Get(UrlPath(tree_ + "/public.txt"), userCookie_);
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(ok.body, "for everybody\n");
    EXPECT_EQ(ok.headers["content-length"], "14");
    EXPECT_EQ(ok.headers["content-security-policy"], "sandbox");
    EXPECT_EQ(Get(UrlPath(tree_ + "/no-such-file"), userCookie_).status, 400);
    // The search runs as the user too: root's files never count.
    Response search = Get(UrlPath(tree_) + "?GREP=on&Pattern=only&FileTypes=*", userCookie_);
    EXPECT_NE(search.body.find("Total files found: 0"), std::string::npos) << search.body;
}

TEST_F(FsBrowser, MarkupInNamesShowsAsText) {
    const std::string escaped = "&lt;img src=x onerror=alert(1)&gt;&amp;&quot;&#39;.txt";
    const std::string file = work_ + "/" + kMarkupName;
    struct Page {
        std::string path;
        bool hasName;
    } pages[] = {
        {UrlPath(work_), true},
        {UrlPath(work_) + "?SIZE", true},
        {UrlPath(file) + "?INFO", true},
        {UrlPath(file) + "?ATTR", true},
        {UrlPath(file) + "?EDIT", true},
        {UrlPath(work_) + "?GREP=on&Pattern=needle&FileTypes=*&SearchSubDir=on", true},
        {UrlPath(file) + "?TAIL=on&Pattern=%3Cb%3E", false},
    };
    for (const Page &p : pages) {
        Response r = Get(p.path, userCookie_);
        EXPECT_EQ(r.status, 200) << p.path;
        EXPECT_EQ(r.body.find("<img src=x"), std::string::npos) << p.path;
        if (p.hasName) {
            const bool shown =
                r.body.find(escaped) != std::string::npos ||
                r.body.find("&lt;img src=x onerror=alert(1)&gt;&amp;&#34;&#39;.txt") !=
                    std::string::npos;
            EXPECT_TRUE(shown) << p.path << "\n" << r.body.substr(0, 4000);
        }
    }
    // Matching lines are text as well.
    Write(work_ + "/lines.txt", "<script>alert(1)</script> needle\n", 0644, uid_, gid_);
    Response lines = Get(UrlPath(work_ + "/lines.txt") + "?TAIL=on&Pattern=needle", userCookie_);
    EXPECT_EQ(lines.body.find("<script>alert"), std::string::npos);
    EXPECT_NE(lines.body.find("&lt;script>alert(1)&lt;/script> needle"), std::string::npos)
        << lines.body;
}

TEST_F(FsBrowser, ShellCharactersRunNothing) {
    const std::string canary = work_ + "/CANARY";
    const std::string shellFile = work_ + "/" + kShellName;
    const std::string queries[] = {
        UrlPath(work_) + "?GREP=on&Pattern=%24%28touch+CANARY%29&FileTypes=*&SearchSubDir=on",
        UrlPath(work_) + "?GREP=on&Pattern=x%27%3Btouch+CANARY%3B%27&FileTypes=*",
        UrlPath(work_) + "?GREP=on&Pattern=%60touch+CANARY%60&FileTypes=%24%28touch+CANARY%29",
        UrlPath(work_) + "?GREP=on&Pattern=needle&FileTypes=*%7Ctouch+CANARY&SearchSubDir=on",
        UrlPath(work_) + "?GREP=on&Pattern=-rf&FileTypes=*",
        UrlPath(shellFile) + "?TAIL=on&Pattern=%24%28touch+CANARY%29&Lines=2",
        UrlPath(shellFile) + "?INFO",
        UrlPath(work_) + "?INFO",
    };
    for (const std::string &q : queries) {
        EXPECT_EQ(Get(q, userCookie_).status, 200) << q;
        EXPECT_FALSE(fs::exists(canary)) << q;
    }
    // The file with shell syntax in its name is found like any other.
    Response found = Get(UrlPath(work_) + "?GREP=on&Pattern=needle+in&FileTypes=*", userCookie_);
    EXPECT_NE(found.body.find("Total files found: 2"), std::string::npos) << found.body;
    EXPECT_NE(found.body.find("$(touch CANARY);`touch CANARY`|x.txt"), std::string::npos);
}

TEST_F(FsBrowser, SearchGroupsByDirectoryAndShowsMatchingLines) {
    const std::string dir = work_ + "/find";
    fs::create_directories(dir + "/lower");
    Write(dir + "/a.txt", "One Needle\n", 0644, uid_, gid_);
    Write(dir + "/b.log", "needle\n", 0644, uid_, gid_);
    Write(dir + "/c.txt", "nothing here\n", 0644, uid_, gid_);
    Write(dir + "/lower/d.txt", "needle again\n", 0644, uid_, gid_);
    Response r =
        Get(UrlPath(dir) + "?GREP=on&Pattern=NEEDLE&FileTypes=*.txt&SearchSubDir=on", userCookie_);
    ASSERT_EQ(r.status, 200);
    EXPECT_NE(r.body.find("Total files found: 2"), std::string::npos) << r.body;
    EXPECT_NE(r.body.find("Search Directory:&nbsp;<A HREF=\"" + UrlPath(dir + "/lower") + "\">"),
              std::string::npos);
    EXPECT_EQ(r.body.find("c.txt"), std::string::npos) << "files without a match are not listed";
    Response flat = Get(UrlPath(dir) + "?GREP=on&Pattern=needle&FileTypes=*", userCookie_);
    EXPECT_NE(flat.body.find("Total files found: 2"), std::string::npos)
        << "a.txt (any case) and b.log";
    Response exact =
        Get(UrlPath(dir) + "?GREP=on&Pattern=NEEDLE&FileTypes=*&CaseSensitive=on", userCookie_);
    EXPECT_NE(exact.body.find("Total files found: 0"), std::string::npos);
    Response blank =
        Get(UrlPath(dir) + "?GREP=on&Pattern=One+Needle&FileTypes=*&CaseSensitive=on", userCookie_);
    EXPECT_NE(blank.body.find("Total files found: 1"), std::string::npos) << "a blank arrives as +";

    Write(work_ + "/log.txt", "err 1\nok\nerr 2\nerr 3\n", 0644, uid_, gid_);
    Response all = Get(UrlPath(work_ + "/log.txt") + "?TAIL=on&Pattern=err", userCookie_);
    EXPECT_NE(all.body.find("err 1<BR>\nerr 2<BR>\nerr 3<BR>"), std::string::npos) << all.body;
    Response last = Get(UrlPath(work_ + "/log.txt") + "?TAIL=on&Pattern=err&Lines=2", userCookie_);
    EXPECT_EQ(last.body.find("err 1"), std::string::npos);
    EXPECT_NE(last.body.find("err 2<BR>\nerr 3<BR>"), std::string::npos);
}

TEST_F(FsBrowser, ConsolePathsWithDotDotAreRefused) {
    EXPECT_EQ(Get("/sys/login/portal.css", "").status, 200);
    Response icon = Get("/sys/login/file1.png", userCookie_);
    EXPECT_EQ(icon.status, 200) << icon.raw.substr(0, 300);
    EXPECT_EQ(icon.headers["content-type"], "image/png");
    for (const char *path :
         {"/sys/login/../../../../etc/passwd", "/sys/login/%2e%2e/%2e%2e/etc/passwd",
          "/sys/login/..%2f..%2fetc/passwd"}) {
        Response anonymous = Get(path, "");
        EXPECT_NE(anonymous.status, 200) << path;
        EXPECT_EQ(anonymous.body.find("root:"), std::string::npos) << path;
        Response user = Get(path, userCookie_);
        EXPECT_EQ(user.status, 400) << path;
        EXPECT_EQ(user.body.find("root:"), std::string::npos) << path;
    }
    // Without a login nothing outside the console's files is served.
    EXPECT_NE(Get(UrlPath(tree_ + "/public.txt"), "").status, 200);
}

TEST_F(FsBrowser, RemoteFilesRefuseForeignHandlesAndReadAtMost8191Bytes) {
    const passwd *admin = getpwnam(SlapdFixture::kAdmin);
    Write(tree_ + "/remote.bin", std::string(10000, 'r'), 0644, admin->pw_uid, admin->pw_gid);
    const std::string open =
        "<ZLKRemote Request><open><path>" + tree_ + "/remote.bin</path></open></ZLKRemote Request>";
    EXPECT_NE(Post("/ZLKRemote", userCookie_, open).status, 200) << "an administrator's service";
    Response opened = Post("/ZLKRemote", adminCookie_, open);
    ASSERT_EQ(opened.status, 200) << opened.raw;
    const size_t h = opened.body.find("<handle>");
    ASSERT_NE(h, std::string::npos) << opened.body;
    const std::string handle = opened.body.substr(h + 8, 4);
    auto read = [&](const std::string &hd) {
        return Post("/ZLKRemote", adminCookie_,
                    "<ZLKRemote Request><read><handle>" + hd +
                        "</handle><offset>0</offset><read size>10000</read size></read></ZLKRemote "
                        "Request>")
            .body;
    };
    EXPECT_NE(read(handle).find("<bytes read>8191</bytes read>"), std::string::npos);
    for (const char *bad : {"999", "1100"}) {
        const std::string reply = read(bad);
        EXPECT_NE(reply.find("<status>(9)"), std::string::npos) << reply;
        EXPECT_EQ(reply.find("<data>"), std::string::npos);
    }
    Post("/ZLKRemote", adminCookie_,
         "<ZLKRemote Request><close><handle>" + handle + "</handle></close></ZLKRemote Request>");
}

std::string Multipart(const std::string &disposition, const std::string &data) {
    return "------zlkBoundary\r\n" + disposition +
           "\r\nContent-Type: application/octet-stream\r\n\r\n" + data +
           "\r\n------zlkBoundary--\r\n";
}
const char kMultipartType[] = "multipart/form-data; boundary=----zlkBoundary";

TEST_F(FsBrowser, UploadsKeepOnlyTheLastNameComponent) {
    Response r = Post(UrlPath(work_) + "?UPLOAD", userCookie_,
                      Multipart("Content-Disposition: form-data; name=\"UploadFile\"; "
                                "filename=\"C:\\Users\\me\\report.txt\"",
                                "line 1\r\nline 2\n"),
                      kMultipartType);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(Read(work_ + "/report.txt"), "line 1\r\nline 2\n");
    struct stat st;
    ASSERT_EQ(stat((work_ + "/report.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, uid_);

    struct Bad {
        std::string body;
    } bad[] = {
        {Multipart("Content-Disposition: form-data; name=\"UploadFile\"", "x")},
        {Multipart("Content-Disposition: form-data; name=\"UploadFile\"; filename=\"..\"", "x")},
        {"------zlkBoundary\r\nContent-Disposition: form-data; filename=\"cut.txt\"\r\n"},
        {"------zlkBoundary\r\nContent-Disposition: form-data; filename=\"open.txt\"\r\n\r\nno "
         "end"},
    };
    for (const Bad &b : bad)
        EXPECT_EQ(Post(UrlPath(work_) + "?UPLOAD", userCookie_, b.body, kMultipartType).status,
                  400);
    EXPECT_FALSE(fs::exists(work_ + "/cut.txt"));
    EXPECT_FALSE(fs::exists(work_ + "/open.txt"));
    // A directory the user may not write gets the error page, not a listing.
    Response refused =
        Post(UrlPath(tree_) + "?UPLOAD", userCookie_,
             Multipart("Content-Disposition: form-data; filename=\"x.txt\"", "x"), kMultipartType);
    EXPECT_NE(refused.body.find("An error occurred while attempting to create this file."),
              std::string::npos);
    EXPECT_FALSE(fs::exists(tree_ + "/x.txt"));
}

TEST_F(FsBrowser, AnUploadCutOffHalfWayLeavesTheOldFile) {
    Write(work_ + "/keep.bin", "old contents", 0644, uid_, gid_);
    const std::string head =
        "------zlkBoundary\r\nContent-Disposition: form-data; filename=\"keep.bin\"\r\n\r\n";
    const std::string tail = "\r\n------zlkBoundary--\r\n";
    const size_t dataSize = 4 << 20;
    {
        RawClient c(tls_, true);
        ASSERT_TRUE(c.connected());
        c.send("POST " + UrlPath(work_) + "?UPLOAD HTTP/1.1\r\n" + Host() + userCookie_ +
               "Content-Type: " + kMultipartType +
               "\r\nContent-Length: " + std::to_string(head.size() + dataSize + tail.size()) +
               "\r\n\r\n" + head + std::string(dataSize / 2, 'n'));
        usleep(500 * 1000);
    }  // the client goes away
    usleep(1500 * 1000);
    EXPECT_EQ(Read(work_ + "/keep.bin"), "old contents");
    for (const auto &e : fs::directory_iterator(work_))
        EXPECT_EQ(e.path().filename().string().rfind(".upload-", 0), std::string::npos) << e.path();
}

TEST_F(FsBrowser, EditAndSave) {
    const std::string file = work_ + "/edit.txt";
    Write(file, "caf\xE9\r\nline\n", 0640, uid_, gid_);
    Response page = Get(UrlPath(file) + "?EDIT", userCookie_);
    EXPECT_NE(page.body.find("caf\xC3\xA9"), std::string::npos) << "ANSI text is shown as UTF-8";
    EXPECT_NE(page.body.find("VALUE=ANSI ID=FTANSI CHECKED"), std::string::npos);

    // ANSI: back to the local set, line ends converted; owner and mode kept.
    Response saved = Post(UrlPath(file) + "?EDITSAVE", userCookie_,
                          "EDITFILE=na%C3%AFve+%26+%3Cok%3E%0D%0Asecond%0D%0A&FILETYPE=ANSI");
    EXPECT_EQ(saved.status, 302) << saved.raw;
    EXPECT_EQ(saved.headers["location"],
              "https://127.0.0.1:" + std::to_string(tls_) + UrlPath(work_));
    EXPECT_EQ(Read(file), "na\xEFve & <ok>\nsecond\n");
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_uid, uid_);

    // UTF-8: the byte order mark, line ends as sent.
    EXPECT_EQ(
        Post(UrlPath(file) + "?EDITSAVE", userCookie_, "EDITFILE=%E2%82%AC%0D%0A&FILETYPE=UTF-8")
            .status,
        302);
    EXPECT_EQ(Read(file), "\xEF\xBB\xBF\xE2\x82\xAC\r\n");
    EXPECT_NE(Get(UrlPath(file) + "?EDIT", userCookie_).body.find("VALUE=UTF-8 ID=FTUTF8 CHECKED"),
              std::string::npos);

    // Refused saves leave the file as it was.
    const std::string before = Read(file);
    EXPECT_EQ(Post(UrlPath(file) + "?EDITSAVE", userCookie_,
                   "EDITFILE=" + std::string(0x180001, 'x') + "&FILETYPE=UTF-8")
                  .status,
              400);
    Response notLocal =
        Post(UrlPath(file) + "?EDITSAVE", userCookie_, "EDITFILE=%E2%82%AC&FILETYPE=ANSI");
    EXPECT_NE(notLocal.body.find("Unable to open file"), std::string::npos)
        << "no euro sign in Latin-1";
    Response notOwn =
        Post(UrlPath(tree_ + "/public.txt") + "?EDITSAVE", userCookie_, "EDITFILE=x&FILETYPE=ANSI");
    EXPECT_NE(notOwn.body.find("Unable to open file"), std::string::npos);
    EXPECT_EQ(Read(file), before);
    EXPECT_EQ(Read(tree_ + "/public.txt"), "for everybody\n");

    // The size limit of the editor.
    Write(work_ + "/limit.txt", std::string(520192, 'a'), 0644, uid_, gid_);
    Write(work_ + "/over.txt", std::string(520193, 'a'), 0644, uid_, gid_);
    EXPECT_EQ(
        Get(UrlPath(work_ + "/limit.txt") + "?EDIT", userCookie_).body.find("Unable to open file"),
        std::string::npos);
    EXPECT_NE(Get(UrlPath(work_ + "/over.txt") + "?EDIT", userCookie_).body.find("Error: 27 - "),
              std::string::npos);
}

TEST_F(FsBrowser, ListingSortOrders) {
    const std::string dir = tree_ + "/sorted";
    fs::create_directory(dir);
    chmod(dir.c_str(), 0755);
    struct Entry {
        const char *name;
        off_t size;
        time_t age;
    } entries[] = {
        {"b.dat", 3ll << 30, 300},
        {"C.dat", 5ll << 30, 100},
        {"A.dat", 10, 200},
    };
    const time_t now = time(nullptr);
    for (const Entry &e : entries) {
        const std::string p = dir + "/" + e.name;
        const int fd = open(p.c_str(), O_CREAT | O_WRONLY, 0644);
        ASSERT_EQ(ftruncate(fd, e.size), 0);  // sparse
        close(fd);
        const struct timespec times[2] = {{now - e.age, 0}, {now - e.age, 0}};
        utimensat(AT_FDCWD, p.c_str(), times, 0);
    }
    fs::create_directory(dir + "/zdir");
    auto order = [&](const std::string &query) {
        const std::string body = Get(UrlPath(dir) + query, userCookie_).body;
        std::vector<std::pair<size_t, std::string>> at;
        for (const char *n : {"A.dat", "b.dat", "C.dat", "zdir"})
            at.emplace_back(body.find(std::string(">") + n + "<"), n);
        std::sort(at.begin(), at.end());
        std::string out;
        for (auto &[pos, n] : at) out += (pos == std::string::npos ? "?" : n) + std::string(" ");
        return out;
    };
    EXPECT_EQ(order(""), "zdir A.dat b.dat C.dat ");
    EXPECT_EQ(order("?NAME"), "zdir A.dat b.dat C.dat ");
    EXPECT_EQ(order("?SIZE"), "zdir C.dat b.dat A.dat ");
    EXPECT_EQ(order("?DATE"), "zdir C.dat A.dat b.dat ");
    EXPECT_NE(Get(UrlPath(dir) + "?SIZE", userCookie_).body.find("5,368,709,120"),
              std::string::npos);
}

TEST_F(FsBrowser, OperationsRunWithTheUsersRights) {
    // Each refused operation answers its error page and changes nothing.
    struct Case {
        std::string path, body, sentence;
    } refused[] = {
        {tree_ + "/public.txt?DELETE", "X=1", "An error occurred while trying to delete this file"},
        {tree_ + "/public.txt?RENAME", "NAME=" + FormValue(work_ + "/stolen.txt"),
         "An error occurred while trying to rename a file."},
        {tree_ + "/public.txt?ATTR", "ATTRS=511",
         "An error occurred while trying to set file attributes"},
        {tree_ + "?CREATE_FOLDER", "CREATE_FOLDER_NAME=new",
         "An error occurred while trying to create a folder."},
    };
    for (const Case &c : refused) {
        const size_t q = c.path.find('?');
        Response r = Post(UrlPath(c.path.substr(0, q)) + c.path.substr(q), userCookie_, c.body);
        EXPECT_EQ(r.status, 200);
        EXPECT_NE(r.body.find(c.sentence), std::string::npos) << c.path << r.body.substr(0, 2000);
    }
    EXPECT_EQ(Read(tree_ + "/public.txt"), "for everybody\n");
    EXPECT_FALSE(fs::exists(tree_ + "/new"));

    // The same operations in the user's own directory.
    const std::string ops = work_ + "/ops";
    EXPECT_EQ(Post(UrlPath(work_) + "?CREATE_FOLDER", userCookie_, "CREATE_FOLDER_NAME=ops").status,
              200);
    ASSERT_TRUE(fs::is_directory(ops));
    Write(ops + "/f.txt", "f", 0644, uid_, gid_);
    EXPECT_EQ(Post(UrlPath(ops + "/f.txt") + "?ATTR", userCookie_, "ATTRS=384").status, 200);
    EXPECT_EQ(fs::status(ops + "/f.txt").permissions(),
              fs::perms::owner_read | fs::perms::owner_write);
    Post(UrlPath(ops + "/f.txt") + "?CREATE_HARDLINK", userCookie_,
         "HARDLINK_PATH=" + FormValue(ops + "/hard+link"));
    EXPECT_EQ(fs::hard_link_count(ops + "/f.txt"), 2u);
    Post(UrlPath(ops + "/f.txt") + "?CREATE_SYMLINK", userCookie_,
         "SYMLINK_PATH=" + FormValue(ops + "/soft"));
    EXPECT_EQ(fs::read_symlink(ops + "/soft"), ops + "/f.txt");
    Post(UrlPath(ops + "/f.txt") + "?RENAME", userCookie_, "NAME=" + FormValue(ops + "/g.txt"));
    EXPECT_TRUE(fs::exists(ops + "/g.txt"));
    Response deleted = Post(UrlPath(ops + "/g.txt") + "?DELETE", userCookie_, "X=1");
    EXPECT_NE(deleted.body.find("Directory Listing"), std::string::npos)
        << "the directory is listed after";
    EXPECT_FALSE(fs::exists(ops + "/g.txt"));
    // A directory whose name holds a plus sign is removed, not one with a blank.
    fs::create_directory(work_ + "/a b");
    fs::create_directory(work_ + "/a+b");
    Post(UrlPath(work_ + "/a+b") + "?REMOVE_FOLDER", userCookie_, "X=1");
    EXPECT_TRUE(fs::exists(work_ + "/a b"));
    EXPECT_FALSE(fs::exists(work_ + "/a+b"));
    Post(UrlPath(ops) + "?REMOVE_FOLDER", userCookie_, "X=1");
    EXPECT_FALSE(fs::exists(ops));
}

}  // namespace
}  // namespace lantern::test
