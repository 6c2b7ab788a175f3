// Shifting a file between a volume's primary and shadow areas.
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "volume_config.h"
#include "zlk2hbx.h"

namespace {

constexpr int kNoSpace = -13;
constexpr int kAttributeRefused = -16;

// Opens name below root; no link is followed and nothing may lead out of root.
int OpenBeneath(int root, const std::string &name, int flags, mode_t mode = 0) {
    struct open_how how;
    std::memset(&how, 0, sizeof how);
    how.flags = static_cast<uint64_t>(flags | O_CLOEXEC | O_NOFOLLOW);
    how.mode = (flags & O_CREAT) != 0 ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    return static_cast<int>(syscall(SYS_openat2, root, name.c_str(), &how, sizeof how));
}

// "/a/b/c" into its components; false for an empty one, "." or "..".
bool Components(const std::string &relative, std::vector<std::string> &out) {
    if (relative.empty() || relative[0] != '/') return false;
    size_t start = 1;
    while (start <= relative.size()) {
        size_t end = relative.find('/', start);
        if (end == std::string::npos) end = relative.size();
        const std::string part = relative.substr(start, end - start);
        if (part.empty() || part == "." || part == "..") return false;
        out.push_back(part);
        start = end + 1;
    }
    return !out.empty();
}

struct Descriptor {
    int fd = -1;
    explicit Descriptor(int f = -1) : fd(f) {}
    ~Descriptor() {
        if (fd >= 0) close(fd);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
};

// Opens (creating where missing, like the source's) the directories of the
// target path below the target root.
int OpenTargetParent(int sourceRoot, int targetRoot, const std::vector<std::string> &parts) {
    int current = OpenBeneath(targetRoot, ".", O_RDONLY | O_DIRECTORY);
    std::string relative;
    for (size_t i = 0; i + 1 < parts.size() && current >= 0; ++i) {
        relative += (relative.empty() ? "" : "/") + parts[i];
        int next = OpenBeneath(current, parts[i], O_RDONLY | O_DIRECTORY);
        if (next < 0 && errno == ENOENT) {
            struct stat model;
            if (fstatat(sourceRoot, relative.c_str(), &model, AT_SYMLINK_NOFOLLOW) != 0 ||
                !S_ISDIR(model.st_mode)) {
                close(current);
                return -1;
            }
            if (mkdirat(current, parts[i].c_str(), model.st_mode & 07777) == 0 || errno == EEXIST) {
                next = OpenBeneath(current, parts[i], O_RDONLY | O_DIRECTORY);
                if (next >= 0) {
                    if (fchown(next, model.st_uid, model.st_gid) != 0) { /* best effort */
                    }
                }
            }
        }
        const int saved = errno;
        close(current);
        errno = saved;
        current = next;
    }
    return current;
}

int CopyAttributes(int from, int to) {
    const ssize_t length = flistxattr(from, nullptr, 0);
    if (length <= 0) return 0;
    std::vector<char> names(static_cast<size_t>(length));
    const ssize_t got = flistxattr(from, names.data(), names.size());
    if (got < 0) return -errno;
    for (size_t at = 0; at < static_cast<size_t>(got); at += std::strlen(&names[at]) + 1) {
        const char *name = &names[at];
        const ssize_t size = fgetxattr(from, name, nullptr, 0);
        if (size < 0) continue;
        std::vector<char> value(static_cast<size_t>(size));
        const ssize_t read = fgetxattr(from, name, value.data(), value.size());
        if (read < 0) continue;
        if (fsetxattr(to, name, value.data(), static_cast<size_t>(read), 0) != 0)
            return errno == ENOSPC || errno == EDQUOT ? kNoSpace : kAttributeRefused;
    }
    return 0;
}

int CopyData(int from, int to) {
    std::vector<char> buffer(1 << 16);
    for (;;) {
        const ssize_t got = read(from, buffer.data(), buffer.size());
        if (got < 0) return -errno;
        if (got == 0) return 0;
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = write(to, buffer.data() + done, static_cast<size_t>(got - done));
            if (put < 0) return errno == ENOSPC || errno == EDQUOT ? kNoSpace : -errno;
            done += put;
        }
    }
}

int Shift(const zlk2hbx::VolumeEntry &volume, const std::string &relative, int moveType,
          std::string &message) {
    if (volume.shadowPath.empty()) {
        message = "volume has no shadow area";
        return -ENOENT;
    }
    std::vector<std::string> parts;
    if (!Components(relative, parts)) {
        message = "not a path below the volume";
        return -EINVAL;
    }
    const std::string &fromRoot = moveType == 0 ? volume.mountPath : volume.shadowPath;
    const std::string &toRoot = moveType == 0 ? volume.shadowPath : volume.mountPath;
    Descriptor sourceRoot(open(fromRoot.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    Descriptor targetRoot(open(toRoot.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (sourceRoot.fd < 0 || targetRoot.fd < 0) {
        message = "cannot open an area's root";
        return -errno;
    }
    std::string parentPath = ".";
    for (size_t i = 0; i + 1 < parts.size(); ++i) parentPath += "/" + parts[i];
    const std::string &name = parts.back();
    Descriptor sourceParent(OpenBeneath(sourceRoot.fd, parentPath, O_RDONLY | O_DIRECTORY));
    if (sourceParent.fd < 0) {
        message = "cannot open the source directory";
        return -errno;
    }
    Descriptor source(OpenBeneath(sourceParent.fd, name, O_RDONLY | O_NONBLOCK));
    struct stat st;
    if (source.fd < 0 || fstat(source.fd, &st) != 0) {
        message = "cannot open the source file";
        return -errno;
    }
    if (!S_ISREG(st.st_mode)) {
        message = "not a regular file";
        return -EINVAL;
    }
    Descriptor targetParent(OpenTargetParent(sourceRoot.fd, targetRoot.fd, parts));
    if (targetParent.fd < 0) {
        message = "cannot open the target directory";
        return -errno;
    }
    struct stat existing;
    if (fstatat(targetParent.fd, name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
        message = "the target exists";
        return -EEXIST;
    }
    char temporary[64];
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        std::snprintf(temporary, sizeof temporary, ".zlkshift.%d.%06ld", getpid(),
                      random() % 1000000);
        fd = openat(targetParent.fd, temporary,
                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        message = "cannot create in the target directory";
        return errno == ENOSPC ? kNoSpace : -errno;
    }
    Descriptor target(fd);
    int code = CopyData(source.fd, target.fd);
    if (code == 0) code = CopyAttributes(source.fd, target.fd);
    if (code == 0 && (fchown(target.fd, st.st_uid, st.st_gid) != 0 ||
                      fchmod(target.fd, st.st_mode & 07777) != 0))
        code = -errno;
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (code == 0 && futimens(target.fd, times) != 0) code = -errno;
    if (code == 0 && fsync(target.fd) != 0) code = errno == ENOSPC ? kNoSpace : -errno;
    if (code == 0 &&
        renameat2(targetParent.fd, temporary, targetParent.fd, name.c_str(), RENAME_NOREPLACE) != 0)
        code = -errno;
    if (code != 0) {
        unlinkat(targetParent.fd, temporary, 0);
        message = code == kNoSpace            ? "target area out of space"
                  : code == kAttributeRefused ? "target area refuses an extended attribute"
                                              : std::string("copy failed: ") + std::strerror(-code);
        return code;
    }
    if (unlinkat(sourceParent.fd, name.c_str(), 0) != 0) {
        code = -errno;
        unlinkat(targetParent.fd, name.c_str(), 0);  // keep one copy: the source
        message = std::string("cannot remove the source: ") + std::strerror(-code);
        return code;
    }
    message = "moved";
    return 0;
}

}  // namespace

extern "C" int IPCShiftResource(const char *volumeName, const char *relativePath, int moveType, int,
                                char *message, size_t messageSize, int *result) {
    int code = -EINVAL;
    std::string text = "bad arguments";
    try {
        zlk2hbx::VolumeEntry volume;
        if (volumeName != nullptr && relativePath != nullptr) {
            if (zlk2hbx::FindVolume(volumeName, volume))
                code = Shift(volume, relativePath, moveType == 0 ? 0 : 1, text);
            else
                code = -ENOENT, text = "unknown volume";
        }
    } catch (...) {
        code = -ENOMEM;
        text = "out of memory";
    }
    if (message != nullptr && messageSize > 0)
        std::snprintf(message, messageSize, "%s", text.c_str());
    if (result != nullptr) *result = code;
    return code;
}
