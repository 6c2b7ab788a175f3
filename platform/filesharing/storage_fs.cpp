// Stand-in for the storage system: a FUSE file system over a backing
// directory that keeps the "brellow.metadata2" extended attribute (ordinary
// Linux file systems refuse that unprefixed name; FUSE passes it) and, when
// asked to, serves the administration file "Manage_JSV/files.cmd".
//
// Usage: zlk-storage-fs BACKING MOUNTPOINT [--admin VOLUME_MOUNT=VOLUME_BACKING ...]
// The process mounts, detaches once the mount is in place (so a caller may
// wait for it to exit) and serves until unmounted. With --admin, the mount
// also holds "/Manage_JSV/files.cmd": a request written at offset 0, its
// reply read from offset 0. Requests name files by their path below one of
// the given volume mounts; the reply carries the owner and trustees from the
// file's metadata, names from "/etc/opt/tarvek/zlk2hbx/identities.conf"
// below the sandbox prefix (the identity broker's file).
//
// The metadata is kept in the backing directory as "trusted.brellow.metadata2".
#define FUSE_USE_VERSION 31
#include <dirent.h>
#include <fcntl.h>
#include <fuse.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "paths.h"

namespace {

int g_backing = -1;
std::string g_mount;
bool g_admin = false;
std::vector<std::pair<std::string, std::string>> g_volumes;  // mount, backing

constexpr char kCommandFile[] = "/Manage_JSV/files.cmd";
constexpr char kCommandDirectory[] = "/Manage_JSV";
constexpr char kBackingPrefix[] = "trusted.";

std::string Relative(const char *path) {
    return path[1] ? std::string(path + 1) : ".";
}

// Names in the "brellow." family live under "trusted." in the backing.
std::string BackingName(const char *name) {
    return std::strncmp(name, "brellow.", 8) == 0 ? kBackingPrefix + std::string(name) : name;
}

int Fail() {
    return -errno;
}

void TakeCaller(const char *path) {
    const fuse_context *caller = fuse_get_context();
    fchownat(g_backing, Relative(path).c_str(), caller->uid, caller->gid, AT_SYMLINK_NOFOLLOW);
}

bool IsCommandFile(const char *path) {
    return g_admin && std::strcmp(path, kCommandFile) == 0;
}
bool IsCommandDirectory(const char *path) {
    return g_admin && std::strcmp(path, kCommandDirectory) == 0;
}

// ---- administration requests ----------------------------------------------------

struct Command {
    std::mutex lock;
    std::string request;
    std::string reply;
    bool answered = false;
};

std::string Hex(const unsigned char *p, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        out.push_back(digits[p[i] >> 4]);
        out.push_back(digits[p[i] & 15]);
    }
    return out;
}

std::string XmlText(const std::string &text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '&':
                out += "&amp;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out.push_back(c);
        }
    }
    return out;
}

std::string IdentityName(const std::string &guidHex) {
    std::ifstream in(lantern::SystemPath("/etc/opt/tarvek/zlk2hbx/identities.conf"));
    std::string line;
    while (std::getline(in, line)) {
        if (line.size() < 33 || line[0] == '#') continue;
        std::string hex = line.substr(0, 32);
        for (char &c : hex) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (hex != guidHex || (line[32] != ' ' && line[32] != '\t')) continue;
        size_t start = line.find_first_not_of(" \t", 32);
        return start == std::string::npos ? "" : line.substr(start);
    }
    return "";
}

std::string XmlDecode(const std::string &text) {
    static const std::pair<const char *, char> kEntities[] = {
        {"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}, {"&quot;", '"'}, {"&apos;", '\''}};
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        bool replaced = false;
        for (const auto &[entity, c] : kEntities) {
            if (text.compare(i, std::strlen(entity), entity) == 0) {
                out.push_back(c);
                i += std::strlen(entity) - 1;
                replaced = true;
                break;
            }
        }
        if (!replaced) out.push_back(text[i]);
    }
    return out;
}

std::string Result(int value) {
    return "<fileInfo><result value=\"" + std::to_string(value) + "\"/></fileInfo>";
}

