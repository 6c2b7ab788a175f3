// A sandbox prefix with lanternd's files, and a real lanternd running in it.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace lantern::test {

// A free loopback TCP port (bound once and released).
int FreePort();

class Sandbox {
  public:
    // Lays out etc/opt/tarvek (configuration, MIME file), etc/pam.d and var/run
    // below a fresh private directory.
    Sandbox();
    ~Sandbox();
    Sandbox(const Sandbox &) = delete;
    Sandbox &operator=(const Sandbox &) = delete;

    const std::string &root() const { return root_; }
    std::string path(const std::string &absolute) const { return root_ + absolute; }
    void writeFile(const std::string &absolute, const std::string &content) const;
    std::string readFile(const std::string &absolute) const;
    bool exists(const std::string &absolute) const;
    // Copies the test module into the sandbox; returns its "load" line.
    std::string installTestModule() const;
    // Copies the console module, its utility library and the static console
    // files into the sandbox; returns the module's "load" line.
    std::string installConsole() const;
    // Copies the file-sharing stand-in (libzlk2hbx.so) into the sandbox, which
    // also links the inventory's navigation; returns its "load" line, to come
    // before the console's.
    std::string installFileSharing() const;
    void writeConfig(const std::string &content) const {
        writeFile("/etc/opt/tarvek/lanternd.conf", content);
    }

    // Starts lanternd with args (and LANTERN_ROOT set); its output goes to
    // files below the sandbox. Returns the child's pid.
    pid_t start(const std::vector<std::string> &args = {"/debug"});
    // Waits for the pid file; false on time-out.
    bool waitForPidFile(int seconds = 20) const;
    // Waits for the child to end; its exit status, or -1 on time-out.
    int waitExit(int seconds = 20);
    // Runs lanternd to completion (for copies that must refuse to start).
    int runToExit(const std::vector<std::string> &args, int seconds = 20);
    pid_t pid() const { return pid_; }
    void signal(int sig) const;
    std::string output() const { return readFile("/daemon.out"); }
    std::string errors() const { return readFile("/daemon.err"); }

  private:
    pid_t spawn(const std::vector<std::string> &args, const std::string &tag);
    std::string root_;
    pid_t pid_ = -1;
};

// Connects to 127.0.0.1:port; the socket or -1.
int ConnectLoopback(int port, int attempts = 50);

}  // namespace lantern::test
