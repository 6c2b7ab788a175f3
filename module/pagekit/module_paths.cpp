#include "module_paths.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "lantern/lantern.h"

namespace zlk {

bool SystemPath(const char *path, std::string &out) {
    if (!path) {
        errno = EINVAL;
        return false;
    }
    char buffer[PATH_MAX];
    if (lanternSystemPath(path, buffer, sizeof buffer) != 0) {
        errno = ENAMETOOLONG;
        return false;
    }
    out = buffer;
    return true;
}

std::string ConsoleDirectory() {
    std::string out;
    if (!SystemPath(kConsoleDirectory, out)) out = kConsoleDirectory;
    return out;
}

}  // namespace zlk

namespace {

// mkdir one component; an existing directory is fine.
int MakeOne(const std::string &dir, mode_t mode, bool last) {
    if (mkdir(dir.c_str(), mode) == 0) return 0;
    int saved = errno;
    struct stat st;
    if (stat(dir.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return 0;
        errno = last ? EEXIST : ENOTDIR;
        return -1;
    }
    errno = saved;
    return -1;
}

}  // namespace

extern "C" int make_path(const char *path, mode_t mode) {
    if (!path || !*path) {
        errno = EINVAL;
        return -1;
    }
    if (mode == 0) mode = 0777;
    std::string copy;
    try {
        copy = path;
    } catch (...) {
        errno = ENOMEM;
        return -1;
    }
    while (copy.size() > 1 && copy.back() == '/') copy.pop_back();
    for (size_t i = 1; i <= copy.size(); ++i) {
        if (i < copy.size() && copy[i] != '/') continue;
        if (copy[i - 1] == '/') continue;  // "//" in the middle
        if (MakeOne(copy.substr(0, i), mode, i == copy.size()) != 0) return -1;
    }
    return 0;
}

extern "C" int MakeLinuxPath(const char *path) {
    std::string real;
    if (!zlk::SystemPath(path, real)) return errno;
    return make_path(real.c_str(), 0744) == 0 ? 0 : errno;
}

extern "C" int SetupLogRotateControlFile(const char *directory, const char *controlFile,
                                         const char *linkPath, const char *contents) {
    if (!directory || !controlFile || !linkPath) return EINVAL;
    int rc = MakeLinuxPath(directory);
    if (rc != 0) return rc;
    std::string control, link;
    if (!zlk::SystemPath(controlFile, control) || !zlk::SystemPath(linkPath, link)) return errno;

    // O_EXCL: an existing control file (the administrator's edits) is kept.
    int fd = open(control.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
        size_t length = contents ? std::strlen(contents) : 0;
        size_t done = 0;
        while (done < length) {
            ssize_t n = write(fd, contents + done, length - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                rc = n < 0 ? errno : EIO;
                close(fd);
                unlink(control.c_str());
                return rc;
            }
            done += static_cast<size_t>(n);
        }
        // The umask may have narrowed the creation mode.
        if (fchmod(fd, 0644) != 0) rc = errno;
        if (close(fd) != 0 && rc == 0) rc = errno;
        if (rc != 0) return rc;
    } else if (errno != EEXIST) {
        return errno;
    }

    struct stat st;
    if (lstat(link.c_str(), &st) == 0) return 0;
    if (errno != ENOENT) return errno;
    return symlink(control.c_str(), link.c_str()) == 0 ? 0 : errno;
}

extern "C" int path_check(const char *a, const char *b) {
    if (!a || !b) return 0;
    size_t la = std::strlen(a), lb = std::strlen(b);
    const char *shorter = la <= lb ? a : b;
    const char *longer = la <= lb ? b : a;
    size_t n = la <= lb ? la : lb;
    if (std::strncmp(shorter, longer, n) != 0) return 0;
    return longer[n] == '\0' || longer[n] == '/';
}

extern "C" FILE *OpenFileStream(const char *path, uint64_t maximumSize) {
    if (!path) return nullptr;
    struct stat st;
    bool over = stat(path, &st) == 0 && static_cast<uint64_t>(st.st_size) > maximumSize;
    return std::fopen(path, over ? "w+e" : "a+e");
}

extern "C" int TruncateFileStream(FILE *stream) {
    if (!stream) return EINVAL;
    std::fflush(stream);
    return ftruncate(fileno(stream), 0) == 0 ? 0 : errno;
}
