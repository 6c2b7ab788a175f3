// The volume inventory's scan engine: the record a scan fills, the walk with
// its pool of subdirectory workers, merging, the multi-key filter and the
// specific scan that lists matching files. Pure of pages: the pages render a
// record; the engine never writes HTML.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zlk::inventory {

inline constexpr int kAgeBuckets = 10;
inline constexpr int kSizeBuckets = 11;
inline constexpr int kNoBucket = 10;
inline constexpr uint32_t kFilterOff = 0xFFFFFFFFu;
inline constexpr uint32_t kNobodyUid = 65534;
inline constexpr uint32_t kMaximumOwners = 2000;
inline constexpr uint32_t kDefaultMaximumExtensions = 3000;
inline constexpr int kMaximumDepth = 512;
inline constexpr int kWorkerCount = 10;
inline constexpr int kProgressSlots = 16;
inline constexpr uint32_t kMinimumMarker = 12345678;
inline constexpr uint64_t kLargestTrustedSize = uint64_t{1} << 48;
inline constexpr size_t kLongestExtension = 31;

// Boundaries are 64-bit so that ages stay right after 2038.
struct AgeBucket {
    int64_t boundary = 0;
    uint64_t files = 0;
    uint64_t space = 0;
};
struct SizeBucket {
    uint64_t bound = 0;
    uint64_t files = 0;
    uint64_t space = 0;
};
struct ExtensionEntry {
    std::string extension;  // as first met; compared ignoring ASCII case
    uint64_t files = 0;
    uint64_t space = 0;
};
struct OwnerEntry {
    uint32_t ownerId = 0;
    std::string name;
    uint64_t files = 0;
    uint64_t space = 0;
};

// Labels of the age and size buckets and the schedule frequencies, in the
// module's language (filled by InitializeInventoryStrings).
extern std::string AccessTimeStringTable[kAgeBuckets];
extern std::string SizeDataStringTable[kSizeBuckets];
extern std::string frequencyTable[5];

// The limit on extension entries per record; 3000 unless configured.
extern std::atomic<uint32_t> MaximumNumberFileExtensionsToTrack;
// Applies a configured "MaximumNumberFileExtensionsToTrack" text: ignored when
// it is not 1 to 512 decimal digits or below 129, capped at 32768.
void SetMaximumExtensionsFromText(std::string_view text);

// A file's extension under the inventory's rule: the text after the last "."
// that is not the name's first character, when it is 1 to 31 bytes long;
// otherwise empty.
std::string_view FileExtension(std::string_view name);
// ASCII case-insensitive equality (extensions and owner names).
bool EqualIgnoringCase(std::string_view a, std::string_view b);

// The file-system identity a scan runs with; a worker takes the requester's
// for a hand-off, so that a user's scan never counts what the user may not read.
struct ScanIdentity {
    uid_t fsuid = 0;
    gid_t fsgid = 0;
    std::vector<gid_t> groups;
    static ScanIdentity OfThisThread();
};

struct InventoryRecord {
    std::vector<ExtensionEntry> extensions;  // newest first until sorted
    std::vector<OwnerEntry> owners;
    uint64_t otherExtensionFiles = 0;  // a specific scan counts its candidates here
    uint64_t otherExtensionSpace = 0;
    uint64_t otherOwnerFiles = 0;
    uint64_t otherOwnerSpace = 0;
    uint64_t totalFiles = 0;
    uint64_t totalSubdirectories = 0;
    uint64_t spaceInUse = 0;
    uint64_t softLinkFiles = 0;
    uint64_t softLinkSubdirectories = 0;
    uint64_t filesWithTrustees = 0;
    uint64_t subdirectoriesWithTrustees = 0;
    uint64_t totalTrustees = 0;
    uint32_t minimumMarker = kMinimumMarker;
    uint32_t pendingHandOffs = 0;  // guarded by handOffMutex
    std::string displayPath;       // the start path in HTML form
    std::string rawPath;
    void *connection = nullptr;
    uint64_t callerValues[3] = {0, 0, 0};
    char signature[4] = {0, 0, 0, 0};  // "hWF5" while live
    uint32_t mergeCount = 1;
    uint32_t progressSlot = kProgressSlots;
    uint32_t progressMode = 0;
    AgeBucket accessTable[kAgeBuckets];
    AgeBucket modifyTable[kAgeBuckets];
    AgeBucket changeTable[kAgeBuckets];
    SizeBucket sizeTable[kSizeBuckets];

