#include "sandbox.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char **environ;

namespace lantern::test {

namespace fs = std::filesystem;

int FreePort() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
    socklen_t len = sizeof sa;
    getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &len);
    close(fd);
    return ntohs(sa.sin_port);
}

Sandbox::Sandbox() {
    std::string tmpl = (fs::temp_directory_path() / "lantern-sandbox-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    root_ = tmpl;
    for (const char *dir : {"/etc/opt/tarvek/lanternd", "/etc/pam.d", "/var/run", "/opt/tarvek/lib",
                            "/etc/ssl/servercerts"})
        fs::create_directories(root_ + dir);
    const std::string source = LANTERN_SOURCE_DIR;
    fs::copy_file(source + "/packaging/mimetyp.txt",
                  root_ + "/etc/opt/tarvek/lanternd/mimetyp.txt");
    fs::copy_file(source + "/packaging/pam.lanternd", root_ + "/etc/pam.d/lanternd");
    // The daemon derives its credential key from the directory's tree name
    // and does not start without one.
    writeFile("/etc/opt/tarvek/Cindrel/conf/kvs.conf", "t9v.base.tree-name=TESTTREE\n");
    writeConfig("");
}

Sandbox::~Sandbox() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    // A daemonized copy is not our child: stop it through its pid file.
    std::ifstream pidFile(path("/var/run/lanternd.pid"));
    int pid = 0;
    if (pidFile >> pid && pid > 0) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        if (std::getline(stat, line) && line.find("(lanternd)") != std::string::npos)
            kill(pid, SIGKILL);
    }
    std::error_code ec;
    fs::remove_all(root_, ec);
}

std::string Sandbox::installTestModule() const {
    fs::copy_file(TEST_MODULE_PATH, path("/opt/tarvek/lib/libtestpages.so"),
                  fs::copy_options::overwrite_existing);
    return "load /opt/tarvek/lib/libtestpages.so\n";
}

std::string Sandbox::installConsole() const {
#if defined(ZLK_MODULE_PATH) && defined(HBXUTIL_LIBRARY) && defined(ZLK_WEB_DIR)
    const auto lib = path("/opt/tarvek/lib");
    fs::create_directories(lib);
    fs::copy_file(ZLK_MODULE_PATH, lib + "/libzlk.so", fs::copy_options::overwrite_existing);
    fs::copy_file(HBXUTIL_LIBRARY, lib + "/libhbxutil.so", fs::copy_options::overwrite_existing);
    fs::create_directories(path("/opt/tarvek/zlk"));
    fs::copy(ZLK_WEB_DIR, path("/opt/tarvek/zlk"),
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    return "load /opt/tarvek/lib/libzlk.so\n";
#else
    return {};
#endif
}

std::string Sandbox::installFileSharing() const {
#if defined(ZLK2HBX_LIBRARY)
    const auto lib = path("/opt/tarvek/lib");
    fs::create_directories(lib);
    fs::copy_file(ZLK2HBX_LIBRARY, lib + "/libzlk2hbx.so", fs::copy_options::overwrite_existing);
    return "load /opt/tarvek/lib/libzlk2hbx.so\n";
#else
    return {};
#endif
}

void Sandbox::writeFile(const std::string &absolute, const std::string &content) const {
    fs::create_directories(fs::path(path(absolute)).parent_path());
    std::ofstream out(path(absolute), std::ios::binary | std::ios::trunc);
    out << content;
}

std::string Sandbox::readFile(const std::string &absolute) const {
    std::ifstream in(path(absolute), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool Sandbox::exists(const std::string &absolute) const {
    struct stat st;
    return lstat(path(absolute).c_str(), &st) == 0;
}

pid_t Sandbox::spawn(const std::vector<std::string> &args, const std::string &tag) {
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e)
        if (std::string(*e).rfind("LANTERN_ROOT=", 0) != 0) env.emplace_back(*e);
    env.push_back("LANTERN_ROOT=" + root_);
    std::vector<char *> envp, argv;
    for (auto &e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string binary = LANTERND_BINARY;
    std::vector<std::string> argStore{binary};
    argStore.insert(argStore.end(), args.begin(), args.end());
    for (auto &a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string out = path("/" + tag + ".out"), err = path("/" + tag + ".err");
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t child = -1;
    int rc = posix_spawn(&child, binary.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("posix_spawn failed");
    return child;
}

pid_t Sandbox::start(const std::vector<std::string> &args) {
    pid_ = spawn(args, "daemon");
    return pid_;
}

bool Sandbox::waitForPidFile(int seconds) const {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        std::string text = readFile("/var/run/lanternd.pid");
        if (!text.empty() && text.back() == '\n') return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

static int WaitChild(pid_t pid, int seconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
}

int Sandbox::waitExit(int seconds) {
    int status = WaitChild(pid_, seconds);
    if (status >= 0) pid_ = -1;
    return status;
}

int Sandbox::runToExit(const std::vector<std::string> &args, int seconds) {
    pid_t child = spawn(args, "second");
    int status = WaitChild(child, seconds);
    if (status < 0) {
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
    }
    return status;
}

void Sandbox::signal(int sig) const {
    if (pid_ > 0) kill(pid_, sig);
}

int ConnectLoopback(int port, int attempts) {
    for (int i = 0; i < attempts; ++i) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(static_cast<uint16_t>(port));
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0) return fd;
        close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return -1;
}

}  // namespace lantern::test
