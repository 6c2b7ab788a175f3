// The tree walk and its pool of subdirectory workers. A walk reads
// directories by descriptor, knows a link by the entry's own type, tallies
// into a private tally and merges it into the record once, when its subtree
// is done.
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/fsuid.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "inventory_scan.h"

namespace zlk::inventory {

namespace {

constexpr uint32_t kOwnerIdsPerTally = 4096;
constexpr uint64_t kProgressStep = 256;
constexpr size_t kWorkerStack = 0x80000;

std::atomic<bool> WTDExit{false};
std::atomic<const int *> stopFlag{nullptr};
std::atomic<NobodyOwnerResolver> nobodyResolver{nullptr};

using Counts = InventoryRecord::Counts;

int AgeBucketOf(const AgeBucket *table, int64_t time) {
    for (int i = 0; i < kAgeBuckets; ++i)
        if (time >= table[i].boundary) return i;
    return kNoBucket;
}

int SizeBucketOf(const SizeBucket *table, uint64_t size) {
    for (int i = 0; i < kSizeBuckets - 1; ++i)
        if (size <= table[i].bound) return i;
    return kNoBucket;
}

void LowerInto(std::string_view text, std::string &out) {
    out.assign(text);
    for (char &c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
}

// What one walk of one subtree gathers before it merges into the record.
struct Tally {
    explicit Tally(InventoryRecord &r) : record(r) {}
    InventoryRecord &record;
    uint64_t files = 0, subdirectories = 0, space = 0, linkFiles = 0, linkDirectories = 0;
    Counts access[kAgeBuckets], modify[kAgeBuckets], change[kAgeBuckets];
    Counts sizes[kSizeBuckets];
    struct Extension {
        std::string shown;
        Counts counts;
    };
    std::unordered_map<std::string, Extension> extensions;  // keyed in lower case
    Counts otherExtensions, otherOwners;
    std::unordered_map<uint32_t, Counts> owners;
    std::unordered_map<std::string, Counts> namedOwners;
    std::string key;  // reused for look-ups, so tallying allocates nothing per file
    uint64_t unpublishedFiles = 0, unpublishedDirectories = 0;

    void Directory() {
        ++subdirectories;
        if (++unpublishedDirectories >= kProgressStep) Publish();
    }
    void Publish() {
        PublishProgress(record, unpublishedFiles, unpublishedDirectories);
        unpublishedFiles = unpublishedDirectories = 0;
    }

    void File(const char *name, const std::string &path, const struct stat &st) {
        const uint64_t realSize = static_cast<uint64_t>(st.st_size);
        ++files;
        space += realSize;
        if (++unpublishedFiles >= kProgressStep) Publish();
        const uint64_t size = realSize > kLargestTrustedSize ? 0 : realSize;
        auto add = [](Counts &c, uint64_t bytes) {
            ++c.files;
            c.space += bytes;
        };
        int bucket = AgeBucketOf(record.accessTable, st.st_atime);
        if (bucket != kNoBucket) add(access[bucket], realSize);
        bucket = AgeBucketOf(record.modifyTable, st.st_mtime);
        if (bucket != kNoBucket) add(modify[bucket], realSize);
        bucket = AgeBucketOf(record.changeTable, st.st_ctime);
        if (bucket != kNoBucket) add(change[bucket], realSize);
        bucket = SizeBucketOf(record.sizeTable, size);
        add(sizes[bucket == kNoBucket ? kSizeBuckets - 1 : bucket], size);

        const std::string_view extension = FileExtension(name);
        LowerInto(extension, key);
        auto found = extensions.find(key);
        if (found != extensions.end()) {
            add(found->second.counts, size);
        } else if (extensions.size() < MaximumNumberFileExtensionsToTrack) {
            add(extensions.emplace(key, Extension{std::string(extension), {}}).first->second.counts,
                size);
        } else {
            add(otherExtensions, size);
        }

        const uint32_t uid = st.st_uid;
        NobodyOwnerResolver resolver = nobodyResolver.load();
        if (uid == kNobodyUid && resolver != nullptr) {
            std::string name = resolver(path.c_str());
            add(namedOwners[name.empty() ? "Unknown Owner" : name], size);
            return;
        }
        auto owner = owners.find(uid);
        if (owner != owners.end())
            add(owner->second, size);
        else if (owners.size() < kOwnerIdsPerTally)
            add(owners[uid], size);
        else
            add(otherOwners, size);
    }

    void MergeIntoRecord() {
        Publish();
        auto addCounts = [](uint64_t &filesOut, uint64_t &spaceOut, const Counts &c) {
            filesOut += c.files;
            spaceOut += c.space;
        };
        std::lock_guard<std::mutex> guard(record.lock);
        record.totalFiles += files;
        record.totalSubdirectories += subdirectories;
        record.spaceInUse += space;
        record.softLinkFiles += linkFiles;
        record.softLinkSubdirectories += linkDirectories;
        for (int i = 0; i < kAgeBuckets; ++i) {
            addCounts(record.accessTable[i].files, record.accessTable[i].space, access[i]);
            addCounts(record.modifyTable[i].files, record.modifyTable[i].space, modify[i]);
            addCounts(record.changeTable[i].files, record.changeTable[i].space, change[i]);
        }
        for (int i = 0; i < kSizeBuckets; ++i)
            addCounts(record.sizeTable[i].files, record.sizeTable[i].space, sizes[i]);
        for (auto &[lower, extension] : extensions) {
            auto index = record.extensionIndex.find(lower);
            if (index != record.extensionIndex.end()) {
                addCounts(record.extensions[index->second].files,
                          record.extensions[index->second].space, extension.counts);
            } else if (record.extensions.size() < MaximumNumberFileExtensionsToTrack) {
                record.extensionIndex.emplace(lower, record.extensions.size());
                record.extensions.push_back(
                    {extension.shown, extension.counts.files, extension.counts.space});
            } else {
                addCounts(record.otherExtensionFiles, record.otherExtensionSpace, extension.counts);
            }
        }
        addCounts(record.otherExtensionFiles, record.otherExtensionSpace, otherExtensions);
        for (auto &[uid, counts] : owners) {
            auto &target = record.ownerTally[uid];
            target.files += counts.files;
            target.space += counts.space;
        }
        for (auto &[name, counts] : namedOwners) {
            auto &target = record.namedOwnerTally[name];
            target.files += counts.files;
            target.space += counts.space;
        }
        addCounts(record.otherOwnerFiles, record.otherOwnerSpace, otherOwners);
    }
};

// True when this (device, inode) was tallied before under another name.
bool SeenBefore(InventoryRecord &record, const struct stat &st) {
    if (st.st_nlink < 2) return false;
    std::lock_guard<std::mutex> guard(record.linkLock);
    return !record.seenLinks.emplace(st.st_dev, st.st_ino).second;
}

// ---- identity --------------------------------------------------------------------

void TakeIdentity(const ScanIdentity &id) {
    syscall(SYS_setgroups, id.groups.size(), id.groups.data());
    setfsgid(id.fsgid);
    setfsuid(id.fsuid);
}

bool SameIdentity(const ScanIdentity &a, const ScanIdentity &b) {
    return a.fsuid == b.fsuid && a.fsgid == b.fsgid && a.groups == b.groups;
}

// ---- the worker pool -------------------------------------------------------------

struct HandOffSlot {
    InventoryRecord *record = nullptr;
    int descriptor = -1;
    int depth = 0;
    bool busy = false;
    std::string path;
    ScanIdentity identity;
};

// The workers may still wait on these when the process exits (the daemon ends
// without stopping its modules), and destroying a condition variable that
// threads wait on blocks for ever: they are made once and never destroyed.
std::mutex &WTDMutex = *new std::mutex;
std::condition_variable &WTDWake = *new std::condition_variable;
HandOffSlot *const WTDs = new HandOffSlot[kWorkerCount];
std::vector<int> &WTDList = *new std::vector<int>;  // slots handed off and not yet taken
std::atomic<int> WTDCount{0};
std::vector<pthread_t> &workers = *new std::vector<pthread_t>;
bool workersStarted = false;
std::mutex &lifeMutex = *new std::mutex;  // start and shutdown

void Walk(InventoryRecord &record, int descriptor, std::string path, int depth, bool countStart);

bool HandOff(InventoryRecord &record, int descriptor, const std::string &path, int depth) {
    if (WTDCount.load(std::memory_order_relaxed) == 0) return false;
    {
        std::lock_guard<std::mutex> guard(WTDMutex);
        if (WTDCount == 0 || WTDExit) return false;
        int free = -1;
        for (int i = 0; i < kWorkerCount && free < 0; ++i)
            if (!WTDs[i].busy) free = i;
        if (free < 0) {
            std::fputs("WTDFlag State Error 1\n", stderr);
            return false;
        }
        HandOffSlot &slot = WTDs[free];
        slot.record = &record;
        slot.descriptor = descriptor;
        slot.depth = depth;
        slot.path = path;
        slot.identity = record.identity;
        slot.busy = true;
        --WTDCount;
        {
            std::lock_guard<std::mutex> pending(record.handOffMutex);
            ++record.pendingHandOffs;
        }
        WTDList.push_back(free);
    }
    WTDWake.notify_one();
    return true;
}

void *ScanSubdirectoryWTD(void *) {
    const ScanIdentity own = ScanIdentity::OfThisThread();
    std::unique_lock<std::mutex> lock(WTDMutex);
    for (;;) {
        WTDWake.wait(lock, [] { return WTDExit || !WTDList.empty(); });
        if (WTDList.empty()) return nullptr;  // asked to stop and nothing left to finish
        HandOffSlot &slot = WTDs[WTDList.back()];
        WTDList.pop_back();
        InventoryRecord &record = *slot.record;
        const int descriptor = slot.descriptor;
        const int depth = slot.depth;
        std::string path = slot.path;
        const bool switchIdentity = !SameIdentity(own, slot.identity);
        if (switchIdentity) TakeIdentity(slot.identity);
        lock.unlock();
        Walk(record, descriptor, std::move(path), depth, false);
        if (switchIdentity) TakeIdentity(own);
        lock.lock();
        slot.busy = false;
        ++WTDCount;
        {
            // The requester may release the record as soon as the count is 0.
            std::lock_guard<std::mutex> pending(record.handOffMutex);
            if (--record.pendingHandOffs == 0) record.handOffsDone.notify_all();
        }
    }
}

// ---- the walk ----------------------------------------------------------------------

struct Level {
    DIR *directory;
    size_t pathLength;
};

int OpenSubdirectory(int parent, const char *name) {
    return openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Walks the directory open on descriptor (which it takes) whose path is path;
// depth is the number of levels already open below the scan's start.
void Walk(InventoryRecord &record, int descriptor, std::string path, int depth, bool countStart) {
    Tally tally(record);
    DIR *start = fdopendir(descriptor);
    if (start == nullptr) {
        close(descriptor);
        return;
    }
    if (countStart) tally.Directory();
    std::vector<Level> stack;
    stack.push_back({start, path.size()});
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
        path.resize(top.pathLength);
        path += '/';
        path += name;
        bool isDirectory = entry->d_type == DT_DIR;
        struct stat st;
        if (!isDirectory) {
            if (fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            if (S_ISLNK(st.st_mode)) {
                // Dangling and looping links have no target status: left out.
                struct stat target;
                if (fstatat(parent, name, &target, 0) != 0) continue;
                ++(S_ISDIR(target.st_mode) ? tally.linkDirectories : tally.linkFiles);
                continue;
            }
            isDirectory = S_ISDIR(st.st_mode);
        }
        if (!isDirectory) {
            if (!SeenBefore(record, st)) tally.File(name, path, st);
            continue;
        }
        if (path == "/media") continue;
        tally.Directory();
        const int below = depth + static_cast<int>(stack.size()) - 1;
        if (below >= kMaximumDepth) continue;
        const int child = OpenSubdirectory(parent, name);
        if (child < 0) continue;
        if (HandOff(record, child, path, below + 1)) continue;
        DIR *directory = fdopendir(child);
        if (directory == nullptr) {
            close(child);
            continue;
        }
        stack.push_back({directory, path.size()});
    }
    tally.MergeIntoRecord();
}

void NameOwners(InventoryRecord &record) {
    auto addNamed = [&record](const std::string &name, uint32_t uid, const Counts &counts) {
        auto same =
            std::find_if(record.owners.begin(), record.owners.end(),
                         [&](const OwnerEntry &e) { return EqualIgnoringCase(e.name, name); });
        if (same != record.owners.end()) {
            same->files += counts.files;
            same->space += counts.space;
        } else if (record.owners.size() < kMaximumOwners) {
            record.owners.push_back({uid, name, counts.files, counts.space});
        } else {
            record.otherOwnerFiles += counts.files;
            record.otherOwnerSpace += counts.space;
        }
    };
    // Larger owners first, so that the limit drops the smallest.
    std::vector<std::pair<uint32_t, Counts>> byId(record.ownerTally.begin(),
                                                  record.ownerTally.end());
    std::sort(byId.begin(), byId.end(), [](const auto &a, const auto &b) {
        return a.second.files != b.second.files ? a.second.files > b.second.files
                                                : a.first < b.first;
    });
    for (const auto &[uid, counts] : byId)
        addNamed(uid == kNobodyUid ? std::string("Unknown Owner") : GetUIDName(uid), uid, counts);
    for (const auto &[name, counts] : record.namedOwnerTally) addNamed(name, kNobodyUid, counts);
    record.ownerTally.clear();
    record.namedOwnerTally.clear();
    SortTypeList(record, 0);
    std::reverse(record.extensions.begin(), record.extensions.end());  // newest first
    record.extensionIndex.clear();
}

}  // namespace

ScanIdentity ScanIdentity::OfThisThread() {
    ScanIdentity id;
    id.fsuid = static_cast<uid_t>(setfsuid(static_cast<uid_t>(-1)));
    id.fsgid = static_cast<gid_t>(setfsgid(static_cast<gid_t>(-1)));
    const int count = getgroups(0, nullptr);
    if (count > 0) {
        id.groups.resize(static_cast<size_t>(count));
        const int got = getgroups(count, id.groups.data());
        id.groups.resize(got > 0 ? static_cast<size_t>(got) : 0);
    }
    return id;
}

int DoSubdirectoryInventory(InventoryRecord &record, const char *path, int workerFlag) {
    if (path == nullptr) return 0;
    // The start is resolved once: a start through a link or with a trailing
    // "/" walks the same tree under its real name.
    char resolved[PATH_MAX];
    if (realpath(path, resolved) == nullptr) return 0;
    const int descriptor = open(resolved, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) return 0;
    if (workerFlag == 0) record.identity = ScanIdentity::OfThisThread();
    const std::string start = std::strlen(resolved) < 2 ? std::string() : std::string(resolved);
    Walk(record, descriptor, start, 0, true);
    if (workerFlag != 0) return 0;
    {
        std::unique_lock<std::mutex> pending(record.handOffMutex);
        record.handOffsDone.wait(pending, [&record] { return record.pendingHandOffs == 0; });
    }
    std::lock_guard<std::mutex> guard(record.lock);
    NameOwners(record);
    return 0;
}

void SetNobodyOwnerResolver(NobodyOwnerResolver resolver) {
    nobodyResolver = resolver;
}

std::string ResolveNobodyOwner(const char *path) {
    NobodyOwnerResolver resolver = nobodyResolver.load();
    return resolver != nullptr ? resolver(path) : std::string();
}

void InitializeInventoryStrings() {
    std::lock_guard<std::mutex> life(lifeMutex);
    if (workersStarted) return;
    static const char *const kAges[kAgeBuckets] = {
        "Within Last Day",    "1 Day - 1 Week",      "1 Week - 2 Weeks",    "2 Weeks - 1 Month",
        "1 Month - 2 Months", "2 Months - 4 Months", "4 Months - 6 Months", "6 Months - 1 Year",
        "1 Year - 2 Years",   "More than 2 Years"};
    static const char *const kSizes[kSizeBuckets] = {
        "Less than 1KB",  "1 KB - 4 KB",    "4 KB - 16 KB",    "16 KB - 64 KB",
        "64 KB - 256 KB", "256 KB - 1 MB",  "1 MB - 4 MB",     "4 MB - 16 MB",
        "16 MB - 64 MB",  "64 MB - 256 MB", "More than 256 MB"};
    static const char *const kFrequencies[5] = {"One Time", "Hourly", "Daily", "Weekly", "Monthly"};
    for (int i = 0; i < kAgeBuckets; ++i) AccessTimeStringTable[i] = kAges[i];
    for (int i = 0; i < kSizeBuckets; ++i) SizeDataStringTable[i] = kSizes[i];
    for (int i = 0; i < 5; ++i) frequencyTable[i] = kFrequencies[i];
    WTDExit = false;
    workersStarted = true;
    pthread_attr_t attributes;
    const bool sized = pthread_attr_init(&attributes) == 0 &&
                       pthread_attr_setstacksize(&attributes, kWorkerStack) == 0;
    for (int i = 0; i < kWorkerCount; ++i) {
        pthread_t thread;
        if (pthread_create(&thread, sized ? &attributes : nullptr, ScanSubdirectoryWTD, nullptr) !=
            0) {
            std::fputs("****Error Creating Thread****\n", stderr);
            continue;
        }
        workers.push_back(thread);
        std::lock_guard<std::mutex> guard(WTDMutex);
        ++WTDCount;
    }
    pthread_attr_destroy(&attributes);
}

void ShutdownInventoryWorkers() {
    std::lock_guard<std::mutex> life(lifeMutex);
    if (!workersStarted || WTDExit) return;
    {
        std::lock_guard<std::mutex> guard(WTDMutex);
        WTDExit = true;
        WTDCount = 0;  // no new hand-offs
    }
    WTDWake.notify_all();
    for (pthread_t worker : workers) pthread_join(worker, nullptr);
    workers.clear();
}

void SetInventoryStopFlag(const int *flag) {
    stopFlag = flag;
}

bool InventoryShouldStop() {
    if (WTDExit.load(std::memory_order_relaxed)) return true;
    const int *flag = stopFlag.load(std::memory_order_relaxed);
    return flag != nullptr && __atomic_load_n(flag, __ATOMIC_RELAXED) != 0;
}

int IdleInventoryWorkers() {
    return WTDCount.load();
}

bool InventoryWorkersStarted() {
    std::lock_guard<std::mutex> life(lifeMutex);
    return workersStarted && !WTDExit;
}

}  // namespace zlk::inventory