    // Guards the tallies while walks merge into the record.
    std::mutex lock;
    std::mutex handOffMutex;
    std::condition_variable handOffsDone;
    // Files already tallied under another name: a hard link's further names
    // add nothing (guarded by linkLock).
    std::mutex linkLock;
    std::set<std::pair<dev_t, ino_t>> seenLinks;
    // Owners are tallied by user id while walks run and named once per id
    // when the walk ends (one user-database look-up per id, misses included).
    struct Counts {
        uint64_t files = 0;
        uint64_t space = 0;
    };
    std::unordered_map<uint32_t, Counts> ownerTally;
    std::unordered_map<std::string, Counts> namedOwnerTally;  // resolved 65534 owners
    std::unordered_map<std::string, size_t> extensionIndex;   // lower case -> entry
    // The requester's identity, handed to the workers with each subtree.
    ScanIdentity identity;
};

// ---- record life ---------------------------------------------------------------

// Prepares a record for a scan of path at time now; takes the next progress
// slot. Returns 0.
int InitializeInventoryStructure(InventoryRecord &record, void *connection, const char *path,
                                 uint64_t value1, uint64_t value2, uint64_t value3, time_t now);
// Publishes the final count in the progress ring and frees the lists.
void CleanupInventoryStructure(InventoryRecord &record);

// ---- progress ring -------------------------------------------------------------

struct ProgressReading {
    bool live = false;  // a scan holds the slot
    uint64_t files = 0;
    uint64_t directories = 0;
    uint32_t mode = 0;
    // The count shown: files for modes 0 and 4, files and directories otherwise.
    uint64_t Count() const { return mode == 0 || mode == 4 ? files : files + directories; }
};
// Reads slot (0 to 15); false for a slot number out of range.
bool ReadProgress(uint32_t slot, ProgressReading &out);
void SetProgressMode(InventoryRecord &record, uint32_t mode);
// Adds to the counts a poll of the record's slot sees.
void PublishProgress(const InventoryRecord &record, uint64_t files, uint64_t directories);

// ---- the walk ------------------------------------------------------------------

// Walks the tree under path and tallies it into the record. The start is
// resolved once; inside the tree an entry is a link by its own type. With
// worker flag 0 it returns when every subtree handed to a worker finished.
int DoSubdirectoryInventory(InventoryRecord &record, const char *path, int workerFlag);
// Orders the owner list by space (key non-zero) or file count, largest first;
// entries with equal keys keep their order.
void SortTypeList(InventoryRecord &record, int key);
// Adds source into target (the combined primary and shadow inventory).
void MergeInventoryData(InventoryRecord &target, const InventoryRecord &source);

// The name a scan shows for a user id: "root" for 0, the user database's
// name, else "Unknown ID=<id>".
std::string GetUIDName(uint32_t uid);
// Resolves the owner of a file of user id 65534 (from the storage system's
// identity); empty when unknown. Null: such files are "Unknown Owner".
using NobodyOwnerResolver = std::string (*)(const char *path);
void SetNobodyOwnerResolver(NobodyOwnerResolver resolver);
// The resolver's answer for path; empty without a resolver.
std::string ResolveNobodyOwner(const char *path);

// ---- workers -------------------------------------------------------------------

// Fills the label tables and starts the subdirectory workers (once).
void InitializeInventoryStrings();
// Stops and joins the workers; later calls do nothing. Walks in progress end
// early.
void ShutdownInventoryWorkers();
// Extra stop condition that walks test (the daemon's going-down flag).
void SetInventoryStopFlag(const int *flag);
bool InventoryShouldStop();
int IdleInventoryWorkers();
bool InventoryWorkersStarted();

// ---- filter and specific scan --------------------------------------------------

struct ScanFilter {
    uint32_t modified = kFilterOff;
    uint32_t accessed = kFilterOff;
    uint32_t changed = kFilterOff;
    uint32_t size = kFilterOff;
    uint32_t ownerId = kFilterOff;
    std::string ownerName;  // for owner 65534
};
// 0 when the file passes every criterion, 1 otherwise.
int LinuxApplyMultiKeyScanFilter(const ScanFilter &filter, const InventoryRecord &record,
                                 const char *path, const struct stat &status);

// What a specific scan matches names by: a wildcard pattern, or an extension
// compared the way the tallies compare it (so a row lists what it counted).
struct NameMatch {
    enum class Kind { Wildcard, Extension } kind = Kind::Wildcard;
    std::string text;
    bool Matches(const char *name) const;
};
using CandidateSink =
    std::function<void(const struct stat &status, const char *name, const std::string &path)>;
// Walks the tree without workers and calls sink for every file that matches
// and passes the filter; counts candidates in otherExtensionFiles. Without
// descend only the start directory's own files are looked at. Returns 0.
int DoSpecificInventoryScan(const NameMatch &match, const ScanFilter &filter,
                            InventoryRecord &record, const char *path, bool descend,
                            const CandidateSink &sink);

// Eight letters of a rights mask: S R W C E M F A, "_" for a bit not set.
std::string IRMToString(uint32_t rights);

}  // namespace zlk::inventory
