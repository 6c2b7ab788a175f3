// The system pages with the real programs behind them: cron running a job
// made through the page, swapon and swapoff on a swap file of the test's,
// rpm installing and removing packages built here below the sandbox, and
// xinetd starting Xvnc for the desktop the page shows. The daemon runs in a
// private mount namespace whose /etc/fstab is the sandbox's, so that
// "swapon -a" and "swapoff -a" only ever see the test's swap file. Whatever
// a test starts or switches on is undone by a destructor, also on failure.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/swap.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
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

std::string Read(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs argv (no shell), standard input /dev/null; its standard output and
// error, and its exit status in status.
std::string Output(const std::vector<std::string> &argv, int *status = nullptr) {
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return "";
    const pid_t child = fork();
    if (child == 0) {
        const int null = open("/dev/null", O_RDONLY);
        dup2(null, STDIN_FILENO);
        dup2(pipeFds[1], STDOUT_FILENO);
        dup2(pipeFds[1], STDERR_FILENO);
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
    int wstatus = -1;
    if (child > 0) waitpid(child, &wstatus, 0);
    if (status) *status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    return out;
}

// Waits for path to exist, polling; false after seconds.
bool WaitForFile(const std::string &path, int seconds) {
    for (int i = 0; i < seconds * 10; ++i) {
        if (access(path.c_str(), F_OK) == 0) return true;
        usleep(100000);
    }
    return false;
}

// The priority /proc/swaps gives name, or nothing when it is not active.
std::optional<int> SwapPriority(const std::string &name) {
    std::istringstream swaps(Read("/proc/swaps"));
    std::string line;
    std::getline(swaps, line);  // the heading
    while (std::getline(swaps, line)) {
        std::istringstream words(line);
        std::string area, type, size, used;
        int priority = 0;
        if (words >> area >> type >> size >> used >> priority && area == name) return priority;
    }
    return std::nullopt;
}

int ActiveSwapAreas() {
    std::istringstream swaps(Read("/proc/swaps"));
    int lines = -1;  // the heading
    for (std::string line; std::getline(swaps, line);) lines += !line.empty();
    return lines;
}

// A 16 MiB swap file; switched off and removed on destruction.
class SwapFile {
  public:
    explicit SwapFile(std::string path) : path_(std::move(path)) {
        const int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) return;
        const std::string mebibyte(1 << 20, '\0');
        bool written = true;
        for (int i = 0; i < 16 && written; ++i)
            written = write(fd, mebibyte.data(), mebibyte.size()) ==
                      static_cast<ssize_t>(mebibyte.size());
        close(fd);
        int status = -1;
        const std::string out = Output({"mkswap", path_}, &status);
        made_ = written && status == 0;
        if (!made_) problem_ = "mkswap: " + out;
    }
    ~SwapFile() {
        ::swapoff(path_.c_str());
        unlink(path_.c_str());
    }
    const std::string &path() const { return path_; }
    // Turns it on with priority; false (with the reason in problem()) where
    // this machine does not let us.
    bool on(int priority) {
        if (!made_) return false;
        if (::swapon(path_.c_str(), SWAP_FLAG_PREFER | (priority & SWAP_FLAG_PRIO_MASK)) == 0)
            return true;
        problem_ = std::string("swapon: ") + strerror(errno);
        return false;
    }
    const std::string &problem() const { return problem_; }

  private:
    std::string path_, problem_;
    bool made_ = false;
};

// The real cron in a mount namespace of its own: the sandbox's cron.d over
// /etc/cron.d, an empty /etc/crontab (the host's jobs stay out), tmpfs on
// /var/spool/cron and /run. The namespace, and so every mount, ends with
// cron, which is killed on destruction or when this process dies.
class PrivateCron {
  public:
    PrivateCron(const std::string &cronD, const std::string &emptyCrontab, const std::string &log) {
        const int logFd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        pid_ = fork();
        if (pid_ != 0) {
            close(logFd);
            return;
        }
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        dup2(logFd, STDOUT_FILENO);
        dup2(logFd, STDERR_FILENO);
        const int null = open("/dev/null", O_RDONLY);
        dup2(null, STDIN_FILENO);
        if (unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount(cronD.c_str(), "/etc/cron.d", nullptr, MS_BIND, nullptr) != 0 ||
            mount(emptyCrontab.c_str(), "/etc/crontab", nullptr, MS_BIND, nullptr) != 0 ||
            mount("tmpfs", "/var/spool/cron", "tmpfs", 0, "mode=0755") != 0 ||
            mkdir("/var/spool/cron/crontabs", 01730) != 0 ||
            mount("tmpfs", "/run", "tmpfs", 0, "mode=0755") != 0) {
            dprintf(STDERR_FILENO, "namespace: %s\n", strerror(errno));
            _exit(126);
        }
        execl("/usr/sbin/cron", "cron", "-f", static_cast<char *>(nullptr));
        dprintf(STDERR_FILENO, "cron: %s\n", strerror(errno));
        _exit(127);
    }
    ~PrivateCron() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    // Whether cron is still running.
    bool running() const { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }

  private:
    pid_t pid_ = -1;
};

// A child program stopped (SIGTERM, then waited for) on destruction.
class Child {
  public:
    explicit Child(const std::vector<std::string> &argv, const std::string &log) {
        const int logFd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            dup2(logFd, STDOUT_FILENO);
            dup2(logFd, STDERR_FILENO);
            std::vector<char *> args;
            for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
            args.push_back(nullptr);
            execv(args[0], args.data());
            _exit(127);
        }
        close(logFd);
    }
    ~Child() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }

  private:
    pid_t pid_ = -1;
};

