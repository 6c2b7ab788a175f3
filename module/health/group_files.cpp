// Group files: one file per group in the group directory, read and written
// with the login's own file-system identity (root's only for privileged
// directory logins), so that a user reaches only the groups the file system
// lets them.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "group_internal.h"
#include "health_internal.h"
#include "pagekit/login_user.h"
#include "pagekit/module_paths.h"
#include "pagekit/sorted_list.h"

namespace zlk::health {
namespace {

constexpr char kGroupDirectory[] = "/opt/tarvek/zlk/ZLKGroups";

// Makes the directory when it is missing (the daemon's own, 0755).
void EnsureGroupDirectory() {
    struct stat st {};
    const std::string dir = GroupDirectory();
    if (stat(dir.c_str(), &st) == 0) return;
    DaemonFileIdentity daemon;
    if (make_path(dir.c_str(), 0755) != 0)
        std::printf("ZLK Group Operations: cannot create %s: %s\n", dir.c_str(),
                    std::strerror(errno));
}

int WriteAll(int fd, const std::string &text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        done += static_cast<size_t>(n);
    }
    return 0;
}

}  // namespace

std::string GroupDirectory() {
    std::string path;
    if (!SystemPath(kGroupDirectory, path)) return kGroupDirectory;
    return path;
}

int ReadGroupFile(HWORK work, const std::string &name, std::string &text) {
    text.clear();
    if (!ValidGroupName(name)) return 403;
    PrivilegedLoginIdentity identity(work);
    const std::string path = GroupDirectory() + "/" + name;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return errno == ENOENT || errno == EACCES || errno == ELOOP ? 403 : 500;
    struct stat st {};
    int status = 0;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        status = 403;
    } else {
        char buffer[16384];
        for (;;) {
            const ssize_t n = read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 || text.size() + static_cast<size_t>(n) > kGroupFileMost) {
                status = 500;
                break;
            }
            if (n == 0) break;
            text.append(buffer, static_cast<size_t>(n));
        }
    }
    close(fd);
    if (status) text.clear();
    return status;
}

int WriteGroupFile(HWORK work, const std::string &name, const std::string &text) {
    if (!ValidGroupName(name)) return EINVAL;
    EnsureGroupDirectory();
    PrivilegedLoginIdentity identity(work);
    const std::string dir = GroupDirectory();
    std::string temp = dir + "/.group-XXXXXX";
    const int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return errno;
    int rc = fchmod(fd, 0660) == 0 ? 0 : errno;
    if (rc == 0) rc = WriteAll(fd, text);
    if (rc == 0 && fsync(fd) != 0) rc = errno;
    if (close(fd) != 0 && rc == 0) rc = errno;
    if (rc == 0 && rename(temp.c_str(), (dir + "/" + name).c_str()) != 0) rc = errno;
    if (rc != 0) unlink(temp.c_str());
    return rc;
}

int DeleteGroupFile(HWORK work, const std::string &name) {
    if (!ValidGroupName(name)) return EINVAL;
    PrivilegedLoginIdentity identity(work);
    return unlink((GroupDirectory() + "/" + name).c_str()) == 0 ? 0 : errno;
}

std::vector<std::string> ListGroupFiles(HWORK work, int *error) {
    std::vector<std::string> names;
    if (error) *error = 0;
    PrivilegedLoginIdentity identity(work);
    DIR *dir = opendir(GroupDirectory().c_str());
    if (!dir) {
        if (error) *error = errno;
        return names;
    }
    SortedTableNode *list = nullptr;
    while (const dirent *entry = readdir(dir)) {
        // Temporary files of a write in progress start with "." as well.
        if (!ValidGroupName(entry->d_name)) continue;
        void *payload = nullptr;
        int size = 1;
        AddSortedTableEntry(&list, ZLK_SORT_TEXT, entry->d_name, &payload, &size);
    }
    closedir(dir);
    while (list) {
        names.emplace_back(list->key);
        ReleaseSortedTableEntry(&list);
    }
    return names;
}

}  // namespace zlk::health
