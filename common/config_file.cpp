#include "config_file.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/fsuid.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "lantern/lantern.h"
#include "paths.h"

namespace lantern {
namespace {

struct FileCloser {
    void operator()(FILE *f) const { fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

bool IsTrimmed(char c) {
    return static_cast<signed char>(c) < 33;
}

// Length of the first whitespace-separated word starting at *pos; advances
// *pos past leading blanks. 0 when the line holds no word.
size_t ScanWord(const char *&pos) {
    while (*pos && isspace(static_cast<unsigned char>(*pos))) ++pos;
    size_t n = 0;
    while (pos[n] && !isspace(static_cast<unsigned char>(pos[n]))) ++n;
    return n;
}

// The file is the daemon's own (0600): a worker serving a login has that
// user's file-system ids, which must not turn every setting into its default.
// The ids are the calling thread's only.
FILE *OpenConfigFileAsDaemon(const char *mode) {
    const auto uid = static_cast<uid_t>(setfsuid(geteuid()));
    const auto gid = static_cast<gid_t>(setfsgid(getegid()));
    FILE *f = OpenConfigFile(mode);
    const int error = errno;
    setfsgid(gid);
    setfsuid(uid);
    errno = error;
    return f;
}

}  // namespace

// Opened through a descriptor with an explicit mode: the daemon runs with a
// zero umask, and fopen would create the file writable by everyone.
FILE *OpenConfigFile(const char *mode) {
    const int flags = (mode[1] == '+' ? O_RDWR : O_WRONLY) | O_APPEND | O_CREAT | O_CLOEXEC;
    int fd = open(SystemPath(kConfigFile).c_str(), flags, 0600);
    if (fd < 0) return nullptr;
    FILE *f = fdopen(fd, mode);
    if (!f) close(fd);
    return f;
}

std::optional<std::string> ConfigValue(const char *key) {
    char line[kConfigLineSize];
    char value[kConfigValueSize];
    int length = sizeof value;
    if (lanternReadConfigureValue(line, key, value, &length, nullptr) != 0) return std::nullopt;
    return std::string(value);
}

void ForEachConfigValue(const char *key,
                        const std::function<bool(const std::string &, int)> &visit) {
    char line[kConfigLineSize];
    char value[kConfigValueSize];
    int cursor = 0;
    for (;;) {
        int length = sizeof value;
        int rc = lanternReadConfigureValue(line, key, value, &length, &cursor);
        if (rc == EMSGSIZE) {
            // Too long counts as absent; read it once more into room that fits
            // so that the cursor moves past it and the walk goes on.
            std::string big(static_cast<size_t>(length), '\0');
            if (lanternReadConfigureValue(line, key, big.data(), &length, &cursor) != 0) return;
            continue;
        }
        if (rc != 0) return;
        if (!visit(value, cursor)) return;
    }
}

}  // namespace lantern

using lantern::File;

extern "C" int lanternReadConfigureValue(char *lineBuffer, const char *key, char *value,
                                         int *valueLength, int *lineCursor) {
    if (!key) return EINVAL;
    if (!lineBuffer || !value || !valueLength) return EINVAL;
    // A missing file is created empty, so every key then takes its default.
    File file(lantern::OpenConfigFileAsDaemon("a+"));
    if (!file) return ENOENT;
    rewind(file.get());

    int lineNumber = 0;
    if (lineCursor) {
        if (*lineCursor == -1) return ENODATA;
        for (; lineNumber < *lineCursor; ++lineNumber) {
            if (!fgets(lineBuffer, lantern::kConfigLineSize, file.get())) {
                *lineCursor = -1;
                return ENODATA;
            }
        }
    }
    const size_t keyLength = strlen(key);
    while (fgets(lineBuffer, lantern::kConfigLineSize, file.get())) {
        ++lineNumber;
        const char *pos = lineBuffer;
        size_t wordLength = lantern::ScanWord(pos);
        if (wordLength == 0 || *pos == '#' || *pos == ';') continue;
        if (wordLength != keyLength || strncasecmp(pos, key, keyLength) != 0) continue;

        const char *begin = pos + wordLength;
        const char *end = begin + strlen(begin);
        while (begin < end && lantern::IsTrimmed(*begin)) ++begin;
        while (end > begin && lantern::IsTrimmed(end[-1])) --end;
        size_t length = static_cast<size_t>(end - begin);
        if (length >= static_cast<size_t>(*valueLength < 0 ? 0 : *valueLength)) {
            *valueLength = static_cast<int>(length + 1);
            return EMSGSIZE;
        }
        memcpy(value, begin, length);
        value[length] = '\0';
        if (lineCursor) *lineCursor = lineNumber;
        return 0;
    }
    if (lineCursor) *lineCursor = -1;
    return ENODATA;
}

extern "C" int lanternWriteConfigureValue(const char *key, const char *value) {
    if (!key || !value) return EINVAL;
    File file(lantern::OpenConfigFile("a"));
    if (!file) return ENOENT;
    if (fprintf(file.get(), "%s %s\n", key, value) < 0) return 1;
    if (fflush(file.get()) != 0) return 1;
    return 0;
}