// A loopback port of the VNC range (5900 plus a display number) that is free now.
int FreeVncPort() {
    for (int port = 5901; port < 6000; ++port) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(static_cast<uint16_t>(port));
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool free = bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0;
        close(fd);
        if (free) return port;
    }
    return 0;
}

class SystemComponents : public ::testing::Test {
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
        fs::create_directories(box_->path("/etc/cron.d"));
        box_->writeFile("/etc/fstab", "# no swap areas\n");
        // This process, and the daemon it starts, get a private mount
        // namespace (no other threads run yet, as unshare needs).
        if (unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount(box_->path("/etc/fstab").c_str(), "/etc/fstab", nullptr, MS_BIND, nullptr) != 0)
            fstabProblem_ = std::string("no private /etc/fstab: ") + strerror(errno);
        box_->start();
        ASSERT_TRUE(box_->waitForPidFile()) << box_->output();
        adminCookie_ = Client().LogIn(SlapdFixture::kAdmin, SlapdFixture::kAdminPassword);
        ASSERT_FALSE(adminCookie_.empty());
    }
    static void TearDownTestSuite() {
        if (box_) {
            box_->signal(SIGTERM);
            box_->waitExit();
        }
        if (fstabProblem_.empty()) umount2("/etc/fstab", MNT_DETACH);
        delete box_;
        delete slapd_;
        box_ = nullptr;
        slapd_ = nullptr;
    }
    void SetUp() override {
        if (!skip_.empty()) GTEST_SKIP() << skip_;
    }

    static ConsoleClient Client() { return {tls_}; }
    static Response Get(const std::string &rawPath) { return Client().Get(rawPath, adminCookie_); }
    static Response Post(const std::string &rawPath, const std::string &body) {
        return Client().Post(rawPath, adminCookie_, body);
    }

    static inline Sandbox *box_ = nullptr;
    static inline SlapdFixture *slapd_ = nullptr;
    static inline int tls_ = 0;
    static inline std::string skip_, adminCookie_, fstabProblem_;
};

