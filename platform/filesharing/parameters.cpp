// The duplicate-file parameters, kept as NAME=VALUE lines.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "paths.h"
#include "zlk2hbx.h"

namespace {

constexpr char kParameterFile[] = "/etc/opt/tarvek/zlk2hbx/parameters.conf";

bool Known(const char *name) {
    return name != nullptr && (std::strcmp(name, "DUPLICATE_SHADOW_FILE_BROADCAST") == 0 ||
                               std::strcmp(name, "DUPLICATE_SHADOW_FILE_ACTION") == 0);
}

std::vector<std::string> Lines(const std::string &path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace

extern "C" int GetSetParameterValue(const char *name, char *value, size_t valueSize) {
    if (!Known(name) || value == nullptr || valueSize == 0) return EINVAL;
    try {
        const std::string prefix = std::string(name) + "=";
        for (const std::string &line : Lines(lantern::SystemPath(kParameterFile))) {
            if (line.compare(0, prefix.size(), prefix) != 0) continue;
            const std::string found = line.substr(prefix.size());
            if (found.size() >= valueSize) return E2BIG;
            std::memcpy(value, found.c_str(), found.size() + 1);
            return 0;
        }
        return ENODATA;
    } catch (...) {
        return ENOMEM;
    }
}

extern "C" int SetSetParameterValue(const char *name, const char *value) {
    if (!Known(name) || value == nullptr || std::strpbrk(value, "\r\n") != nullptr) return EINVAL;
    try {
        const std::string path = lantern::SystemPath(kParameterFile);
        const std::string prefix = std::string(name) + "=";
        std::string text;
        bool replaced = false;
        for (const std::string &line : Lines(path)) {
            if (line.compare(0, prefix.size(), prefix) == 0) {
                if (replaced) continue;
                text += prefix + value + "\n";
                replaced = true;
            } else {
                text += line + "\n";
            }
        }
        if (!replaced) text += prefix + value + "\n";
        std::string temporary = path + ".XXXXXX";
        const int fd = mkostemp(temporary.data(), O_CLOEXEC);
        if (fd < 0) return errno;
        const bool written =
            write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
            fchmod(fd, 0644) == 0 && fsync(fd) == 0;
        const int saved = errno;
        close(fd);
        if (!written || std::rename(temporary.c_str(), path.c_str()) != 0) {
            const int code = written ? errno : saved;
            unlink(temporary.c_str());
            return code != 0 ? code : EIO;
        }
        return 0;
    } catch (...) {
        return ENOMEM;
    }
}
