#include "slapd_fixture.h"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "sandbox.h"

extern char **environ;

namespace lantern::test {
namespace {

namespace fs = std::filesystem;

constexpr char kSlapd[] = "/usr/sbin/slapd";
constexpr char kSlapadd[] = "/usr/sbin/slapadd";

pid_t Spawn(const std::vector<std::string> &args, const std::string &log) {
    std::vector<std::string> store = args;
    std::vector<char *> argv;
    for (auto &a : store) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

int Wait(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string Account(const std::string &uid, const std::string &password) {
    const passwd *pw = getpwnam(uid.c_str());
    const std::string id = std::to_string(pw ? pw->pw_uid : 20000);
    return "dn: " + SlapdFixture::UserDn(uid) +
           "\n"
           "objectClass: account\n"
           "objectClass: posixAccount\n"
           "uid: " +
           uid + "\ncn: " + uid + "\nuidNumber: " + id + "\ngidNumber: " + id +
           "\nhomeDirectory: /home/" + uid + "\nuserPassword: " + password + "\n\n";
}

}  // namespace

std::string SlapdFixture::workstationDn() const {
    return "cn=" + host_ + ",ou=servers," + kBase;
}

std::string SlapdFixture::Ldif(const Tree &tree) const {
    const std::string admin = UserDn(kAdmin), user = UserDn(kUser);
    std::string ldif = std::string("dn: ") + kBase + "\nobjectClass: organization\no: zelkova\n\n" +
                       "dn: ou=servers," + kBase +
                       "\nobjectClass: organizationalUnit\nou: servers\n\n" + "dn: ou=users," +
                       kBase + "\nobjectClass: organizationalUnit\nou: users\n\n";
    // The supervisor holds entry rights 0x10 on the workstation and
    // all-attributes rights 0x20 on the server; the other user holds rights
    // that are not supervisory.
    if (tree.workstation)
        ldif += "dn: " + workstationDn() +
                "\nobjectClass: uamPosixWorkstation\nobjectClass: zlkTrusteeHolder\ncn: " + host_ +
                "\nzlkTrustee: " + admin + "#0x10#0\nzlkTrustee: " + user + "#0x6#0x3\n\n";
    if (tree.server)
        ldif += "dn: cn=" + host_ + "-hbx,ou=servers," + kBase +
                "\nobjectClass: hbxServer\ncn: " + host_ + "-hbx\nzlkTrustee: " + admin +
                "#0#0x20\nzlkTrustee: " + user + "#0x2#0x1f\n\n";
    ldif += Account(kAdmin, kAdminPassword) + Account(kUser, kUserPassword);
    return ldif;
}

SlapdFixture::SlapdFixture(Tree tree) {
    char host[65] = {};
    gethostname(host, sizeof host - 1);
    host_ = host;
    if (access(kSlapd, X_OK) != 0 || access(kSlapadd, X_OK) != 0) {
        error_ = "slapd is not installed (scripts/install-deps.sh installs it)";
        return;
    }
    std::string tmpl = (fs::temp_directory_path() / "lantern-slapd-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) {
        error_ = "mkdtemp failed";
        return;
    }
    dir_ = tmpl;
    fs::create_directories(dir_ + "/db");
    const std::string schema =
        std::string(LANTERN_SOURCE_DIR) + "/platform/directory/schema/zelkova.schema";
    std::ofstream(dir_ + "/slapd.conf")
        << "include /etc/ldap/schema/core.schema\n"
           "include /etc/ldap/schema/cosine.schema\n"
           "include /etc/ldap/schema/nis.schema\n"
           "include "
        << schema << "\n"
        << (tree.groupSchema ? "include " + std::string(LANTERN_SOURCE_DIR) + "/web/zlk.sch\n" : "")
        << "pidfile " << dir_ << "/slapd.pid\n"
        << "modulepath /usr/lib/ldap\n"
           "moduleload back_mdb\n"
           // Searches from the root of the tree (an empty base) land here.
           "defaultsearchbase \""
        << kBase
        << "\"\n"
        // The directory administrator may change the server's own
        // configuration (the schema tool adds schemas there).
        << "database config\n"
           "access to * by dn.exact=\""
        << UserDn(kAdmin) << "\" manage by * none\n"
        << "database mdb\n"
           "maxsize 10485760\n"
           "suffix \""
        << kBase << "\"\n"
        << "directory " << dir_ << "/db\n"
        << "access to attrs=userPassword by anonymous auth by self read by * none\n"
        << (tree.adminWrites
                ? "access to * by dn.exact=\"" + UserDn(kAdmin) + "\" write by * read\n"
                : "access to * by * read\n");
    std::ofstream(dir_ + "/tree.ldif") << Ldif(tree);

    const std::string log = dir_ + "/slapd.log";
    pid_t loader =
        Spawn({kSlapadd, "-q", "-f", dir_ + "/slapd.conf", "-l", dir_ + "/tree.ldif"}, log);
    if (loader < 0 || Wait(loader) != 0) {
        error_ = "slapadd failed; see " + log;
        return;
    }
    port_ = FreePort();
    // -d keeps slapd in the foreground, so that it stays our child.
    pid_ = Spawn({kSlapd, "-f", dir_ + "/slapd.conf", "-h", uri() + "/", "-d", "0"}, log);
    if (pid_ < 0) {
        error_ = "cannot start slapd";
        return;
    }
    for (int i = 0; i < 100; ++i) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            error_ = "slapd exited at start; see " + log;
            return;
        }
        if (int fd = ConnectLoopback(port_, 1); fd >= 0) {
            close(fd);
            return;
        }
    }
    error_ = "slapd did not listen on port " + std::to_string(port_);
}

SlapdFixture::~SlapdFixture() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        int status = 0;
        while (waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    if (!dir_.empty() && ok()) {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
}

}  // namespace lantern::test
