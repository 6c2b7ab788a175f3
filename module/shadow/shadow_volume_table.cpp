// The shadow volume table: 256 slots of "name\0root\0" entries behind one
// lock, mirrored by "SHADOW_VOLUME" lines of the file server's configuration.
#include <limits.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/vfs.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "lantern/lantern.h"
#include "pagekit/config_files.h"
#include "shadow_volumes.h"

namespace {

constexpr long kRefusedFileSystem = 0x012A783C;
constexpr char kKeyword[] = "SHADOW_VOLUME";

std::mutex tableLock;
char *table[SHADOW_VOLUME_TABLE_SLOTS];

const char *EntryName(const char *entry) {
    return entry;
}
const char *EntryPath(const char *entry) {
    return entry + std::strlen(entry) + 1;
}

char *NewEntry(std::string_view name, std::string_view path) {
    auto *entry = static_cast<char *>(std::malloc(name.size() + path.size() + 2));
    if (!entry) return nullptr;
    std::memcpy(entry, name.data(), name.size());
    entry[name.size()] = '\0';
    std::memcpy(entry + name.size() + 1, path.data(), path.size());
    entry[name.size() + 1 + path.size()] = '\0';
    return entry;
}

void FreeAll() {
    for (char *&slot : table) {
        std::free(slot);
        slot = nullptr;
    }
}

int SlotOfName(const char *name) {
    for (int i = 0; i < SHADOW_VOLUME_TABLE_SLOTS; ++i)
        if (table[i] && strcasecmp(EntryName(table[i]), name) == 0) return i;
    return -1;
}

int FirstEmptySlot() {
    for (int i = 0; i < SHADOW_VOLUME_TABLE_SLOTS; ++i)
        if (!table[i]) return i;
    return -1;
}

bool IsWord(const char *text) {
    if (!text || !*text) return false;
    for (; *text; ++text)
        if (std::strchr(" \t\r\n\v\f", *text)) return false;
    return true;
}

// The path resolved when it exists, else as written without trailing slashes:
// a missing area can still be named by a line of the file.
std::string Resolved(const char *path) {
    char buffer[PATH_MAX];
    if (realpath(path, buffer)) return buffer;
    std::string written = path;
    while (written.size() > 1 && written.back() == '/') written.pop_back();
    return written;
}

// a and b are the same directory or one lies below the other, compared by
// whole components ("/proj" holds "/proj/x", not "/project2").
bool Overlap(const std::string &a, const std::string &b) {
    auto inside = [](const std::string &inner, const std::string &outer) {
        if (outer == "/") return true;
        return inner.compare(0, outer.size(), outer) == 0 &&
               (inner.size() == outer.size() || inner[outer.size()] == '/');
    };
    return inside(a, b) || inside(b, a);
}

// Moving files between two areas that overlap would walk the moved files
// again or move a tree into itself: a shadow root must stand apart from every
// volume's mount path and every other shadow area.
bool OverlapsAnotherArea(const std::string &root) {
    for (const char *entry : table)
        if (entry && Overlap(root, Resolved(EntryPath(entry)))) return true;
    std::vector<char> name(SHADOW_CONFIG_TOKEN_SIZE), mount(SHADOW_CONFIG_TOKEN_SIZE);
    uint32_t flags = 0;
    for (int i = 0; ReadVolumeConfigFileByIndex(ZlkFileServerConfigPath, i, name.data(),
                                                mount.data(), &flags) == 0;
         ++i)
        if (Overlap(root, Resolved(mount.data()))) return true;
    return false;
}

// The lookups hand out a per-thread copy: the entry itself may be freed by
// another thread as soon as the lock is released.
const char *Copy(std::string &holder, const char *text) noexcept {
    try {
        holder = text;
        return holder.c_str();
    } catch (...) {
        return nullptr;
    }
}

}  // namespace

extern "C" int verify_shadow_root(const char *path) {
    if (!path) return EINVAL;
    struct stat st;
    if (stat(path, &st) != 0) return errno;
    if (!S_ISDIR(st.st_mode)) return EINVAL;
    struct statfs fs;
    if (statfs(path, &fs) != 0) return errno;
    if (static_cast<long>(fs.f_type) == kRefusedFileSystem) return EINVAL;
    return 0;
}

