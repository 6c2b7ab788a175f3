// Shifting a file between a volume's primary and shadow areas.
#include <fcntl.h>
#include <linux/openat2.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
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

// Copies the data, keeping holes: only the data regions are written and the
// length set at the end.
int CopyData(int from, int to, off_t size) {
    std::vector<char> buffer(1 << 16);
    off_t at = 0;
    while (at < size) {
        off_t data = lseek(from, at, SEEK_DATA);
        if (data < 0) {
            if (errno == ENXIO) break;  // only a hole remains
            if (errno != EINVAL) return -errno;
            data = at;  // no hole support: copy everything
        }
        off_t hole = lseek(from, data, SEEK_HOLE);
        if (hole < 0) hole = size;
        if (hole > size) hole = size;
        for (off_t position = data; position < hole;) {
            const size_t want = static_cast<size_t>(
                std::min<off_t>(hole - position, static_cast<off_t>(buffer.size())));
            const ssize_t got = pread(from, buffer.data(), want, position);
            if (got < 0) return -errno;
            if (got == 0) return -EBUSY;  // shrank while copied
            for (ssize_t done = 0; done < got;) {
                const ssize_t put = pwrite(to, buffer.data() + done,
                                           static_cast<size_t>(got - done), position + done);
                if (put < 0) return errno == ENOSPC || errno == EDQUOT ? kNoSpace : -errno;
                done += put;
            }
            position += got;
        }
        at = hole;
    }
    if (ftruncate(to, size) != 0) return errno == ENOSPC || errno == EFBIG ? kNoSpace : -errno;
    return 0;
}

// The source may be removed only while nothing else has it open for writing:
// a read lease is refused while a writer holds it, and broken (and seen
// here) when one opens it later. The break is signalled with SIGIO, whose
// default would end the process: it is ignored unless someone handles it.
void QuietLeaseSignal() {
    struct sigaction current;
    if (sigaction(SIGIO, nullptr, &current) == 0 && current.sa_handler == SIG_DFL &&
        !(current.sa_flags & SA_SIGINFO)) {
        struct sigaction ignore;
        std::memset(&ignore, 0, sizeof ignore);
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGIO, &ignore, nullptr);
    }
}
enum class Lease { Held, Unsupported, Busy };
Lease TakeLease(int fd) {
    QuietLeaseSignal();
    if (fcntl(fd, F_SETLEASE, F_RDLCK) == 0) return Lease::Held;
    return errno == EAGAIN || errno == EBUSY ? Lease::Busy : Lease::Unsupported;
}
bool LeaseIntact(int fd, Lease lease) {
    return lease != Lease::Held || fcntl(fd, F_GETLEASE) == F_RDLCK;
}
void DropLease(int fd, Lease lease) {
    if (lease == Lease::Held) fcntl(fd, F_SETLEASE, F_UNLCK);
}

bool SameFile(const struct stat &a, const struct stat &b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// True when the target already holds the source's bytes, owner and mode: a
// move that was interrupted after its copy was put in place.
bool SameContent(int source, int targetParent, const std::string &name, const struct stat &st) {
    Descriptor target(OpenBeneath(targetParent, name, O_RDONLY | O_NONBLOCK));
    struct stat tst;
    if (target.fd < 0 || fstat(target.fd, &tst) != 0 || !S_ISREG(tst.st_mode) ||
        tst.st_size != st.st_size || tst.st_uid != st.st_uid || tst.st_gid != st.st_gid ||
        (tst.st_mode & 07777) != (st.st_mode & 07777))
        return false;
    std::vector<char> a(1 << 16), b(1 << 16);
    for (off_t at = 0; at < st.st_size;) {
        const ssize_t x = pread(source, a.data(), a.size(), at);
        const ssize_t y = pread(target.fd, b.data(), b.size(), at);
        if (x <= 0 || x != y || std::memcmp(a.data(), b.data(), static_cast<size_t>(x)) != 0)
            return false;
        at += x;
    }
    return true;
}

// One line per move in "<mount>/._BRELLOW/<volume>.audit.log".
void Audit(const zlk2hbx::VolumeEntry &volume, const std::string &relative, int moveType) {
    const std::string directory = volume.mountPath + "/._BRELLOW";
    mkdir(directory.c_str(), 0755);
    const std::string log = directory + "/" + volume.name + ".audit.log";
    const int fd = open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return;
    char when[32] = "";
    const time_t now = time(nullptr);
    struct tm local;
    if (localtime_r(&now, &local)) strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &local);
    const std::string line =
        std::string(when) + (moveType == 0 ? " to shadow " : " to primary ") + relative + "\n";
    if (write(fd, line.data(), line.size()) < 0) { /* the move stands without its line */
    }
    close(fd);
}