TEST_F(SystemComponents, CronRunsAJobMadeThroughThePage) {
    if (access("/usr/sbin/cron", X_OK) != 0) GTEST_SKIP() << "cron is not installed";
    const passwd *admin = getpwnam(SlapdFixture::kAdmin);
    ASSERT_NE(admin, nullptr);
    TempDir markers;
    ASSERT_EQ(chown(markers.path().c_str(), admin->pw_uid, admin->pw_gid), 0);
    const std::string marker = markers.path() + "/marker";
    box_->writeFile("/cron/crontab", "");
    // cron reloads when the newest modification time of its crontab, its
    // spool and cron.d changes, in whole seconds: a job saved in the same
    // second as the spool cron's namespace has just made would go unseen.
    // Old times on what is written here, and the save a second and a half
    // after the start, make the save's change always visible.
    const timespec longAgo[2] = {{1, 0}, {1, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, box_->path("/etc/cron.d").c_str(), longAgo, 0), 0);
    ASSERT_EQ(utimensat(AT_FDCWD, box_->path("/cron/crontab").c_str(), longAgo, 0), 0);
    PrivateCron cron(box_->path("/etc/cron.d"), box_->path("/cron/crontab"),
                     box_->path("/cron/cron.log"));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));

    // Every minute, as the administrator who made it.
    Response made =
        Post("/ScheduledCommands/form", "name=touchmarker&command=%2Fusr%2Fbin%2Ftouch+" + marker +
                                            "&hour=*&minutes=*&weekday=*&month=*&day=*");
    ASSERT_NE(made.body.find("was saved"), std::string::npos) << made.body;
    EXPECT_EQ(Read(box_->path("/etc/cron.d/touchmarker")),
              std::string("#Entry placed in this file by Zelkova for Linux\n* * * * * ") +
                  SlapdFixture::kAdmin + " /usr/bin/touch " + marker + "\n");
    // cron reads its directories at each minute: the job runs within two.
    EXPECT_TRUE(WaitForFile(marker, 180)) << "cron running: " << cron.running() << "\n"
                                          << Read(box_->path("/cron/cron.log"));
    struct stat st {};
    ASSERT_EQ(stat(marker.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, admin->pw_uid);
    fs::remove(box_->path("/etc/cron.d/touchmarker"));
}

TEST_F(SystemComponents, SwapFileTurnedOffAndOnThroughThePageKeepsItsPriority) {
    SwapFile swap(box_->path("/zlk.swap"));
    if (!swap.on(5))
        GTEST_SKIP() << "this machine does not let us use a swap file: " << swap.problem();
    ASSERT_EQ(SwapPriority(swap.path()), 5);
    const std::string word = "/f" + swap.path();
    Response list = Get("/LNXSwap");
    EXPECT_NE(list.body.find("ACTION=\"/LNXSwap/SWAPOFF" + word + "\""), std::string::npos)
        << list.body;

    Response off = Post("/LNXSwap/SWAPOFF" + word, "");
    EXPECT_NE(off.body.find("<CODE>swapoff -- " + swap.path() + "</CODE>: done."),
              std::string::npos)
        << off.body;
    EXPECT_EQ(SwapPriority(swap.path()), std::nullopt);
    // Still listed, now to be turned on again.
    EXPECT_NE(off.body.find("ACTION=\"/LNXSwap/SWAPON" + word + "\""), std::string::npos);

    Response on = Post("/LNXSwap/SWAPON" + word, "");
    EXPECT_NE(on.body.find("<CODE>swapon -p 5 -- " + swap.path() + "</CODE>: done."),
              std::string::npos)
        << on.body;
    EXPECT_EQ(SwapPriority(swap.path()), 5);
    // A second "on" fails, and says so.
    Response again = Post("/LNXSwap/SWAPON" + word, "");
    EXPECT_NE(again.body.find("failed:"), std::string::npos) << again.body;
}

TEST_F(SystemComponents, SwapOnAllAndOffAllSeeOnlyThePrivateFstab) {
    if (!fstabProblem_.empty()) GTEST_SKIP() << fstabProblem_;
    if (ActiveSwapAreas() != 0)
        GTEST_SKIP() << "another swap area is active, and \"swapoff -a\" would turn it off:\n"
                     << Read("/proc/swaps");
    SwapFile swap(box_->path("/zlk-all.swap"));
    if (!swap.on(5))
        GTEST_SKIP() << "this machine does not let us use a swap file: " << swap.problem();
    ::swapoff(swap.path().c_str());
    struct Restore {
        const Sandbox &box;
        ~Restore() { box.writeFile("/etc/fstab", "# no swap areas\n"); }
    } restore{*box_};
    box_->writeFile("/etc/fstab", "# the test's swap file\n" + swap.path() + " none swap sw 0 0\n");
    ASSERT_NE(Read("/etc/fstab").find(swap.path()), std::string::npos);

    Response on = Post("/LNXSwap/SWAPONALL", "");
    EXPECT_NE(on.body.find("<CODE>swapon -a -p 48</CODE>: done."), std::string::npos) << on.body;
    EXPECT_EQ(SwapPriority(swap.path()), 48);
    EXPECT_EQ(ActiveSwapAreas(), 1);
    Response off = Post("/LNXSwap/SWAPOFFALL", "");
    EXPECT_NE(off.body.find("<CODE>swapoff -a</CODE>: done."), std::string::npos) << off.body;
    EXPECT_EQ(ActiveSwapAreas(), 0);
    // A GET switches nothing.
    Get("/LNXSwap/SWAPONALL");
    EXPECT_EQ(ActiveSwapAreas(), 0);
}

