// The multi-key filter and the specific scan that lists the files matching a
// name and the filter (the pages' listings behind a row and the custom scan).
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hbxutil.h"
#include "inventory_scan.h"

namespace zlk::inventory {

namespace {

int AgeIndex(const AgeBucket *table, int64_t time) {
    for (int i = 0; i < kAgeBuckets; ++i)
        if (time >= table[i].boundary) return i;
    return kNoBucket;
}

bool Selected(uint32_t mask, int bucket) {
    return ((mask >> bucket) & 1u) != 0;
}

}  // namespace

int LinuxApplyMultiKeyScanFilter(const ScanFilter &filter, const InventoryRecord &record,
                                 const char *path, const struct stat &status) {
    const struct {
        uint32_t mask;
        const AgeBucket *table;
        int64_t time;
    } ages[] = {{filter.modified, record.modifyTable, status.st_mtime},
                {filter.accessed, record.accessTable, status.st_atime},
                {filter.changed, record.changeTable, status.st_ctime}};
    for (const auto &age : ages)
        if (age.mask != kFilterOff && !Selected(age.mask, AgeIndex(age.table, age.time))) return 1;
    if (filter.size != kFilterOff) {
        uint64_t size = static_cast<uint64_t>(status.st_size);
        if (size > kLargestTrustedSize) size = 0;
        int bucket = kNoBucket;
        for (int i = 0; i < kSizeBuckets - 1 && bucket == kNoBucket; ++i)
            if (size <= record.sizeTable[i].bound) bucket = i;
        if (!Selected(filter.size, bucket)) return 1;
    }
    if (filter.ownerId == kFilterOff) return 0;
    if (filter.ownerId != kNobodyUid) return status.st_uid == filter.ownerId ? 0 : 1;
    if (status.st_uid != kNobodyUid) return 1;
    const std::string owner = ResolveNobodyOwner(path);
    if (!owner.empty()) return EqualIgnoringCase(owner, filter.ownerName) ? 0 : 1;
    return EqualIgnoringCase(filter.ownerName, "nobody") ? 0 : 1;
}

bool NameMatch::Matches(const char *name) const {
    if (kind == Kind::Extension) return EqualIgnoringCase(FileExtension(name), text);
    return WildMatchUTF8(text.c_str(), name) == 0;
}

int DoSpecificInventoryScan(const NameMatch &match, const ScanFilter &filter,
                            InventoryRecord &record, const char *path, bool descend,
                            const CandidateSink &sink) {
    if (path == nullptr) return 0;
    char resolved[PATH_MAX];
    if (realpath(path, resolved) == nullptr) return 0;
    const int descriptor = open(resolved, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) return 0;
    DIR *start = fdopendir(descriptor);
    if (start == nullptr) {
        close(descriptor);
        return 0;
    }
    std::string current = std::strlen(resolved) < 2 ? std::string() : std::string(resolved);
    struct Level {
        DIR *directory;
        size_t pathLength;
    };
    std::vector<Level> stack{{start, current.size()}};
    uint64_t directories = 1;
    while (!stack.empty()) {
        if (InventoryShouldStop()) {
            for (Level &level : stack) closedir(level.directory);
            break;
        }
        Level &top = stack.back();
        const struct dirent *entry = readdir(top.directory);
        if (entry == nullptr) {
            closedir(top.directory);
            stack.pop_back();
            continue;
        }
        const char *name = entry->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
        const int parent = dirfd(top.directory);
        current.resize(top.pathLength);
        current += '/';
        current += name;
        struct stat own;
        if (fstatat(parent, name, &own, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(own.st_mode)) {
            if (!descend) continue;
            if (current == "/media" || stack.size() > static_cast<size_t>(kMaximumDepth)) continue;
            const int child = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child < 0) continue;
            DIR *directory = fdopendir(child);
            if (directory == nullptr) {
                close(child);
                continue;
            }
            ++directories;
            stack.push_back({directory, current.size()});
            continue;
        }
        struct stat status = own;
        // A file reached through a link is listed; a linked directory is not walked.
        if (S_ISLNK(own.st_mode) &&
            (fstatat(parent, name, &status, 0) != 0 || S_ISDIR(status.st_mode)))
            continue;
        if (!match.Matches(name)) continue;
        if (LinuxApplyMultiKeyScanFilter(filter, record, current.c_str(), status) != 0) continue;
        {
            std::lock_guard<std::mutex> guard(record.lock);
            ++record.otherExtensionFiles;
        }
        sink(status, name, current);
    }
    std::lock_guard<std::mutex> guard(record.lock);
    record.totalSubdirectories += directories;
    return 0;
}

}  // namespace zlk::inventory