// A file of the target directory with no name: it gets its name only when
// whole, so a kill leaves nothing behind. Where the file system cannot make
// one, a temporary name is used (and removed on every failure path).
int CreateUnnamed(int parent, std::string &temporary) {
    const int fd = openat(parent, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) {
        temporary.clear();
        return fd < 0 && errno == ENOSPC ? kNoSpace : fd;
    }
    char name[64];
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::snprintf(name, sizeof name, ".zlkshift.%d.%06ld", getpid(), random() % 1000000);
        const int named =
            openat(parent, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (named >= 0) {
            temporary = name;
            return named;
        }
        if (errno != EEXIST) break;
    }
    return errno == ENOSPC ? kNoSpace : -1;
}

// Puts the finished copy under its name, never over another file.
int NameCopy(int fd, int parent, const std::string &temporary, const std::string &name) {
    if (temporary.empty()) {
        const std::string self = "/proc/self/fd/" + std::to_string(fd);
        return linkat(AT_FDCWD, self.c_str(), parent, name.c_str(), AT_SYMLINK_FOLLOW) == 0
                   ? 0
                   : -errno;
    }
    return renameat2(parent, temporary.c_str(), parent, name.c_str(), RENAME_NOREPLACE) == 0
               ? 0
               : -errno;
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
    const Lease lease = TakeLease(source.fd);
    if (lease == Lease::Busy) {
        message = "the file is open for writing";
        return -EBUSY;
    }
    struct Release {
        int fd;
        Lease lease;
        ~Release() { DropLease(fd, lease); }
    } release{source.fd, lease};

    struct stat existing;
    if (fstatat(targetParent.fd, name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
        // An identical copy is an interrupted move of this file: finish it.
        if (SameContent(source.fd, targetParent.fd, name, st) && LeaseIntact(source.fd, lease) &&
            unlinkat(sourceParent.fd, name.c_str(), 0) == 0) {
            Audit(volume, relative, moveType);
            message = "moved";
            return 0;
        }
        message = "the target exists";
        return -EEXIST;
    }
    struct stat targetDirectory;
    if (fstat(targetParent.fd, &targetDirectory) == 0 && targetDirectory.st_dev == st.st_dev) {
        // One file system: the file keeps its inode, whole whatever happens.
        if (renameat2(sourceParent.fd, name.c_str(), targetParent.fd, name.c_str(),
                      RENAME_NOREPLACE) != 0) {
            const int code = -errno;
            message = std::string("rename failed: ") + std::strerror(-code);
            return code;
        }
        Audit(volume, relative, moveType);
        message = "moved";
        return 0;
    }
    std::string temporary;
    const int fd = CreateUnnamed(targetParent.fd, temporary);
    if (fd < 0) {
        message = "cannot create in the target directory";
        return fd == kNoSpace ? kNoSpace : -errno;
    }
    Descriptor target(fd);
    int code = CopyData(source.fd, target.fd, st.st_size);
    if (code == 0) code = CopyAttributes(source.fd, target.fd);
    if (code == 0 && (fchown(target.fd, st.st_uid, st.st_gid) != 0 ||
                      fchmod(target.fd, st.st_mode & 07777) != 0))
        code = -errno;
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (code == 0 && futimens(target.fd, times) != 0) code = -errno;
    if (code == 0 && fsync(target.fd) != 0) code = errno == ENOSPC ? kNoSpace : -errno;
    // The source must be what was copied, and nobody may be writing it.
    struct stat now, named;
    if (code == 0 && (fstat(source.fd, &now) != 0 || !SameFile(st, now) ||
                      fstatat(sourceParent.fd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
                      !SameFile(st, named) || !LeaseIntact(source.fd, lease)))
        code = -EBUSY;
    if (code == 0) code = NameCopy(target.fd, targetParent.fd, temporary, name);
    if (code != 0) {
        if (!temporary.empty()) unlinkat(targetParent.fd, temporary.c_str(), 0);
        message = code == kNoSpace            ? "target area out of space"
                  : code == kAttributeRefused ? "target area refuses an extended attribute"
                  : code == -EBUSY            ? "the file changed or is open for writing"
                                              : std::string("copy failed: ") + std::strerror(-code);
        return code;
    }
    fsync(targetParent.fd);
    // Last look before the source goes: a writer that came meanwhile keeps it.
    if (!LeaseIntact(source.fd, lease) || unlinkat(sourceParent.fd, name.c_str(), 0) != 0) {
        code = LeaseIntact(source.fd, lease) ? -errno : -EBUSY;
        unlinkat(targetParent.fd, name.c_str(), 0);  // keep one copy: the source
        message = std::string("cannot remove the source: ") + std::strerror(-code);
        return code;
    }
    Audit(volume, relative, moveType);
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