// Builds a tiny noarch package in dir; its file, or "" (with rpmbuild's
// output in problem).
std::string BuildPackage(const std::string &dir, const std::string &name, const std::string &group,
                         const std::string &vendor, std::string &problem) {
    const std::string spec = dir + "/" + name + ".spec";
    std::ofstream(spec) << "Name: " << name
                        << "\nVersion: 1.2\nRelease: 3\nSummary: A test package\nLicense: MIT\n"
                           "Group: "
                        << group << "\nVendor: " << vendor
                        << "\nBuildArch: noarch\n%description\nInstalls one file.\n"
                           "%install\nmkdir -p %{buildroot}/opt/"
                        << name << "\necho " << name << " > %{buildroot}/opt/" << name
                        << "/README\n%files\n/opt/" << name << "/README\n";
    int status = -1;
    problem = Output({"rpmbuild", "-bb", "--quiet", "--define", "_topdir " + dir + "/top",
                      "--define", "_rpmdir " + dir + "/out", spec},
                     &status);
    const std::string file = dir + "/out/noarch/" + name + "-1.2-3.noarch.rpm";
    return status == 0 && fs::exists(file) ? file : std::string();
}

// The package names of a list page, in order.
std::vector<std::string> ListedPackages(const std::string &page) {
    std::vector<std::string> names;
    const std::string key = "<A HREF=\"/Package/INFO/";
    for (size_t at = page.find(key); at != std::string::npos; at = page.find(key, at + 1))
        names.push_back(
            page.substr(at + key.size(), page.find('"', at + key.size()) - at - key.size()));
    return names;
}

TEST_F(SystemComponents, PackagesBuiltHereAreSortedSearchedInstalledAndRemovedBelowTheSandbox) {
    if (access("/usr/bin/rpmbuild", X_OK) != 0 || access("/usr/bin/rpm", X_OK) != 0)
        GTEST_SKIP() << "rpm and rpmbuild are not installed";
    TempDir build;
    std::string problem;
    const std::string tools =
        BuildPackage(build.path(), "zlk-tools", "Zelkova/Tools", "Zeta", problem);
    ASSERT_FALSE(tools.empty()) << problem;
    const std::string admin =
        BuildPackage(build.path(), "zlk-admin", "Zelkova/Admin", "Alpha", problem);
    ASSERT_FALSE(admin.empty()) << problem;
    int status = -1;
    const std::string init = Output({"rpm", "--root", box_->root(), "--initdb"}, &status);
    ASSERT_EQ(status, 0) << init;

    for (const std::string &file : {tools, admin}) {
        Response installed = Post("/Package/INSTALL", "RPMPATH=" + file);
        EXPECT_NE(installed.body.find("rpm succeeded."), std::string::npos) << installed.body;
    }
    // Below the sandbox, and only there.
    EXPECT_EQ(Read(box_->path("/opt/zlk-tools/README")), "zlk-tools\n");
    EXPECT_FALSE(fs::exists("/opt/zlk-tools"));

    // Each sort, and a search of any column.
    struct {
        const char *path;
        std::vector<std::string> names;
    } lists[] = {
        {"/Package/FILE", {"zlk-admin", "zlk-tools"}},
        {"/Package/GROUP", {"zlk-admin", "zlk-tools"}},
        {"/Package/VENDOR", {"zlk-admin", "zlk-tools"}},
        {"/Package/RPMSEARCH?RPM_SEARCH_STR=Zeta", {"zlk-tools"}},
        {"/Package/RPMSEARCH?RPM_SEARCH_STR=zeta", {}},
        {"/Package/RPMSEARCH?RPM_SEARCH_STR=Zelkova%2FAdmin", {"zlk-admin"}},
    };
    for (const auto &l : lists) EXPECT_EQ(ListedPackages(Get(l.path).body), l.names) << l.path;

    Response detail = Get("/Package/INFO/zlk-tools");
    for (const char *text : {"zlk-tools", "1.2", "Zelkova/Tools", "Zeta", "<P>rpm succeeded.</P>"})
        EXPECT_NE(detail.body.find(text), std::string::npos) << text << "\n" << detail.body;

    Response removed = Post("/Package/REMOVE", "RPMNAME=zlk-tools");
    EXPECT_NE(removed.body.find("rpm succeeded."), std::string::npos) << removed.body;
    EXPECT_NE(removed.body.find("package zlk-tools is not installed"), std::string::npos);
    EXPECT_FALSE(fs::exists(box_->path("/opt/zlk-tools/README")));
    EXPECT_EQ(ListedPackages(Get("/Package").body), std::vector<std::string>{"zlk-admin"});
    Response again = Post("/Package/REMOVE", "RPMNAME=zlk-tools");
    EXPECT_NE(again.body.find("rpm failed:"), std::string::npos) << again.body;
}

