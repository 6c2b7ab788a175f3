// Consoles on a network of their own: four network namespaces joined by one
// bridge. Three agents each run a console (8008 plain, 8009 TLS on the
// agent's address) and their own Nagios; "home" holds the bridge, a dnsmasq
// that names the agents (forward and reverse), and whatever the test starts
// there: the console under test, slapd, a browser. Names carry this
// process's id; namespaces left by a run that was killed are swept first.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

namespace lantern::test {

class Sandbox;

// While it lives, the calling thread, and every process or thread it starts,
// is in the named network namespace; sockets it opens stay there.
class NetnsScope {
  public:
    explicit NetnsScope(const std::string &name);
    ~NetnsScope();
    NetnsScope(const NetnsScope &) = delete;
    NetnsScope &operator=(const NetnsScope &) = delete;
    bool entered() const { return entered_; }

  private:
    int saved_ = -1;
    bool entered_ = false;
};

// True once the DNS server at address (port 53) answers a query for name.
bool DnsAnswers(const std::string &address, const std::string &name);
// "3.2.1.in-addr.arpa" of "1.2.3.".
std::string ReverseZone(const std::string &net);

class HealthNetwork {
  public:
    static constexpr int kAgents = 3;

    // Makes the namespaces, links and dnsmasq; check ok() and error() (no
    // CAP_NET_ADMIN, no ip or dnsmasq).
    HealthNetwork();
    ~HealthNetwork();
    HealthNetwork(const HealthNetwork &) = delete;
    HealthNetwork &operator=(const HealthNetwork &) = delete;
    bool ok() const { return error_.empty(); }
    const std::string &error() const { return error_; }
    // The failure is this machine's (no root, no namespaces, no dnsmasq):
    // a reason to skip, not a fault.
    bool unavailable() const { return unavailable_; }

    // Starts each agent's Nagios with its first service exit code (0 ok,
    // 1 warning, 2 critical) and its console with extra configuration lines.
    // False (and error()) when one does not start.
    bool startAgents(const std::vector<int> &exitCodes, const std::string &extra = "");

    const std::string &home() const { return home_; }  // the namespace's name
    std::string subnet() const { return net_ + "0"; }  // the /24's network address
    std::string homeAddress() const { return net_ + "1"; }
    std::string agentAddress(int i) const { return net_ + std::to_string(11 + i); }
    static std::string agentName(int i);  // "agent-a.zlktest", ...
    Sandbox &agent(int i) const { return *agents_[i]; }
    // Sets the exit code of agent i's service checks.
    void setAgentState(int i, int exitCode) const;
    // Connections agent i has accepted so far (each check of its light is one).
    long agentConnections(int i) const;
    // Takes agent i's link down (or up again) at the bridge.
    bool setLink(int i, bool up) const;
    // Stops agent i's daemon (SIGSTOP): its kernel still takes connections,
    // nothing answers them. Resumes it with frozen false.
    void freeze(int i, bool frozen) const;

    // Starts a Nagios for the console under test in home (laid out in its
    // sandbox by LayOutNagios), stopped with the network.
    bool startHomeNagios(const Sandbox &box, int exitCode);

    // Removes namespaces of this prefix whose process is gone, ending what
    // still runs in them.
    static void SweepStale();

  private:
    bool makeLinks();
    bool startIn(const std::string &ns, const std::vector<std::string> &argv);
    std::string prefix_, home_, net_;
    std::vector<std::string> agentNamespaces_;
    std::vector<std::unique_ptr<Sandbox>> agents_;
    std::vector<pid_t> children_;  // Nagios and dnsmasq, stopped last first
    std::string error_;
    bool made_ = false;
    bool unavailable_ = false;
};

}  // namespace lantern::test
