// The inventory record's life, its progress slot, the label tables and the
// rules that name a file's extension and owner.
#include <pwd.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "hbxutil.h"
#include "inventory_scan.h"
#include "pagekit/escaping.h"

namespace zlk::inventory {

std::string AccessTimeStringTable[kAgeBuckets];
std::string SizeDataStringTable[kSizeBuckets];
std::string frequencyTable[5];
std::atomic<uint32_t> MaximumNumberFileExtensionsToTrack{kDefaultMaximumExtensions};

namespace {

struct ProgressSlot {
    std::atomic<bool> live{false};
    std::atomic<uint64_t> files{0};
    std::atomic<uint64_t> directories{0};
    std::atomic<uint32_t> mode{0};
};
// Slots are taken under a lock; polls read only atomics, never a record.
std::mutex progressLock;
std::array<ProgressSlot, kProgressSlots> pastWork;
uint32_t pastWorkIndex = 0;

char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

void SetMaximumExtensionsFromText(std::string_view text) {
    if (text.empty() || text.size() > 512) return;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return;
        value = std::min<uint64_t>(value * 10 + static_cast<uint64_t>(c - '0'), 1u << 20);
    }
    if (value < 129) return;
    MaximumNumberFileExtensionsToTrack = static_cast<uint32_t>(std::min<uint64_t>(value, 32768));
}

std::string_view FileExtension(std::string_view name) {
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    std::string_view extension = name.substr(dot + 1);
    if (extension.size() > kLongestExtension) return {};
    return extension;
}

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

int InitializeInventoryStructure(InventoryRecord &record, void *connection, const char *path,
                                 uint64_t value1, uint64_t value2, uint64_t value3, time_t now) {
    {
        std::lock_guard<std::mutex> guard(progressLock);
        record.progressSlot = pastWorkIndex;
        pastWorkIndex = (pastWorkIndex + 1) % kProgressSlots;
        ProgressSlot &slot = pastWork[record.progressSlot];
        slot.files = 0;
        slot.directories = 0;
        slot.mode = 0;
        slot.live = true;
    }
    record.extensions.clear();
    record.owners.clear();
    record.otherExtensionFiles = record.otherExtensionSpace = 0;
    record.otherOwnerFiles = record.otherOwnerSpace = 0;
    record.totalFiles = record.totalSubdirectories = record.spaceInUse = 0;
    record.softLinkFiles = record.softLinkSubdirectories = 0;
    record.filesWithTrustees = record.subdirectoriesWithTrustees = record.totalTrustees = 0;
    record.minimumMarker = kMinimumMarker;
    record.pendingHandOffs = 0;
    record.mergeCount = 1;
    record.progressMode = 0;
    std::memcpy(record.signature, "hWF5", 4);
    record.rawPath = path != nullptr ? path : "";
    record.displayPath = zlk::HtmlEscape(record.rawPath);
    record.connection = connection;
    record.callerValues[0] = value1;
    record.callerValues[1] = value2;
    record.callerValues[2] = value3;
    record.seenLinks.clear();
    record.ownerTally.clear();
    record.namedOwnerTally.clear();
    record.extensionIndex.clear();
    int64_t boundaries[kAgeBuckets];
    HbxAgeBoundaries(now, boundaries);
    for (AgeBucket *table : {record.accessTable, record.modifyTable, record.changeTable})
        for (int i = 0; i < kAgeBuckets; ++i) table[i] = AgeBucket{boundaries[i], 0, 0};
    HbxSizeBucket sizes[kSizeBuckets];
    InitializeInventorySizeData(sizes);
    for (int i = 0; i < kSizeBuckets; ++i) record.sizeTable[i] = SizeBucket{sizes[i].bound, 0, 0};
    return 0;
}

void CleanupInventoryStructure(InventoryRecord &record) {
    std::memset(record.signature, 0, sizeof record.signature);
    if (record.progressSlot < kProgressSlots) {
        std::lock_guard<std::mutex> guard(progressLock);
        ProgressSlot &slot = pastWork[record.progressSlot];
        slot.files = record.totalFiles;
        slot.directories = record.totalSubdirectories;
        slot.mode = record.progressMode;
        slot.live = false;
    }
    record.extensions.clear();
    record.extensions.shrink_to_fit();
    record.owners.clear();
    record.owners.shrink_to_fit();
    record.seenLinks.clear();
    record.ownerTally.clear();
    record.namedOwnerTally.clear();
    record.extensionIndex.clear();
}

bool ReadProgress(uint32_t slot, ProgressReading &out) {
    if (slot >= kProgressSlots) return false;
    const ProgressSlot &s = pastWork[slot];
    out.live = s.live.load();
    out.files = s.files.load();
    out.directories = s.directories.load();
    out.mode = s.mode.load();
    return true;
}

void SetProgressMode(InventoryRecord &record, uint32_t mode) {
    record.progressMode = mode;
    if (record.progressSlot < kProgressSlots) pastWork[record.progressSlot].mode = mode;
}

// Called by the walk every few hundred entries, so polls see a scan move.
void PublishProgress(const InventoryRecord &record, uint64_t files, uint64_t directories) {
    if (record.progressSlot >= kProgressSlots) return;
    ProgressSlot &slot = pastWork[record.progressSlot];
    slot.files.fetch_add(files, std::memory_order_relaxed);
    slot.directories.fetch_add(directories, std::memory_order_relaxed);
}

void SortTypeList(InventoryRecord &record, int key) {
    auto value = [key](const OwnerEntry &e) { return key != 0 ? e.space : e.files; };
    std::stable_sort(record.owners.begin(), record.owners.end(),
                     [&](const OwnerEntry &a, const OwnerEntry &b) { return value(a) > value(b); });
}

namespace {

void AddBuckets(AgeBucket *target, const AgeBucket *source) {
    for (int i = 0; i < kAgeBuckets; ++i) {
        target[i].files += source[i].files;
        target[i].space += source[i].space;
    }
}

}  // namespace

void MergeInventoryData(InventoryRecord &target, const InventoryRecord &source) {
    target.totalFiles += source.totalFiles;
    target.totalSubdirectories += source.totalSubdirectories;
    target.spaceInUse += source.spaceInUse;
    target.softLinkFiles += source.softLinkFiles;
    target.softLinkSubdirectories += source.softLinkSubdirectories;
    target.mergeCount += source.mergeCount;
    target.minimumMarker = std::min(target.minimumMarker, source.minimumMarker);
    for (const OwnerEntry &owner : source.owners) {
        auto same = std::find_if(target.owners.begin(), target.owners.end(),
                                 [&](const OwnerEntry &e) { return e.name == owner.name; });
        if (same != target.owners.end()) {
            same->files += owner.files;
            same->space += owner.space;
        } else if (target.owners.size() < kMaximumOwners) {
            target.owners.insert(target.owners.begin(), owner);
        } else {
            target.otherOwnerFiles += owner.files;
            target.otherOwnerSpace += owner.space;
        }
    }
    target.otherOwnerFiles += source.otherOwnerFiles;
    target.otherOwnerSpace += source.otherOwnerSpace;
    for (const ExtensionEntry &extension : source.extensions) {
        auto same = std::find_if(target.extensions.begin(), target.extensions.end(),
                                 [&](const ExtensionEntry &e) {
                                     return EqualIgnoringCase(e.extension, extension.extension);
                                 });
        if (same != target.extensions.end()) {
            same->files += extension.files;
            same->space += extension.space;
        } else if (target.extensions.size() < MaximumNumberFileExtensionsToTrack) {
            target.extensions.insert(target.extensions.begin(), extension);
        } else {
            target.otherExtensionFiles += extension.files;
            target.otherExtensionSpace += extension.space;
        }
    }
    target.otherExtensionFiles += source.otherExtensionFiles;
    target.otherExtensionSpace += source.otherExtensionSpace;
    SortTypeList(target, 1);
    AddBuckets(target.accessTable, source.accessTable);
    AddBuckets(target.modifyTable, source.modifyTable);
    AddBuckets(target.changeTable, source.changeTable);
    for (int i = 0; i < kSizeBuckets; ++i) {
        target.sizeTable[i].files += source.sizeTable[i].files;
        target.sizeTable[i].space += source.sizeTable[i].space;
    }
}

std::string IRMToString(uint32_t rights) {
    static constexpr struct {
        char letter;
        uint32_t bit;
    } kLetters[] = {{'S', 0x100}, {'R', 0x1},  {'W', 0x2},  {'C', 0x8},
                    {'E', 0x10},  {'M', 0x80}, {'F', 0x40}, {'A', 0x20}};
    std::string out;
    for (const auto &l : kLetters) out += (rights & l.bit) != 0 ? l.letter : '_';
    return out;
}

}  // namespace zlk::inventory
