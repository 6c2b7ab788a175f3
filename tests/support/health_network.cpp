#include "health_network.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "nagios_sandbox.h"
#include "sandbox.h"

extern char **environ;

namespace lantern::test {
namespace {

constexpr char kPrefix[] = "zlkh";
constexpr char kRunDir[] = "/run/netns";

// Starts argv (no shell; argv[0] a path or a name on PATH) with actions,
// which it then destroys; the child's pid, or -1.
pid_t Spawn(const std::vector<std::string> &argv, posix_spawn_file_actions_t &actions) {
    std::vector<std::string> store(argv);
    std::vector<char *> args;
    for (auto &a : store) args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

// Runs argv (no shell); its exit status, its output in *output.
int Run(const std::vector<std::string> &argv, std::string *output = nullptr) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    const pid_t pid = Spawn(argv, actions);
    close(out[1]);
    std::string text;
    char buffer[512];
    for (ssize_t n; pid > 0 && (n = read(out[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, n);
    close(out[0]);
    if (output) *output = text;
    if (pid < 0) return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The owner's pid of a namespace name "zlkh<pid>...", or 0.
pid_t OwnerOf(const std::string &name) {
    if (name.rfind(kPrefix, 0) != 0) return 0;
    const char *digits = name.c_str() + sizeof kPrefix - 1;
    char *end = nullptr;
    const long pid = std::strtol(digits, &end, 10);
    return end != digits && pid > 0 ? static_cast<pid_t>(pid) : 0;
}

}  // namespace

NetnsScope::NetnsScope(const std::string &name) {
    saved_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    const int target = open((std::string(kRunDir) + "/" + name).c_str(), O_RDONLY | O_CLOEXEC);
    entered_ = saved_ >= 0 && target >= 0 && setns(target, CLONE_NEWNET) == 0;
    if (target >= 0) close(target);
}

NetnsScope::~NetnsScope() {
    if (entered_) setns(saved_, CLONE_NEWNET);
    if (saved_ >= 0) close(saved_);
}

bool DnsAnswers(const std::string &address, const std::string &name) {
    std::string query("\x12\x34\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00", 12);
    size_t at = 0;
    while (at <= name.size()) {
        size_t dot = name.find('.', at);
        if (dot == std::string::npos) dot = name.size();
        query += static_cast<char>(dot - at);
        query += name.substr(at, dot - at);
        at = dot + 1;
    }
    query += std::string("\x00\x00\x01\x00\x01", 5);
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    timeval wait{0, 200000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(53);
    inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
    char reply[512];
    const bool ok = sendto(fd, query.data(), query.size(), 0, reinterpret_cast<sockaddr *>(&sa),
                           sizeof sa) == static_cast<ssize_t>(query.size()) &&
                    recv(fd, reply, sizeof reply, 0) > 12 && (reply[3] & 0x0F) == 0;
    close(fd);
    return ok;
}

std::string ReverseZone(const std::string &net) {
    std::string zone = "in-addr.arpa";
    size_t at = 0;
    for (size_t dot = net.find('.'); dot != std::string::npos; dot = net.find('.', at)) {
        zone = net.substr(at, dot - at) + "." + zone;
        at = dot + 1;
    }
    return zone;
}

std::string HealthNetwork::agentName(int i) {
    return std::string("agent-") + static_cast<char>('a' + i) + ".zlktest";
}

void HealthNetwork::SweepStale() {
    DIR *dir = opendir(kRunDir);
    if (!dir) return;
    std::vector<std::string> stale;
    while (const dirent *entry = readdir(dir)) {
        const pid_t owner = OwnerOf(entry->d_name);
        if (owner > 0 && owner != getpid() && kill(owner, 0) != 0 && errno == ESRCH)
            stale.emplace_back(entry->d_name);
    }
    closedir(dir);
    for (const std::string &name : stale) {
        // What a killed run left running there: its daemons, Nagios, dnsmasq.
        std::string pids;
        Run({"ip", "netns", "pids", name}, &pids);
        std::istringstream in(pids);
        for (pid_t pid; in >> pid;) kill(pid, SIGKILL);
        Run({"ip", "netns", "del", name});
    }
}

HealthNetwork::HealthNetwork() {
    if (geteuid() != 0) {
        error_ = "network namespaces need root (CAP_NET_ADMIN)";
        unavailable_ = true;
        return;
    }
    if (access("/usr/sbin/dnsmasq", X_OK) != 0) {
        error_ = "dnsmasq is not installed";
        unavailable_ = true;
        return;
    }
    SweepStale();
    const pid_t pid = getpid();
    prefix_ = kPrefix + std::to_string(pid);
    home_ = prefix_ + "home";
    // A /24 of 10/8 of this run's own; private to the namespaces, so it
    // cannot clash with the host's networks.
    net_ = "10." + std::to_string(200 + pid % 50) + "." + std::to_string(pid / 50 % 250 + 1) + ".";
    for (int i = 0; i < kAgents; ++i)
        agentNamespaces_.push_back(prefix_ + static_cast<char>('a' + i));
    std::string output;
    if (Run({"ip", "netns", "add", home_}, &output) != 0) {
        error_ =
            "cannot make network namespaces (ip netns needs CAP_NET_ADMIN and CAP_SYS_ADMIN): " +
            output;
        unavailable_ = true;
        return;
    }
    made_ = true;
    if (!makeLinks()) return;

    std::vector<std::string> dns = {"/usr/sbin/dnsmasq", "--keep-in-foreground",
                                    "--conf-file=/dev/null", "--no-resolv", "--no-hosts",
                                    "--bind-interfaces", "--listen-address=" + homeAddress(),
                                    "--port=53", "--pid-file=", "--log-facility=-",
                                    // Names it does not hold get NXDOMAIN at once.
                                    "--local=/zlktest/", "--local=/" + ReverseZone(net_) + "/"};
    for (int i = 0; i < kAgents; ++i)
        dns.push_back("--host-record=" + agentName(i) + "," + agentAddress(i));
    if (!startIn(home_, dns)) {
        error_ = "dnsmasq did not start";
        return;
    }
    NetnsScope in(home_);
    bool answering = false;
    for (int i = 0; i < 150 && !answering; ++i) answering = DnsAnswers(homeAddress(), agentName(0));
    if (!answering) error_ = "dnsmasq on " + homeAddress() + " does not answer";
}

// Each agent's veth pair: one end in the agent's namespace, the other on the
// bridge in home. Interface names stay within 15 characters.
bool HealthNetwork::makeLinks() {
    const std::string tag = std::to_string(getpid());
    std::vector<std::vector<std::string>> steps = {
        {"ip", "-n", home_, "link", "set", "lo", "up"},
        {"ip", "-n", home_, "link", "add", "zb" + tag, "type", "bridge"},
        {"ip", "-n", home_, "addr", "add", homeAddress() + "/24", "dev", "zb" + tag},
        {"ip", "-n", home_, "link", "set", "zb" + tag, "up"},
    };
    for (int i = 0; i < kAgents; ++i) {
        const std::string ns = agentNamespaces_[i], letter(1, static_cast<char>('a' + i));
        const std::string inner = "za" + tag + letter, outer = "zh" + tag + letter;
        steps.push_back({"ip", "netns", "add", ns});
        steps.push_back({"ip", "-n", ns, "link", "set", "lo", "up"});
        steps.push_back({"ip", "link", "add", inner, "netns", ns, "type", "veth", "peer", "name",
                         outer, "netns", home_});
        steps.push_back({"ip", "-n", ns, "addr", "add", agentAddress(i) + "/24", "dev", inner});
        steps.push_back({"ip", "-n", ns, "link", "set", inner, "up"});
        steps.push_back({"ip", "-n", home_, "link", "set", outer, "master", "zb" + tag});
        steps.push_back({"ip", "-n", home_, "link", "set", outer, "up"});
    }
    for (const auto &step : steps) {
        std::string output;
        if (Run(step, &output) != 0) {
            error_ = "cannot make the test network:";
            for (const std::string &word : step) error_ += " " + word;
            error_ += ": " + output;
            return false;
        }
    }
    return true;
}

bool HealthNetwork::startAgents(const std::vector<int> &exitCodes, const std::string &extra) {
    if (!ok()) return false;
    for (int i = 0; i < kAgents; ++i) {
        agents_.push_back(std::make_unique<Sandbox>());
        Sandbox &box = *agents_.back();
        const std::string load = box.installConsole();
        if (load.empty()) {
            error_ = "the console module is not built";
            return false;
        }
        const std::string config = LayOutNagios(box, exitCodes[i]);
        const std::string address = agentAddress(i);
        box.writeConfig("addr " + address + ":8008\naddr " + address +
                        ":8009 keyfile=/etc/opt/tarvek/lanternd/server.key"
                        " certfile=/etc/opt/tarvek/lanternd/server.pem\n"
                        "NagiosConfig /nagios/nagios.cfg\n" +
                        extra + load);
        if (!startIn(agentNamespaces_[i], {kNagiosBinary, config})) {
            error_ = "Nagios did not start";
            return false;
        }
        NetnsScope in(agentNamespaces_[i]);
        box.start();
    }
    for (int i = 0; i < kAgents; ++i) {
        if (!agents_[i]->waitForPidFile()) {
            error_ = "the console of " + agentName(i) + " did not start:\n" + agents_[i]->output();
            return false;
        }
    }
    return true;
}

// Its output goes nowhere: Nagios logs to its own file, dnsmasq is quiet.
bool HealthNetwork::startIn(const std::string &ns, const std::vector<std::string> &argv) {
    NetnsScope in(ns);
    if (!in.entered()) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const pid_t pid = Spawn(argv, actions);
    if (pid < 0) return false;
    children_.push_back(pid);
    return true;
}

bool HealthNetwork::startHomeNagios(const Sandbox &box, int exitCode) {
    return ok() && startIn(home_, {kNagiosBinary, LayOutNagios(box, exitCode)});
}

void HealthNetwork::setAgentState(int i, int exitCode) const {
    SetNagiosState(*agents_[i], exitCode);
}

long HealthNetwork::agentConnections(int i) const {
    // The kernel's TCP counters of the namespace the reading thread is in.
    NetnsScope in(agentNamespaces_[i]);
    std::ifstream snmp("/proc/thread-self/net/snmp");
    std::string names, values;
    while (std::getline(snmp, names) && std::getline(snmp, values)) {
        if (names.rfind("Tcp:", 0) != 0) continue;
        std::istringstream n(names), v(values);
        std::string name, value;
        while (n >> name && v >> value)
            if (name == "PassiveOpens") return std::atol(value.c_str());
    }
    return -1;
}

bool HealthNetwork::setLink(int i, bool up) const {
    const std::string outer = "zh" + std::to_string(getpid()) + static_cast<char>('a' + i);
    return Run({"ip", "-n", home_, "link", "set", outer, up ? "up" : "down"}) == 0;
}

void HealthNetwork::freeze(int i, bool frozen) const {
    if (agents_[i]->pid() > 0) kill(agents_[i]->pid(), frozen ? SIGSTOP : SIGCONT);
}

HealthNetwork::~HealthNetwork() {
    for (auto &box : agents_) {
        if (box->pid() <= 0) continue;
        kill(box->pid(), SIGCONT);
        box->signal(SIGTERM);
        box->waitExit();
    }
    agents_.clear();
    for (auto child = children_.rbegin(); child != children_.rend(); ++child) {
        kill(*child, SIGTERM);
        waitpid(*child, nullptr, 0);
    }
    if (!made_) return;
    for (const std::string &ns : agentNamespaces_) Run({"ip", "netns", "del", ns});
    Run({"ip", "netns", "del", home_});
}

}  // namespace lantern::test