uint32_t Word(const unsigned char *p) {
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

std::string Answer(const std::string &request) {
    const std::string open = "<fileName>", close = "</fileName>";
    size_t at = request.find(open), end = request.find(close);
    if (request.find("<getFileInfo>") == std::string::npos || at == std::string::npos ||
        end == std::string::npos || end < at)
        return Result(22);
    const std::string name = XmlDecode(request.substr(at + open.size(), end - at - open.size()));
    std::string backingPath;
    for (const auto &[mount, backing] : g_volumes) {
        if (name == mount || name.compare(0, mount.size() + 1, mount + "/") == 0) {
            backingPath = backing + name.substr(mount.size());
            break;
        }
    }
    if (backingPath.empty() || name.find("/../") != std::string::npos) return Result(2);
    std::vector<unsigned char> data(65504);
    ssize_t n =
        lgetxattr(backingPath.c_str(), "trusted.brellow.metadata2", data.data(), data.size());
    if (n < 120) return Result(errno == ENOENT ? 2 : 61);
    std::string owner = Hex(data.data() + 84, 16);
    std::string reply = "<fileInfo><result value=\"0\"/><idInfo><owner><name>" +
                        XmlText(IdentityName(owner)) + "</name><guid>" + owner +
                        "</guid></owner><trustees>";
    uint32_t count = n >= 384 ? Word(data.data() + 380) : 0;
    for (uint32_t i = 0; i < count && 388 + (i + 1) * size_t{88} <= static_cast<size_t>(n); ++i) {
        const unsigned char *entry = data.data() + 388 + i * size_t{88};
        std::string guid = Hex(entry, 16);
        reply += "<trustee><guid>" + guid + "</guid><name>" + XmlText(IdentityName(guid)) +
                 "</name><rights>" + std::to_string(Word(entry + 68)) + "</rights></trustee>";
    }
    return reply + "</trustees></idInfo></fileInfo>";
}

// ---- operations -----------------------------------------------------------------

int GetAttributes(const char *path, struct stat *st, fuse_file_info *) {
    if (IsCommandFile(path) || IsCommandDirectory(path)) {
        *st = {};
        st->st_mode = IsCommandFile(path) ? S_IFREG | 0600 : S_IFDIR | 0700;
        st->st_nlink = 1;
        return 0;
    }
    return fstatat(g_backing, Relative(path).c_str(), st, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : Fail();
}

int ReadLink(const char *path, char *buffer, size_t size) {
    ssize_t n = readlinkat(g_backing, Relative(path).c_str(), buffer, size - 1);
    if (n < 0) return Fail();
    buffer[n] = '\0';
    return 0;
}

int ReadDirectory(const char *path, void *buffer, fuse_fill_dir_t fill, off_t, fuse_file_info *,
                  fuse_readdir_flags) {
    if (IsCommandDirectory(path)) {
        fill(buffer, ".", nullptr, 0, fuse_fill_dir_flags{});
        fill(buffer, "..", nullptr, 0, fuse_fill_dir_flags{});
        fill(buffer, "files.cmd", nullptr, 0, fuse_fill_dir_flags{});
        return 0;
    }
    int fd = openat(g_backing, Relative(path).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (fd < 0) return Fail();
    DIR *directory = fdopendir(fd);
    if (!directory) {
        close(fd);
        return Fail();
    }
    while (dirent *entry = readdir(directory)) {
        struct stat st {};
        st.st_ino = entry->d_ino;
        st.st_mode = static_cast<mode_t>(DTTOIF(entry->d_type));
        fill(buffer, entry->d_name, &st, 0, fuse_fill_dir_flags{});
    }
    if (std::strcmp(path, "/") == 0 && g_admin)
        fill(buffer, "Manage_JSV", nullptr, 0, fuse_fill_dir_flags{});
    closedir(directory);
    return 0;
}

int MakeNode(const char *path, mode_t mode, dev_t device) {
    if (mknodat(g_backing, Relative(path).c_str(), mode, device) != 0) return Fail();
    TakeCaller(path);
    return 0;
}

int MakeDirectory(const char *path, mode_t mode) {
    if (mkdirat(g_backing, Relative(path).c_str(), mode) != 0) return Fail();
    TakeCaller(path);
    return 0;
}

int Unlink(const char *path) {
    return unlinkat(g_backing, Relative(path).c_str(), 0) == 0 ? 0 : Fail();
}
int RemoveDirectory(const char *path) {
    return unlinkat(g_backing, Relative(path).c_str(), AT_REMOVEDIR) == 0 ? 0 : Fail();
}

int SymbolicLink(const char *target, const char *path) {
    if (symlinkat(target, g_backing, Relative(path).c_str()) != 0) return Fail();
    TakeCaller(path);
    return 0;
}

int Rename(const char *from, const char *to, unsigned int flags) {
    return renameat2(g_backing, Relative(from).c_str(), g_backing, Relative(to).c_str(), flags) == 0
               ? 0
               : Fail();
}

int Link(const char *from, const char *to) {
    return linkat(g_backing, Relative(from).c_str(), g_backing, Relative(to).c_str(), 0) == 0
               ? 0
               : Fail();
}

int ChangeMode(const char *path, mode_t mode, fuse_file_info *) {
    return fchmodat(g_backing, Relative(path).c_str(), mode, 0) == 0 ? 0 : Fail();
}

int ChangeOwner(const char *path, uid_t uid, gid_t gid, fuse_file_info *) {
    return fchownat(g_backing, Relative(path).c_str(), uid, gid, AT_SYMLINK_NOFOLLOW) == 0 ? 0
                                                                                           : Fail();
}

int Truncate(const char *path, off_t size, fuse_file_info *fi) {
    if (fi && fi->fh) return ftruncate(static_cast<int>(fi->fh), size) == 0 ? 0 : Fail();
    int fd = openat(g_backing, Relative(path).c_str(), O_WRONLY | O_NOFOLLOW);
    if (fd < 0) return Fail();
    int rc = ftruncate(fd, size) == 0 ? 0 : Fail();
    close(fd);
    return rc;
}

int SetTimes(const char *path, const timespec times[2], fuse_file_info *) {
    return utimensat(g_backing, Relative(path).c_str(), times, AT_SYMLINK_NOFOLLOW) == 0 ? 0
                                                                                         : Fail();
}

// Handles of the command file carry a Command; backing files their descriptor.
int Open(const char *path, fuse_file_info *fi) {
    if (IsCommandFile(path)) {
        fi->fh = reinterpret_cast<uint64_t>(new Command);
        fi->direct_io = 1;  // size 0, yet every read reaches us
        return 0;
    }
    int fd = openat(g_backing, Relative(path).c_str(), (fi->flags & ~O_CREAT) | O_NOFOLLOW);
    if (fd < 0) return Fail();
    fi->fh = static_cast<uint64_t>(fd);
    return 0;
}

int Create(const char *path, mode_t mode, fuse_file_info *fi) {
    int fd = openat(g_backing, Relative(path).c_str(), fi->flags | O_CREAT | O_NOFOLLOW, mode);
    if (fd < 0) return Fail();
    fi->fh = static_cast<uint64_t>(fd);
    TakeCaller(path);
    return 0;
}

int Read(const char *path, char *buffer, size_t size, off_t offset, fuse_file_info *fi) {
    if (IsCommandFile(path)) {
        auto *command = reinterpret_cast<Command *>(fi->fh);
        std::lock_guard<std::mutex> hold(command->lock);
        if (!command->answered || offset == 0) {
            command->reply = Answer(command->request);
            command->answered = true;
        }
        if (static_cast<size_t>(offset) >= command->reply.size()) return 0;
        size_t n = std::min(size, command->reply.size() - static_cast<size_t>(offset));
        std::memcpy(buffer, command->reply.data() + offset, n);
        return static_cast<int>(n);
    }
    ssize_t n = pread(static_cast<int>(fi->fh), buffer, size, offset);
    return n < 0 ? Fail() : static_cast<int>(n);
}

int Write(const char *path, const char *data, size_t size, off_t offset, fuse_file_info *fi) {
    if (IsCommandFile(path)) {
        auto *command = reinterpret_cast<Command *>(fi->fh);
        std::lock_guard<std::mutex> hold(command->lock);
        std::string text(data, strnlen(data, size));
        if (offset == 0 && text.rfind("<virtualIO>", 0) == 0) {
            command->request.clear();  // the data-stream selector, not a request
        } else {
            if (command->request.size() < static_cast<size_t>(offset) + text.size())
                command->request.resize(static_cast<size_t>(offset) + text.size());
            command->request.replace(static_cast<size_t>(offset), text.size(), text);
        }
        command->answered = false;
        return static_cast<int>(size);
    }
    ssize_t n = pwrite(static_cast<int>(fi->fh), data, size, offset);
    return n < 0 ? Fail() : static_cast<int>(n);
}

int Release(const char *path, fuse_file_info *fi) {
    if (IsCommandFile(path))
        delete reinterpret_cast<Command *>(fi->fh);
    else
        close(static_cast<int>(fi->fh));
    return 0;
}

int Sync(const char *path, int, fuse_file_info *fi) {
    if (IsCommandFile(path)) return 0;
    return fsync(static_cast<int>(fi->fh)) == 0 ? 0 : Fail();
}

int FileSystemStatus(const char *, struct statvfs *st) {
    return fstatvfs(g_backing, st) == 0 ? 0 : Fail();
}

// Extended attributes go through /proc/self/fd so that links are never
// followed and the backing is reached by its descriptor alone.
std::string ProcPath(const char *path) {
    return "/proc/self/fd/" + std::to_string(g_backing) + "/" + Relative(path);
}

int SetAttribute(const char *path, const char *name, const char *value, size_t size, int flags) {
    return lsetxattr(ProcPath(path).c_str(), BackingName(name).c_str(), value, size, flags) == 0
               ? 0
               : Fail();
}

int GetAttribute(const char *path, const char *name, char *value, size_t size) {
    if (IsCommandFile(path) || IsCommandDirectory(path)) return -ENODATA;
    ssize_t n = lgetxattr(ProcPath(path).c_str(), BackingName(name).c_str(), value, size);
    return n < 0 ? Fail() : static_cast<int>(n);
}

int ListAttributes(const char *path, char *list, size_t size) {
    if (IsCommandFile(path) || IsCommandDirectory(path)) return 0;
    std::vector<char> names(65536);
    ssize_t n = llistxattr(ProcPath(path).c_str(), names.data(), names.size());
    if (n < 0) return Fail();
    std::string out;
    for (ssize_t i = 0; i < n;) {
        std::string name(names.data() + i);
        i += static_cast<ssize_t>(name.size()) + 1;
        if (name.rfind("trusted.brellow.", 0) == 0)
            name.erase(0, sizeof kBackingPrefix - 1);
        else if (name.rfind("trusted.", 0) == 0)
            continue;
        out += name;
        out.push_back('\0');
    }
    if (size == 0) return static_cast<int>(out.size());
    if (out.size() > size) return -ERANGE;
    std::memcpy(list, out.data(), out.size());
    return static_cast<int>(out.size());
}

int RemoveAttribute(const char *path, const char *name) {
    return lremovexattr(ProcPath(path).c_str(), BackingName(name).c_str()) == 0 ? 0 : Fail();
}

void *Start(fuse_conn_info *, fuse_config *config) {
    config->use_ino = 1;
    config->entry_timeout = config->attr_timeout = config->negative_timeout = 0;
    return nullptr;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 3) {
        std::fprintf(stderr,
                     "usage: %s BACKING MOUNTPOINT [--admin VOLUME_MOUNT=VOLUME_BACKING ...]\n",
                     argv[0]);
        return 2;
    }
    g_backing = open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (g_backing < 0) {
        std::perror(argv[1]);
        return 1;
    }
    g_mount = argv[2];
    for (int i = 3; i < argc; ++i) {
        if (std::strcmp(argv[i], "--admin") == 0) {
            g_admin = true;
            continue;
        }
        std::string pair = argv[i];
        size_t equals = pair.find('=');
        if (equals == std::string::npos) {
            std::fprintf(stderr, "not MOUNT=BACKING: %s\n", argv[i]);
            return 2;
        }
        g_volumes.emplace_back(pair.substr(0, equals), pair.substr(equals + 1));
    }
    static fuse_operations operations{};
    operations.getattr = GetAttributes;
    operations.readlink = ReadLink;
    operations.mknod = MakeNode;
    operations.mkdir = MakeDirectory;
    operations.unlink = Unlink;
    operations.rmdir = RemoveDirectory;
    operations.symlink = SymbolicLink;
    operations.rename = Rename;
    operations.link = Link;
    operations.chmod = ChangeMode;
    operations.chown = ChangeOwner;
    operations.truncate = Truncate;
    operations.open = Open;
    operations.read = Read;
    operations.write = Write;
    operations.statfs = FileSystemStatus;
    operations.release = Release;
    operations.fsync = Sync;
    operations.setxattr = SetAttribute;
    operations.getxattr = GetAttribute;
    operations.listxattr = ListAttributes;
    operations.removexattr = RemoveAttribute;
    operations.readdir = ReadDirectory;
    operations.init = Start;
    operations.create = Create;
    operations.utimens = SetTimes;
    // Everyone may enter (the kernel checks modes); the type names the
    // storage volume in the mount table.
    std::string program = argv[0];
    std::vector<std::string> options = {
        program, g_mount, "-o",
        "allow_other,default_permissions,fsname=jsv:" + g_mount + ",subtype=jsvvol"};
    std::vector<char *> arguments;
    for (std::string &o : options) arguments.push_back(o.data());
    return fuse_main(static_cast<int>(arguments.size()), arguments.data(), &operations, nullptr);
}
