// A process's stat, statm, cmdline, cwd, exe, tasks and descriptors.
#include "sysinfo/process_detail.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace zlk::sysinfo {
namespace {

int ReadSmall(const std::string &path, std::string &text, size_t most) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    text.assign(most, '\0');
    size_t done = 0;
    ssize_t n = 0;
    while (done < most && (n = read(fd, text.data() + done, most - done)) > 0) done += n;
    const int error = n < 0 ? errno : 0;
    close(fd);
    text.resize(done);
    return error;
}

std::string LinkTarget(const std::string &path) {
    char buffer[4096];
    const ssize_t n = readlink(path.c_str(), buffer, sizeof buffer);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

// The numeric names of a directory, in numeric order.
std::vector<long> NumericEntries(const std::string &path) {
    std::vector<long> numbers;
    DIR *dir = opendir(path.c_str());
    if (!dir) return numbers;
    while (const dirent *d = readdir(dir)) {
        char *end = nullptr;
        const long n = strtol(d->d_name, &end, 10);
        if (end != d->d_name && *end == '\0') numbers.push_back(n);
    }
    closedir(dir);
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

}  // namespace

int ReadProcessDetail(int64_t pid, ProcessDetail &detail) {
    const std::string base = "/proc/" + std::to_string(pid);
    std::string text;
    if (int error = ReadSmall(base + "/stat", text, 4096)) return error == ENOENT ? ESRCH : error;
    detail = ProcessDetail();
    detail.pid = pid;
    if (!ParseProcStat(text, detail.stat)) return ESRCH;
    if (detail.stat.name.size() > 128) detail.stat.name.resize(128);
    if (int error = ReadSmall(base + "/statm", text, 512)) return error == ENOENT ? ESRCH : error;
    if (!ParseProcStatm(text, detail.pages)) return ESRCH;
    if (ReadSmall(base + "/cmdline", text, 128) == 0) detail.commandLine = CommandLineText(text);
    detail.workingDirectory = LinkTarget(base + "/cwd");
    detail.executable = LinkTarget(base + "/exe");
    for (const long task : NumericEntries(base + "/task"))
        detail.tasks.push_back(std::to_string(task));
    for (const long fd : NumericEntries(base + "/fd")) {
        if (fd < 3) continue;
        detail.descriptors.emplace_back(static_cast<int>(fd),
                                        LinkTarget(base + "/fd/" + std::to_string(fd)));
    }
    return 0;
}

}  // namespace zlk::sysinfo