extern "C" int BuildShadowVolumeTable(void) {
    std::lock_guard<std::mutex> guard(tableLock);
    FreeAll();
    std::vector<char> name(SHADOW_CONFIG_TOKEN_SIZE), path(SHADOW_CONFIG_TOKEN_SIZE);
    int stored = 0, result = 0;
    for (int i = 0; stored < SHADOW_VOLUME_TABLE_SLOTS; ++i) {
        result = ParseShadowVolumeConfigFileByIndex(ZlkFileServerConfigPath, i, name.data(),
                                                    path.data(), nullptr, nullptr);
        if (result != 0) break;
        if (SlotOfName(name.data()) >= 0) continue;
        char *entry = NewEntry(name.data(), path.data());
        if (!entry) {
            Dprintf("zlk: shadow volume table: out of memory at %s\n", name.data());
            break;
        }
        table[stored++] = entry;
    }
    return stored > 0 ? 0 : result;
}

extern "C" int FreeShadowVolumeTable(void) {
    std::lock_guard<std::mutex> guard(tableLock);
    FreeAll();
    return 0;
}

extern "C" int AddShadowVolumeTableEntry(const char *volume, const char *path) {
    if (!IsWord(volume) || !IsWord(path) || path[0] != '/') return EINVAL;
    try {
        std::lock_guard<std::mutex> guard(tableLock);
        if (SlotOfName(volume) >= 0) return EINVAL;
        if (verify_shadow_root(path) != 0) return EINVAL;
        if (OverlapsAnotherArea(Resolved(path))) return EINVAL;
        char *entry = NewEntry(volume, path);
        if (!entry) return ENOMEM;
        int slot = FirstEmptySlot();
        // The line goes first: a table entry without its line would vanish at
        // the next start while the caller believes it stored.
        if (slot < 0 || WriteConfigFileValue2(ZlkFileServerConfigPath, kKeyword, volume, path)) {
            std::free(entry);
            return EINVAL;
        }
        table[slot] = entry;
        return 0;
    } catch (...) {
        return ENOMEM;
    }
}

extern "C" int DeleteShadowVolumeTableEntry(const char *volume, const char *path) {
    if (!volume || !path) return EINVAL;
    std::lock_guard<std::mutex> guard(tableLock);
    for (char *&entry : table) {
        if (!entry || strcasecmp(EntryName(entry), volume) != 0 ||
            strcasecmp(EntryPath(entry), path) != 0)
            continue;
        int result = DeleteConfigFileValue(ZlkFileServerConfigPath, kKeyword, volume);
        if (result != 0) return result;
        std::free(entry);
        entry = nullptr;
        return 0;
    }
    return EINVAL;
}

extern "C" int RemoveShadowVolumeTableEntry(const char *volume) {
    if (!volume) return -1;
    std::lock_guard<std::mutex> guard(tableLock);
    int slot = SlotOfName(volume);
    if (slot < 0) return -1;
    std::free(table[slot]);
    table[slot] = nullptr;
    return 0;
}

extern "C" const char *FindShadowVolumeTableEntry(const char *volume) {
    thread_local std::string copy;
    if (!volume) return nullptr;
    std::lock_guard<std::mutex> guard(tableLock);
    int slot = SlotOfName(volume);
    return slot < 0 ? nullptr : Copy(copy, EntryPath(table[slot]));
}

extern "C" const char *FindShadowVolumeTableEntryByPath(const char *path) {
    thread_local std::string copy;
    if (!path) return nullptr;
    std::lock_guard<std::mutex> guard(tableLock);
    for (const char *entry : table)
        if (entry && std::strcmp(EntryPath(entry), path) == 0) return Copy(copy, EntryPath(entry));
    return nullptr;
}

extern "C" const char *FindPrimaryVolumeFromShadowPath(const char *path) {
    thread_local std::string copy;
    if (!path) return nullptr;
    std::lock_guard<std::mutex> guard(tableLock);
    for (const char *entry : table)
        if (entry && std::strcmp(EntryPath(entry), path) == 0) return Copy(copy, EntryName(entry));
    return nullptr;
}

extern "C" int CheckShadowVolumeTableMountPathExists(const char *path) {
    if (!path) return 0;
    std::lock_guard<std::mutex> guard(tableLock);
    for (const char *entry : table)
        if (entry && strcasecmp(EntryPath(entry), path) == 0) return 1;
    return 0;
}
