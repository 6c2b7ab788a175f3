#include "storage_standins.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace lantern::test {

namespace {

// Runs program with LANTERN_ROOT=root; stdout to fd out when given.
pid_t Spawn(const std::string &root, const std::vector<std::string> &args, int out, uid_t runAs) {
    pid_t pid = fork();
    if (pid != 0) return pid;
    setenv("LANTERN_ROOT", root.c_str(), 1);
    if (out >= 0) dup2(out, STDOUT_FILENO);
    if (runAs != 0 && (setgid(runAs) != 0 || setuid(runAs) != 0)) _exit(126);
    std::vector<char *> argv;
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
}

}  // namespace

StorageStandIns::~StorageStandIns() {
    StopBroker();
    for (auto m = mounts_.rbegin(); m != mounts_.rend(); ++m) umount2(m->c_str(), MNT_DETACH);
}

bool StorageStandIns::StartBroker(bool garbage, uid_t runAs) {
    StopBroker();
    int pipeEnds[2];
    if (pipe2(pipeEnds, O_CLOEXEC) != 0) return false;
    std::vector<std::string> args = {IDENTITY_BROKER_BINARY};
    if (garbage) args.push_back("--garbage");
    broker_ = Spawn(root_, args, pipeEnds[1], runAs);
    close(pipeEnds[1]);
    // "ready" once it listens; end of file when it failed.
    std::string said;
    char c;
    while (said.find("ready\n") == std::string::npos && read(pipeEnds[0], &c, 1) == 1)
        said.push_back(c);
    close(pipeEnds[0]);
    return said.find("ready\n") != std::string::npos;
}

void StorageStandIns::StopBroker() {
    if (broker_ <= 0) return;
    kill(broker_, SIGKILL);
    waitpid(broker_, nullptr, 0);
    broker_ = -1;
}

bool StorageStandIns::Mount(const std::string &backing, const std::string &mount, bool admin,
                            const std::vector<std::pair<std::string, std::string>> &volumes) {
    std::vector<std::string> args = {STORAGE_FS_BINARY, backing, mount};
    if (admin) args.push_back("--admin");
    for (const auto &[m, b] : volumes) args.push_back(m + "=" + b);
    // The program returns once the mount is in place.
    pid_t pid = Spawn(root_, args, -1, 0);
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0)
        return false;
    mounts_.push_back(mount);
    return true;
}

std::string GuidBytes(const std::string &hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size() && out.size() < 16; i += 2)
        out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    out.resize(16, '\0');
    return out;
}

std::string MetadataValue(const std::string &ownerGuid,
                          const std::vector<std::pair<std::string, uint32_t>> &trustees, long count,
                          size_t extra) {
    std::string value(388 + 88 * trustees.size() + extra, '\0');
    value.replace(84, 16, GuidBytes(ownerGuid));
    const auto n = static_cast<uint32_t>(count < 0 ? static_cast<long>(trustees.size()) : count);
    for (int i = 0; i < 4; ++i) value[380 + i] = static_cast<char>(n >> (8 * i));
    for (size_t t = 0; t < trustees.size(); ++t) {
        value.replace(388 + 88 * t, 16, GuidBytes(trustees[t].first));
        for (int i = 0; i < 4; ++i)
            value[388 + 88 * t + 68 + i] = static_cast<char>(trustees[t].second >> (8 * i));
    }
    return value;
}

}  // namespace lantern::test
