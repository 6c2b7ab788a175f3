#include "unit_sandbox.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "paths.h"

namespace lantern::unit {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void Fail(const std::string &what) {
    std::fprintf(stderr, "unit sandbox: %s\n", what.c_str());
    std::abort();
}

// Runs during static initialisation, before main and so before any test.
class Sandbox {
  public:
    Sandbox() {
        const char *tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/lantern-unit-XXXXXX";
        if (!mkdtemp(pattern.data())) Fail("mkdtemp failed");
        dir_ = pattern;
        for (const char *sub : {"/etc/opt/tarvek/lanternd", "/etc/pam.d", "/var/run"}) {
            std::error_code ec;
            fs::create_directories(dir_ + sub, ec);
            if (ec) Fail("cannot create " + dir_ + sub);
        }
        setenv("LANTERN_ROOT", dir_.c_str(), 1);
        // The prefix is read once; if anything read it earlier, the tests would
        // write to the real system files. Refuse to run then.
        if (lantern::SandboxRoot() != dir_)
            Fail("LANTERN_ROOT was read before the sandbox existed");
    }
    ~Sandbox() {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    const std::string &dir() const { return dir_; }

  private:
    std::string dir_;
};

const Sandbox g_sandbox;

}  // namespace

const std::string &SandboxDir() {
    return g_sandbox.dir();
}

std::string SandboxPath(const std::string &abs) {
    return g_sandbox.dir() + abs;
}

void WriteSandboxFile(const std::string &abs, const std::string &text, mode_t mode) {
    const std::string path = SandboxPath(abs);
    std::error_code ec;
    fs::create_directories(fs::path(path).parent_path(), ec);
    unlink(path.c_str());
    std::ofstream out(path, std::ios::binary);
    out << text;
    out.close();
    if (!out) Fail("cannot write " + path);
    chmod(path.c_str(), mode);
}

std::string ReadSandboxFile(const std::string &abs) {
    std::ifstream in(SandboxPath(abs), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool SandboxFileExists(const std::string &abs) {
    struct stat st;
    return lstat(SandboxPath(abs).c_str(), &st) == 0;
}

void RemoveSandboxFile(const std::string &abs) {
    std::error_code ec;
    fs::remove(SandboxPath(abs), ec);
}

int SandboxFileMode(const std::string &abs) {
    struct stat st;
    if (lstat(SandboxPath(abs).c_str(), &st) != 0) return -1;
    return static_cast<int>(st.st_mode & 07777);
}

void WriteConfig(const std::string &text) {
    WriteSandboxFile(std::string(lantern::kConfigFile), text, 0600);
}

}  // namespace lantern::unit