TEST_F(SystemComponents, XinetdStartsXvncOnThePortThePageShows) {
    if (access("/usr/sbin/xinetd", X_OK) != 0 || access("/usr/bin/Xvnc", X_OK) != 0)
        GTEST_SKIP() << "xinetd or Xvnc (tigervnc-standalone-server) is not installed";
    const int port = FreeVncPort();
    ASSERT_NE(port, 0);
    // The page reads the file with the login's identity: the sandbox root
    // must let every user pass, as the system's own / does.
    chmod(box_->root().c_str(), 0711);
    struct Private {
        std::string root;
        ~Private() { chmod(root.c_str(), 0700); }
    } privateAgain{box_->root()};
    const std::string file = "/etc/xinetd.d/vnc";
    box_->writeFile(file, "# one desktop\nservice vnc-test\n{\n\ttype = UNLISTED\n\tport = " +
                              std::to_string(port) +
                              "\n\tsocket_type = stream\n\tprotocol = tcp\n\twait = no\n"
                              "\tuser = nobody\n\tbind = 127.0.0.1\n\tserver = /usr/bin/Xvnc\n"
                              "\tserver_args = -inetd -once -geometry 800x600 -depth 16 "
                              "-SecurityTypes None\n\tdisable = no\n}\n");
    Child xinetd({"/usr/sbin/xinetd", "-dontfork", "-f", box_->path(file), "-pidfile",
                  box_->path("/xinetd.pid")},
                 box_->path("/xinetd.log"));

    Response page = Get("/VNCConsoles");
    const std::string link = "vnc://127.0.0.1:";
    const size_t at = page.body.find(link);
    ASSERT_NE(at, std::string::npos) << page.body;
    const int shown = atoi(page.body.c_str() + at + link.size());
    EXPECT_EQ(shown, port);
    EXPECT_NE(page.body.find("800 x 600"), std::string::npos);
    EXPECT_NE(page.body.find("127.0.0.1:" + std::to_string(port - 5900) + "<"), std::string::npos);

    // The shown port greets as a VNC server does.
    ASSERT_TRUE(WaitForFile(box_->path("/xinetd.pid"), 60)) << Read(box_->path("/xinetd.log"));
    const int fd = ConnectLoopback(shown, 100);
    ASSERT_GE(fd, 0) << Read(box_->path("/xinetd.log"));
    timeval limit{60, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    char greeting[12] = {};
    size_t got = 0;
    for (ssize_t n;
         got < sizeof greeting && (n = read(fd, greeting + got, sizeof greeting - got)) > 0;)
        got += static_cast<size_t>(n);
    ::close(fd);
    EXPECT_EQ(std::string(greeting, got).substr(0, 4), "RFB ") << Read(box_->path("/xinetd.log"));
}

}  // namespace
}  // namespace lantern::test
