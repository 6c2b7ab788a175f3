// The file browser's pure rules: paths, form fields, the upload part header,
// search queries, command output parsing, the remote-file protocol, and the
// command runner's identity and argument handling.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/fsuid.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/work_object.h"
#include "fs/fs_internal.h"
#include "fs/fs_pages.h"
#include "pagekit/module_paths.h"
#include "unit_sandbox.h"

namespace zlk::fs {
namespace {

class TempDir {
  public:
    TempDir() {
        char name[] = "/tmp/zlk-fs-test-XXXXXX";
        path_ = mkdtemp(name);
    }
    ~TempDir() { std::filesystem::remove_all(path_); }
    const std::string &path() const { return path_; }
    std::string write(const std::string &name, const std::string &content) const {
        const std::string p = path_ + "/" + name;
        std::ofstream(p, std::ios::binary) << content;
        return p;
    }

  private:
    std::string path_;
};

TEST(FsPaths, RootAliasAndConsoleFiles) {
    EXPECT_EQ(ApplyRootAlias("/fSrOoT"), "/");
    EXPECT_EQ(ApplyRootAlias("/fSrOoT/anything"), "/");
    EXPECT_EQ(ApplyRootAlias("/fsroot"), "/fsroot");
    EXPECT_EQ(ApplyRootAlias("/etc/hosts"), "/etc/hosts");

    // The unit tests run below a private LANTERN_ROOT; the console's files are there.
    const char *env = getenv("LANTERN_ROOT");
    const std::string root = env ? env : "";
    struct Case {
        const char *path;
        PublicPath kind;
        std::string mapped;
    } cases[] = {
        {"/sys/login/top.css", PublicPath::Mapped, root + "/opt/tarvek/zlk/top.css"},
        {"/sys/login", PublicPath::Mapped, root + "/opt/tarvek/zlk"},
        {"/sys/login/../../etc/shadow", PublicPath::Refused, ""},
        {"/sys/login/a/..", PublicPath::Refused, ""},
        {"/sys/loginx/top.css", PublicPath::NotPublic, ""},
        {"/etc/passwd", PublicPath::NotPublic, ""},
    };
    for (const Case &c : cases) {
        std::string out;
        EXPECT_EQ(MapPublicPath(c.path, out), c.kind) << c.path;
        if (c.kind == PublicPath::Mapped) {
            EXPECT_EQ(out, c.mapped);
        }
    }
}

TEST(FsPaths, PublicFilesNeverFollowALinkOutOfTheConsoleDirectory) {
    lantern::unit::WriteSandboxFile("/opt/tarvek/zlk/inside.css", "x");
    lantern::unit::WriteSandboxFile("/etc/outside.txt", "secret");
    const std::string console = lantern::unit::SandboxPath("/opt/tarvek/zlk");
    ASSERT_EQ(symlink(lantern::unit::SandboxPath("/etc/outside.txt").c_str(),
                      (console + "/out.txt").c_str()),
              0);
    ASSERT_EQ(symlink((console + "/inside.css").c_str(), (console + "/in.css").c_str()), 0);
    ASSERT_EQ(symlink("/etc", (console + "/etcdir").c_str()), 0);
    std::string out;
    EXPECT_EQ(MapPublicPath("/sys/login/out.txt", out), PublicPath::Refused);
    EXPECT_EQ(MapPublicPath("/sys/login/etcdir/passwd", out), PublicPath::Refused);
    EXPECT_EQ(MapPublicPath("/sys/login/in.css", out), PublicPath::Mapped);
    EXPECT_EQ(MapPublicPath("/sys/login/inside.css", out), PublicPath::Mapped);
    for (const char *name : {"/out.txt", "/in.css", "/etcdir"}) unlink((console + name).c_str());
    lantern::unit::RemoveSandboxFile("/etc/outside.txt");
    lantern::unit::RemoveSandboxFile("/opt/tarvek/zlk/inside.css");
}

TEST(FsPaths, ParentsNamesAndUrls) {
    EXPECT_EQ(ParentDirectory("/a/b/c"), "/a/b");
    EXPECT_EQ(ParentDirectory("/a"), "");  // the root: callers redirect there
    EXPECT_EQ(ParentDirectory("/a/b/"), "/a");
    EXPECT_EQ(JoinPath("/", "etc"), "/etc");
    EXPECT_EQ(JoinPath("/etc", "hosts"), "/etc/hosts");
    EXPECT_EQ(BaseName("/a/b c"), "b c");
    EXPECT_EQ(EntryUrl("/"), "/fSrOoT");
    // Everything that means something in a URL is escaped; "/" stays.
    EXPECT_EQ(UrlPath("/a b/#x?y%z/<\"'>&"), "/a%20b/%23x%3Fy%25z/%3C%22%27%3E%26");
    EXPECT_EQ(UrlQueryValue("a/b c"), "a%2Fb%20c");
}

TEST(FsPaths, PermissionText) {
    EXPECT_EQ(PermissionText(S_IFDIR | 0755, false), "d rwx r.x r.x");
    EXPECT_EQ(PermissionText(S_IFREG | 0640, false), ". rw. r.. ...");
    EXPECT_EQ(PermissionText(S_IFREG | 0777, true), "l rwx rwx rwx");
    EXPECT_EQ(PermissionText(S_IFREG | 0, false), ". ... ... ...");
}

TEST(FsText, FormValuesDecode) {
    struct Case {
        const char *in;
        bool plus;
        bool ok;
        const char *out;
    } cases[] = {
        {"a+b%20c", true, true, "a b c"},
        {"a+b", false, true, "a+b"},  // hard-link paths keep their plus signs
        {"%2Fetc%2fhosts", true, true, "/etc/hosts"},
        {"100%", true, true, "100%"},
        {"%zz%4", true, true, "%zz%4"},
        {"/tmp/a%00b", true, false, ""},  // a NUL would cut the path short
    };
    for (const Case &c : cases) {
        std::string out;
        EXPECT_EQ(DecodeFormValue(c.in, c.plus, out), c.ok) << c.in;
        if (c.ok) {
            EXPECT_EQ(out, c.out) << c.in;
        }
    }
}

TEST(FsText, NumbersAndLineEnds) {
    EXPECT_EQ(WithCommas(5368709120ull), "5,368,709,120");
    EXPECT_EQ(WithCommas(999), "999");
    EXPECT_EQ(WithCommas(1000), "1,000");
    EXPECT_EQ(DosToUnix("a\r\nb\rc\r\n\r\n"), "a\nb\rc\n\n");
}

std::string UploadBody(const std::string &disposition, const std::string &data) {
    return "------Boundary42\r\n" + disposition + "\r\nContent-Type: text/plain\r\n\r\n" + data +
           "\r\n------Boundary42--\r\n";
}

TEST(FsUpload, PartHeader) {
    struct Case {
        std::string disposition;
        int status;
        std::string name;
    } cases[] = {
        {"Content-Disposition: form-data; name=\"UploadFile\"; filename=\"notes.txt\"", 0,
         "notes.txt"},
        {"content-disposition: form-data; name=\"UploadFile\"; "
         "filename=\"C:\\Users\\me\\report.txt\"",
         0, "report.txt"},
        {"Content-Disposition: form-data; name=\"UploadFile\"; filename=\"../../etc/passwd\"", 0,
         "passwd"},
        {"Content-Disposition: form-data; name=\"UploadFile\"; filename=\"..\"", 400, ""},
        {"Content-Disposition: form-data; name=\"UploadFile\"; filename=\"a/.\"", 400, ""},
        {"Content-Disposition: form-data; name=\"UploadFile\"; filename=\"\"", 400, ""},
        // The file system would see only "..".
        {std::string("Content-Disposition: form-data; filename=\"..") + '\0' + ".txt\"", 400, ""},
        {"Content-Disposition: form-data; name=\"UploadFile\"", 400, ""},
        {"Content-Disposition: form-data; filename=\"" + std::string(257, 'x') + "\"", 400, ""},
        {"X-Other: form-data; filename=\"a\"", 400, ""},
    };
    for (const Case &c : cases) {
        const std::string body = UploadBody(c.disposition, "DATA");
        UploadHead head;
        EXPECT_EQ(ParseUploadHead(body, head), c.status) << c.disposition;
        if (c.status == 0) {
            EXPECT_EQ(head.fileName, c.name);
            EXPECT_EQ(head.boundaryLine, "------Boundary42");
            EXPECT_EQ(body.substr(head.dataOffset, 4), "DATA");
        }
    }
    UploadHead head;
    EXPECT_EQ(
        ParseUploadHead("------B\r\nContent-Disposition: form-data; filename=\"a\"\r\n", head), 400)
        << "no blank line after the part header";
}

TEST(FsSearch, SearchQueries) {
    SearchQuery q;
    ASSERT_TRUE(ParseSearchQuery(
        "?GREP=on&Pattern=hello+world&FileTypes=*.txt&CaseSensitive=on&SearchSubDir=on", q));
    EXPECT_EQ(q.pattern, "hello world");
    EXPECT_EQ(q.fileTypes, "*.txt");
    EXPECT_TRUE(q.caseSensitive);
    EXPECT_TRUE(q.subdirectories);

    ASSERT_TRUE(
        ParseSearchQuery("?GREP=on&Pattern=%27%24%28touch+x%29%60&filetypes=*&SearchSubDir=on", q));
    EXPECT_EQ(q.pattern, "'$(touch x)`");  // decoded, searched literally later
    EXPECT_FALSE(q.caseSensitive);
    EXPECT_TRUE(q.subdirectories);

    for (const char *bad :
         {"?GREP=on&Pattern=&FileTypes=*", "?GREP=on&Pattern=x", "?GREP=on&Pattern=x&Other=*",
          "?GREP=on&Pattern=x&FileTypes=", "?GREP=on", "?GREP=on&Pattern=%00&FileTypes=*"})
        EXPECT_FALSE(ParseSearchQuery(bad, q)) << bad;

    TailQuery t;
    ASSERT_TRUE(ParseTailQuery("?TAIL=on&Pattern=err+or&Lines=5", t));
    EXPECT_EQ(t.pattern, "err or");
    EXPECT_EQ(t.lines, 5);
    ASSERT_TRUE(ParseTailQuery("?TAIL=on&Pattern=x&Lines=0", t));
    EXPECT_EQ(t.lines, 0);
    ASSERT_TRUE(ParseTailQuery("?TAIL=on&Pattern=x", t));
    EXPECT_EQ(t.lines, 0);
    EXPECT_FALSE(ParseTailQuery("?TAIL=on&Pattern=&Lines=3", t));
}

TEST(FsSearch, CountLines) {
    struct Case {
        const char *line;
        bool ok;
        const char *path;
        long count;
    } cases[] = {
        {"/d/a.txt:3", true, "/d/a.txt", 3}, {"/d/odd:name.txt:12", true, "/d/odd:name.txt", 12},
        {"/d/b.txt:0", false, "", 0},        {"relative.txt:2", false, "", 0},
        {"/d/c.txt", false, "", 0},          {"/d/c.txt:x1", false, "", 0},
    };
    for (const Case &c : cases) {
        std::string path;
        long count = 0;
        EXPECT_EQ(ParseCountLine(c.line, path, count), c.ok) << c.line;
        if (c.ok) {
            EXPECT_EQ(path, c.path);
            EXPECT_EQ(count, c.count);
        }
    }
}

TEST(FsActivity, LsofLinesAndDescriptors) {
    ActivityRow row;
    EXPECT_FALSE(
        ParseActivityLine("COMMAND   PID USER   FD   TYPE DEVICE SIZE/OFF NODE NAME", row));
    ASSERT_TRUE(
        ParseActivityLine("bash    4242 zlk  cwd    DIR  8,1     4096 1234 /srv/my dir", row));
    EXPECT_EQ(row.command, "bash");
    EXPECT_EQ(row.pid, "4242");
    EXPECT_EQ(row.user, "zlk");
    EXPECT_EQ(row.name, "/srv/my dir");
    struct Case {
        const char *fd, *text;
    } cases[] = {
        {"3u", "open for read & write fd(3)"}, {"12r", "open for read fd(12)"},
        {"1w", "open for write fd(1)"},        {"7", "open file fd(7)"},
        {"txt", "executable being run"},       {"mem", "memory mapped file"},
        {"cwd", "current working directory"},  {"rtd", "root directory"},
    };
    for (const Case &c : cases) EXPECT_EQ(DescribeDescriptor(c.fd), c.text) << c.fd;
}

TEST(FsMounts, DfLineOfAMountPoint) {
    const std::string df =
        "Filesystem     Type  Size  Used Avail Use% Mounted on\n"
        "/dev/sda1      ext4   20G  5.0G   15G  26% /\n"
        "server:/export nfs    1.0T 100G  900G  10% /mnt/with blank\n";
    MountUsage u;
    ASSERT_TRUE(FindMountUsage(df, "/mnt/with blank", u));
    EXPECT_EQ(u.device, "server:/export");
    EXPECT_EQ(u.type, "nfs");
    EXPECT_EQ(u.available, "900G");
    EXPECT_EQ(u.usePercent, "10");
    ASSERT_TRUE(FindMountUsage(df, "/", u));
    EXPECT_EQ(u.size, "20G");
    EXPECT_FALSE(FindMountUsage(df, "/mnt", u));
}

std::string Between(const std::string &text, const std::string &open, const std::string &close) {
    const size_t a = text.find(open);
    if (a == std::string::npos) return "<missing>";
    const size_t b = text.find(close, a + open.size());
    return text.substr(a + open.size(), b - a - open.size());
}

TEST(FsRemote, HandlesReadsAndWrites) {
    ResetRemoteTable();
    TempDir dir;
    const std::string file = dir.write("data.bin", std::string(10000, 'a'));
    std::string reply = ProcessRemoteRequests("<ZLKRemote Request><open><path>" + file +
                                              "</path></open></ZLKRemote Request>");
    ASSERT_EQ(Between(reply, "<status>", "</status>"), "(0)Success") << reply;
    const std::string handle = Between(reply, "<handle>", "</handle>");
    EXPECT_EQ(handle, "1000");

    reply = ProcessRemoteRequests("<ZLKRemote Request><read><handle>" + handle +
                                  "</handle><offset>0</offset><read size>10000</read size></read>"
                                  "</ZLKRemote Request>");
    EXPECT_EQ(Between(reply, "<bytes read>", "</bytes read>"), "8191");
    EXPECT_EQ(Between(reply, "<data>", "</data>").size(), 8191u);

    // Two requests in one body: a write, then a read of what was written.
    reply = ProcessRemoteRequests(
        "<ZLKRemote Request><write><handle>" + handle +
        "</handle><offset>9998</offset>"
        "<write size>3</write size><data>xyz</data></write></ZLKRemote Request>\r\n"
        "<ZLKRemote Request><read><handle>" +
        handle +
        "</handle><offset>9997</offset>"
        "<read size>10</read size></read></ZLKRemote Request>");
    EXPECT_EQ(Between(reply, "<bytes written>", "</bytes written>"), "3");
    EXPECT_EQ(Between(reply, "<data>", "</data>"), "axyz");

    for (const char *bad : {"999", "1100", "1001"}) {
        reply = ProcessRemoteRequests(std::string("<ZLKRemote Request><read><handle>") + bad +
                                      "</handle><offset>0</offset><read size>1</read size></read>"
                                      "</ZLKRemote Request>");
        EXPECT_EQ(Between(reply, "<status>(", ")"), "9") << bad;
        EXPECT_EQ(reply.find("<data>"), std::string::npos);
    }
    reply = ProcessRemoteRequests("<ZLKRemote Request><close><handle>" + handle +
                                  "</handle></close></ZLKRemote Request>");
    EXPECT_EQ(Between(reply, "<status>", "</status>"), "(0)Success");

    for (const char *malformed :
         {"hello", "<ZLKRemote Request><seek></seek></ZLKRemote Request>",
          "<ZLKRemote Request><read><handle>1000</handle></read></ZLKRemote Request>"})
        EXPECT_EQ(Between(ProcessRemoteRequests(malformed), "<status>(", ")"), "38") << malformed;
}

TEST(FsRemote, AFullTableAnswersOutOfMemory) {
    ResetRemoteTable();
    TempDir dir;
    const std::string file = dir.write("f", "x");
    const std::string open =
        "<ZLKRemote Request><open><path>" + file + "</path></open></ZLKRemote Request>";
    std::string body;
    for (int i = 0; i < kRemoteSlots; ++i) body += open;
    const std::string reply = ProcessRemoteRequests(body);
    EXPECT_NE(reply.find("<handle>1099</handle>"), std::string::npos);
    EXPECT_EQ(Between(ProcessRemoteRequests(open), "<status>(", ")"), "12");
    ResetRemoteTable();
    EXPECT_EQ(Between(ProcessRemoteRequests(open), "<handle>", "</handle>"), "1000");
    ResetRemoteTable();
}

TEST(FsCommands, ArgumentsReachTheProgramAsTheyAre) {
    TempDir dir;
    const std::string file = dir.write("text", "one $(touch CANARY)\n`touch CANARY`\nthree\n");
    const std::string canary = dir.path() + "/CANARY";
    std::vector<std::string> lines;
    int status = -1;
    for (const char *pattern : {"$(touch CANARY)", "`touch CANARY`", "x; touch CANARY", "-v"}) {
        lines.clear();
        ASSERT_EQ(RunCommand(
                      {"grep", "-F", "-e", pattern, "--", file}, RunAs::ThreadIdentity,
                      [&](std::string_view l) {
                          lines.emplace_back(l);
                          return true;
                      },
                      &status),
                  0);
        EXPECT_FALSE(std::filesystem::exists(canary)) << pattern;
    }
    // "-v" was a pattern, not an option: nothing matched.
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(WEXITSTATUS(status), 1);

    // Reading can stop early without leaving the program behind.
    int seen = 0;
    ASSERT_EQ(RunCommand(
                  {"seq", "1", "1000000"}, RunAs::Daemon,
                  [&](std::string_view) { return ++seen < 3; }, &status),
              0);
    EXPECT_EQ(seen, 3);
    EXPECT_EQ(RunCommand(
                  {"no-such-program-here"}, RunAs::Daemon, [](std::string_view) { return true; },
                  &status),
              ENOENT);
}

// Programs run with the worker's file-system identity, groups included: a
// program started for a user must not carry root's ids into execve.
TEST(FsCommands, ProgramsRunAsTheThreadsFileSystemIdentity) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to switch identities";
    const gid_t nobodyGroup = 65534;
    const uid_t nobody = 65534;
    std::vector<gid_t> saved(static_cast<size_t>(getgroups(0, nullptr)));
    getgroups(static_cast<int>(saved.size()), saved.data());
    ASSERT_EQ(syscall(SYS_setgroups, 1, &nobodyGroup), 0);
    setfsgid(nobodyGroup);
    setfsuid(nobody);
    std::string out;
    int status = -1;
    const int rc = RunCommand(
        {"sh", "-c", "id -u; id -g; id -G"}, RunAs::ThreadIdentity,
        [&](std::string_view l) {
            out += std::string(l) + "\n";
            return true;
        },
        &status);
    std::string asDaemon;
    RunCommand(
        {"id", "-u"}, RunAs::Daemon,
        [&](std::string_view l) {
            asDaemon = std::string(l);
            return true;
        },
        &status);
    setfsuid(0);
    setfsgid(0);
    syscall(SYS_setgroups, saved.size(), saved.data());
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(out, "65534\n65534\n65534\n");
    EXPECT_EQ(asDaemon, "0");
}

TEST(FsHelpers, ShellPreparationAndLowerCase) {
    char *out = parmSecurityCheck("a'b\"c\\d|e$f`g");
    ASSERT_NE(out, nullptr);
    EXPECT_STREQ(out, "a\\'b\\\"c\\\\d\\|e\\$f.g");
    free(out);
    char text[] = "MiXeD";
    EXPECT_STREQ(strlwr(text), "mixed");
}

// The activity hand-off is read once, through no link, and removed.
TEST(FsHelpers, ActivityHandOffIsReadOnceAndNeverThroughALink) {
    using lantern::unit::SandboxPath;
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    lantern::WorkObject *work = lantern::AllocateObjectForWorker(0);
    ASSERT_NE(work, nullptr);
    work->socket = fds[0];
    work->versionMajor = 1;
    work->versionMinor = 0;
    const std::string handOff = SandboxPath(kActivityHandOff);
    std::filesystem::create_directories(std::filesystem::path(handOff).parent_path());

    const std::string canary = SandboxPath("/canary");
    std::ofstream(canary) << "keep\n";
    ASSERT_EQ(symlink(canary.c_str(), handOff.c_str()), 0);
    EXPECT_EQ(generateFSInfoTmpFile(work), 400);
    EXPECT_TRUE(std::filesystem::is_symlink(handOff));
    unlink(handOff.c_str());

    std::ofstream(handOff) << "a b <c>\n";
    ASSERT_EQ(HttpSendSuccessfulResponse(work, HttpReturnString(5)), 0);
    EXPECT_EQ(generateFSInfoTmpFile(work), 200);
    HttpEndDataResponse(work);
    EXPECT_FALSE(std::filesystem::exists(handOff));
    EXPECT_EQ(generateFSInfoTmpFile(work), 400);  // gone after one reading
    std::string out;
    char buffer[4096];
    for (ssize_t n; (n = recv(fds[1], buffer, sizeof buffer, MSG_DONTWAIT)) > 0;)
        out.append(buffer, static_cast<size_t>(n));
    EXPECT_NE(out.find("a&nbsp;b&nbsp;&lt;c&gt;<BR>\n"), std::string::npos) << out;
    std::string kept;
    std::getline(std::ifstream(canary), kept);
    EXPECT_EQ(kept, "keep");
    lantern::FreeObjectForWorker(work);
    close(fds[0]);
    close(fds[1]);
}

}  // namespace
}  // namespace zlk::fs
