// The service-method registry: finds the service for a request's keyword,
// keeps the alphabetical list of services and the table of contents (TOC)
// that modules build their navigation from, and decides whether a user's
// rights admit a service.
//
// One reader-writer lock (methodLock) guards the hash table, the list, the TOC
// and the file-system records. Workers look up under the read lock and then
// hold a record through its use count, without the lock, for the whole
// request; deregistration waits for those holders outside the lock.
#include "core/registry.h"

#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <new>
#include <thread>

#include "core/name_hash.h"

namespace lantern {

inline constexpr int kTocPlaces = 16;

struct TocNode {
    uint32_t slot;
    uint32_t fixedSlot;  // 1 when placed at the slot its registration asked for
    uint32_t attachedCount;
    uint32_t titleHash;
    uint32_t titleLength;
    char title[128];
    HSERVICE owner;  // the service that created the node without a TOC request
    HSERVICE attached[kTocPlaces];
};

namespace {

constexpr uint32_t kRightsMask = LANTERN_RIGHT_HIGHEST | LANTERN_RIGHT_SECOND | LANTERN_RIGHT_LOGIN;
constexpr uint32_t kGroupRights[] = {LANTERN_RIGHT_GROUP1, LANTERN_RIGHT_GROUP2};
// Longest display name and longest title of a node created without a TOC
// request: longer ones are cut, not refused, so a long translation never
// keeps a page from registering.
constexpr size_t kDisplayNameMax = sizeof(lantern_service_method::displayName) - 1;
constexpr size_t kOwnedTitleMax = 39;
constexpr size_t kTocTitleMax = sizeof(TocNode::title) - 1;
constexpr size_t kConvertedTitleMax = 127;

struct Registry {
    pthread_rwlock_t methodLock = PTHREAD_RWLOCK_INITIALIZER;
    HSERVICE buckets[kHashBuckets] = {};
    HSERVICE alphaHead = nullptr;
    TocNode *toc[LANTERN_TOC_SLOTS] = {};
    uint32_t tocCount = 0;
    lantern_service_method fileSystem[2] = {};
};

Registry g_registry;

class ReadLock {
  public:
    ReadLock() { pthread_rwlock_rdlock(&g_registry.methodLock); }
    ~ReadLock() { pthread_rwlock_unlock(&g_registry.methodLock); }
    ReadLock(const ReadLock &) = delete;
    ReadLock &operator=(const ReadLock &) = delete;
};

class WriteLock {
  public:
    WriteLock() { pthread_rwlock_wrlock(&g_registry.methodLock); }
    ~WriteLock() { pthread_rwlock_unlock(&g_registry.methodLock); }
    WriteLock(const WriteLock &) = delete;
    WriteLock &operator=(const WriteLock &) = delete;
};

// Byte-wise, ASCII-only case folding: the same folding as the hash, so that
// the result does not depend on the locale a worker has switched to.
bool EqualIgnoringCase(const char *a, const char *b, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x & ~0x20);
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y & ~0x20);
        if (x != y) return false;
    }
    return true;
}

bool KeywordMatches(const lantern_service_method *s, uint32_t hash, const char *keyword,
                    size_t length) {
    return s->fullHash == hash && s->keywordLength == length &&
           EqualIgnoringCase(s->keyword, keyword, length);
}

bool ValidKeywordLength(int length) {
    return length >= 1 && length <= LANTERN_MAX_KEYWORD;
}

// A keyword is written into TOC descriptions as a terminated string, so an
// embedded NUL would corrupt them.
bool ValidKeyword(const char *keyword, int length) {
    return keyword && ValidKeywordLength(length) && !std::memchr(keyword, 0, length);
}

// A service restricted to a rights level always needs a login; without 0x4
// MethodRightCheck would admit anybody.
uint32_t NormalizeFlags(uint32_t flags) {
    if (flags & (LANTERN_RIGHT_HIGHEST | LANTERN_RIGHT_SECOND)) flags |= LANTERN_RIGHT_LOGIN;
    return flags;
}

void KeywordText(const lantern_service_method *s, char out[LANTERN_MAX_KEYWORD + 1]) {
    std::memcpy(out, s->keyword, s->keywordLength);
    out[s->keywordLength] = '\0';
}

void Notify(LanternServiceHandler handler, uint32_t notice) {
    try {
        handler(nullptr, nullptr, 0, notice);
    } catch (...) {
        // A notice has no result; a module's exception must not unwind into it.
    }
}

void SetDisplayName(lantern_service_method *s, const char *title, uint32_t flags) {
    size_t length = std::strlen(title);
    const char *name = title;
    char converted[kConvertedTitleMax + 1];
    if (!(flags & LANTERN_SERVICE_TITLE_AS_IS)) {
        int inLength = static_cast<int>(std::min(length, kConvertedTitleMax));
        int outLength = 0;
        LocalToBrowserCharSet(title, inLength, converted, &outLength);
        length =
            static_cast<size_t>(std::clamp(outLength, 0, static_cast<int>(kConvertedTitleMax)));
        name = converted;
    }
    length = std::min(length, kDisplayNameMax);
    std::memcpy(s->displayName, name, length);
    s->displayName[length] = '\0';
}

// Waits, outside the lock, until no request holds s any longer.
void WaitUntilUnused(const lantern_service_method *s) {
    while (s->useCount.load() != 0) std::this_thread::sleep_for(std::chrono::seconds(1));
}

// ---- hash chains ----------------------------------------------------------

HSERVICE FindInChain(uint32_t hash, const char *keyword, size_t length) {
    for (HSERVICE p = g_registry.buckets[HashBucket(hash)]; p; p = p->chainNext) {
        if (!p->removed.load() && KeywordMatches(p, hash, keyword, length)) return p;
    }
    return nullptr;
}

bool IsDuplicate(const lantern_service_method *s) {
    for (HSERVICE p = g_registry.buckets[HashBucket(s->fullHash)]; p; p = p->chainNext) {
        if (MethodDebug) {
            char text[LANTERN_MAX_KEYWORD + 1];
            KeywordText(p, text);
            Dprintf("chlink:%s fullHashValue:%ld node->fullHashValue:%ld\n", text,
                    static_cast<long>(s->fullHash), static_cast<long>(p->fullHash));
        }
        const bool same = KeywordMatches(p, s->fullHash, s->keyword, s->keywordLength);
        if (MethodDebug) Dprintf("compare:%d \n", same ? 0 : 1);
        if (same) return true;
    }
    return false;
}

void CSinsertServiceNode(HSERVICE s) {
    HSERVICE &head = g_registry.buckets[HashBucket(s->fullHash)];
    s->chainPrev = nullptr;
    s->chainNext = head;
    if (head) head->chainPrev = s;
    head = s;
}

void CSremoveServiceNode(HSERVICE s) {
    if (s->chainPrev)
        s->chainPrev->chainNext = s->chainNext;
    else
        g_registry.buckets[HashBucket(s->fullHash)] = s->chainNext;
    if (s->chainNext) s->chainNext->chainPrev = s->chainPrev;
    s->chainNext = s->chainPrev = nullptr;
}

// ---- alphabetical list ----------------------------------------------------

void AlphaInsertNode(HSERVICE s) {
    HSERVICE prev = nullptr;
    HSERVICE p = g_registry.alphaHead;
    while (p && std::strcmp(p->displayName, s->displayName) < 0) {
        prev = p;
        p = p->listNext;
    }
    s->listPrev = prev;
    s->listNext = p;
    if (p) p->listPrev = s;
    if (prev)
        prev->listNext = s;
    else
        g_registry.alphaHead = s;
}

void RemoveAlphaNode(HSERVICE s) {
    if (s->listPrev)
        s->listPrev->listNext = s->listNext;
    else if (g_registry.alphaHead == s)
        g_registry.alphaHead = s->listNext;
    else
        return;  // never listed (empty title)
    if (s->listNext) s->listNext->listPrev = s->listPrev;
    s->listNext = s->listPrev = nullptr;
}

// A list cursor is the address of the entry it names. It is only ever compared
// against the live list, so a cursor whose entry has gone ends the walk instead
// of reaching freed memory.
HSERVICE EntryAtCursor(uintptr_t cursor) {
    for (HSERVICE p = g_registry.alphaHead; p; p = p->listNext) {
        if (cursor == 0 || reinterpret_cast<uintptr_t>(p) == cursor) return p;
    }
    return nullptr;
}

uintptr_t CursorOf(HSERVICE s) {
    return reinterpret_cast<uintptr_t>(s);
}

// ---- table of contents ----------------------------------------------------

TocNode *FindTOCNode(const char *title, size_t length) {
    const uint32_t hash = NameHash(title, length);
    for (TocNode *node : g_registry.toc) {
        if (node && node->titleHash == hash && node->titleLength == length &&
            EqualIgnoringCase(node->title, title, length))
            return node;
    }
    return nullptr;
}

TocNode *FindTOCNodeByNumber(uint32_t number) {
    if (number < 1 || number > LANTERN_TOC_SLOTS) return nullptr;
    return g_registry.toc[number - 1];
}

TocNode *CreateTOCNode(const char *title, size_t length) {
    auto *node = new (std::nothrow) TocNode{};
    if (!node) return nullptr;
    std::memcpy(node->title, title, length);
    node->title[length] = '\0';
    node->titleLength = static_cast<uint32_t>(length);
    node->titleHash = GenerateHashEx(node->title);
    return node;
}

int FirstFreeSlot() {
    for (int i = 0; i < LANTERN_TOC_SLOTS; ++i) {
        if (!g_registry.toc[i]) return i;
    }
    return -1;
}

void PlaceTOCNode(TocNode *node, int slot, bool fixed) {
    g_registry.toc[slot] = node;
    node->slot = static_cast<uint32_t>(slot);
    node->fixedSlot = fixed ? 1 : 0;
    ++g_registry.tocCount;
}

// A node placed where it asked to be keeps its slot; one placed anywhere gives
// its slot up to a later node that asks for it.
bool InsertTOCNode(TocNode *node, uint32_t number) {
    if (number >= 1 && number <= LANTERN_TOC_SLOTS) {
        const int wanted = static_cast<int>(number - 1);
        TocNode *holder = g_registry.toc[wanted];
        if (!holder) {
            PlaceTOCNode(node, wanted, true);
            return true;
        }
        if (!holder->fixedSlot) {
            const int free = FirstFreeSlot();
            if (free < 0) return false;
            g_registry.toc[free] = holder;
            holder->slot = static_cast<uint32_t>(free);
            PlaceTOCNode(node, wanted, true);
            return true;
        }
    }
    const int free = FirstFreeSlot();
    if (free < 0) return false;
    PlaceTOCNode(node, free, false);
    return true;
}

void RemoveTOCNode(TocNode *node) {
    if (node->owner) node->owner->tocNode = nullptr;
    for (HSERVICE s : node->attached) {
        if (s) s->tocNode = nullptr;
    }
    g_registry.toc[node->slot] = nullptr;
    --g_registry.tocCount;
    delete node;
}

void AttachToTOCNode(TocNode *node, HSERVICE s) {
    for (HSERVICE &place : node->attached) {
        if (!place) {
            place = s;
            ++node->attachedCount;
            s->tocNode = node;
            return;
        }
    }
    // All places taken: the service works but is not listed.
}

// Registration with a TOC request. Never fails the registration: a title that
// is too long or a full TOC only leaves the service unlisted.
void ProcessTOC(LanternTOCRequest *request, HSERVICE s) {
    const size_t length = strnlen(request->title, sizeof(request->title));
    TocNode *node;
    if (length > 0) {
        if (length > kTocTitleMax) return;
        node = FindTOCNode(request->title, length);
        if (!node) {
            node = CreateTOCNode(request->title, length);
            if (!node) return;
            if (!InsertTOCNode(node, request->slotNumber)) {
                delete node;
                return;
            }
            AttachToTOCNode(node, s);
            return;
        }
    } else {
        node = FindTOCNodeByNumber(request->slotNumber);
        if (!node) return;
        std::memcpy(request->title, node->title, node->titleLength + 1);
    }
    AttachToTOCNode(node, s);
}

// Registration without a TOC request: the service gets a heading of its own.
int ProcessTOCNoRegistration(const char *title, HSERVICE s) {
    const size_t length = std::min(std::strlen(title), kOwnedTitleMax);
    if (FindTOCNode(title, length)) return EINVAL;
    TocNode *node = CreateTOCNode(title, length);
    if (!node) return ENOBUFS;
    if (!InsertTOCNode(node, 0)) {
        delete node;
        return EINVAL;
    }
    node->owner = s;
    s->tocNode = node;
    return 0;
}

void RemoveFromTOC(HSERVICE s) {
    TocNode *node = s->tocNode;
    if (!node) return;
    if (node->owner == s) {
        RemoveTOCNode(node);
        return;
    }
    for (HSERVICE &place : node->attached) {
        if (place == s) {
            place = nullptr;
            --node->attachedCount;
        }
    }
    s->tocNode = nullptr;
    if (!node->owner && node->attachedCount == 0) RemoveTOCNode(node);
}

void DumpTOC() {
    Dprintf("TOC entries = %d", static_cast<int>(g_registry.tocCount));
    for (const TocNode *node : g_registry.toc) {
        if (!node) continue;
        Dprintf("TOC[%ld] name = %s", static_cast<long>(node->slot), node->title);
        for (int i = 0; i < kTocPlaces; ++i) {
            if (!node->attached[i]) continue;
            char text[LANTERN_MAX_KEYWORD + 1];
            KeywordText(node->attached[i], text);
            Dprintf("TOC[%ld] service tag[%d] = %s", static_cast<long>(node->slot), i, text);
        }
    }
}

// Little-endian description writer. The largest description (title, owner
// keyword and 16 entries with flags) stays well below the capacity.
class Description {
  public:
    void Byte(uint8_t value) { bytes_[size_++] = value; }
    void Word(uint32_t value) {
        for (int i = 0; i < 4; ++i) Byte(static_cast<uint8_t>(value >> (8 * i)));
    }
    void Text(const char *text, size_t length) {
        std::memcpy(bytes_ + size_, text, length);
        size_ += length;
        Byte(0);
    }
    const uint8_t *data() const { return bytes_; }
    uint32_t size() const { return static_cast<uint32_t>(size_); }

  private:
    uint8_t bytes_[4096];
    size_t size_ = 0;
};

void Describe(const TocNode *node, uint32_t rights, Description &out) {
    const bool withFlags = rights & LANTERN_TOC_INCLUDE_FLAGS;
    out.Word(g_registry.tocCount + 1);
    out.Byte(static_cast<uint8_t>(node->attachedCount));
    out.Byte(node->owner ? 1 : 0);
    out.Text(node->title, node->titleLength);
    out.Word(withFlags && node->owner ? node->owner->flags : 0);
    if (node->owner) out.Text(node->owner->keyword, node->owner->keywordLength);
    for (HSERVICE s : node->attached) {
        if (!s) continue;
        out.Text(s->displayName, std::strlen(s->displayName));
        const bool hidden =
            !MethodRightCheck(s->flags, rights) ||
            ((s->flags & LANTERN_RIGHT_HIDE_KEYWORD) && (rights & LANTERN_RIGHT_HIDE_KEYWORD));
        out.Text(s->keyword, hidden ? 0 : s->keywordLength);
        out.Word(0);
        if (withFlags) out.Word(s->flags);
    }
}

// ---- registration ---------------------------------------------------------

int RegisterService(const char *title, const char *keyword, int keywordLength,
                    LanternTOCRequest *toc, uint32_t flags, uint32_t reserved,
                    LanternServiceHandler handler, uintptr_t context) {
    if (!title || !handler || reserved != 0 || !ValidKeyword(keyword, keywordLength)) return EINVAL;
    auto *s = new (std::nothrow) lantern_service_method{};
    if (!s) return ENOBUFS;
    const size_t length = static_cast<size_t>(keywordLength);
    s->fullHash = NameHash(keyword, length);
    s->context = context;
    s->flags = NormalizeFlags(flags);
    s->handler = handler;
    std::memcpy(s->keyword, keyword, length);
    s->keywordLength = static_cast<uint8_t>(length);
    SetDisplayName(s, title, flags);

    int error = 0;
    {
        WriteLock lock;
        if (MethodDebug) Dprintf("adding %s\n", s->displayName);
        if (IsDuplicate(s)) {
            error = EINVAL;
        } else {
            CSinsertServiceNode(s);
            if (title[0]) {
                AlphaInsertNode(s);
                if (toc) {
                    ProcessTOC(toc, s);
                } else if ((error = ProcessTOCNoRegistration(title, s)) != 0) {
                    RemoveAlphaNode(s);
                    CSremoveServiceNode(s);
                }
            }
            if (!error && MethodDebug) {
                Dprintf("added %s\n", s->displayName);
                DumpTOC();
            }
        }
    }
    if (error) {
        WaitUntilUnused(s);
        delete s;
        return error;
    }
    // s may already be deregistered by another thread: only the handler is used.
    Notify(handler, LANTERN_NOTICE_REGISTERED);
    return 0;
}

int DeregisterService(const char *title, const char *keyword, int keywordLength,
                      LanternServiceHandler handler) {
    if (!title || !handler || !ValidKeyword(keyword, keywordLength)) return EINVAL;
    const size_t length = static_cast<size_t>(keywordLength);
    const uint32_t hash = NameHash(keyword, length);
    HSERVICE s;
    {
        WriteLock lock;
        s = FindInChain(hash, keyword, length);
        if (!s) return EINVAL;
        CSremoveServiceNode(s);
        RemoveAlphaNode(s);
        RemoveFromTOC(s);
        // The hold is taken before the removed flag is set, so a request that
        // sees the flag when it releases can never drop the count to 0 while
        // this thread still uses the record.
        s->useCount.fetch_add(1);
        s->removed.store(1);
    }
    const LanternServiceHandler notify = s->handler;
    for (;;) {
        const uint32_t count = s->useCount.load();
        if (count <= 1) {
            Notify(notify, LANTERN_NOTICE_DEREGISTERED);
            delete s;
            return 0;
        }
        if (count == 2) {
            // One request still serves it: leave the record to its release.
            Notify(notify, LANTERN_NOTICE_DEREGISTERED);
            if (s->useCount.fetch_sub(1) == 1) delete s;  // it released meanwhile
            return 0;
        }
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
}

int RegisterFileSystemService(LanternServiceHandler handler, uintptr_t context,
                              uint32_t fileSystemID, uint32_t flags) {
    if (!handler || fileSystemID == 0) return EINVAL;
    WriteLock lock;
    lantern_service_method *free = nullptr;
    for (auto &record : g_registry.fileSystem) {
        if (record.fileSystemID == fileSystemID) return EINVAL;
        if (!free && record.fileSystemID == 0) free = &record;
    }
    if (!free) return EINVAL;
    free->handler = handler;
    free->context = context;
    free->flags = NormalizeFlags(flags);
    free->alternateSelector = static_cast<uint32_t>(free - g_registry.fileSystem);
    free->fileSystemID = fileSystemID;
    return 0;
}

int Report(int error, int *out) {
    if (out) *out = error;
    return error == 0 ? 1 : 0;
}

void CopyKeyword(HSERVICE s, char *out) {
    if (out) KeywordText(s, out);
}

void CopyDisplayName(HSERVICE s, char *out) {
    if (out) std::memcpy(out, s->displayName, std::strlen(s->displayName) + 1);
}

}  // namespace

bool IsFileSystemService(HSERVICE s) {
    return s == &g_registry.fileSystem[0] || s == &g_registry.fileSystem[1];
}

void ResetRegistryForTests() {
    WriteLock lock;
    for (HSERVICE &head : g_registry.buckets) {
        while (head) {
            HSERVICE next = head->chainNext;
            delete head;
            head = next;
        }
    }
    g_registry.alphaHead = nullptr;
    for (TocNode *&node : g_registry.toc) {
        delete node;
        node = nullptr;
    }
    g_registry.tocCount = 0;
    for (auto &record : g_registry.fileSystem) {
        record.useCount.store(0);
        record.fileSystemID = 0;
        record.alternateSelector = 0;
        record.flags = 0;
        record.handler = nullptr;
        record.context = 0;
    }
}

}  // namespace lantern

using namespace lantern;

extern "C" int RegisterServiceMethodEx(const char *title, const char *keyword, int keywordLength,
                                       LanternTOCRequest *toc, uint32_t flags, uint32_t reserved,
                                       LanternServiceHandler handler, uintptr_t context,
                                       int *error) {
    return Report(
        RegisterService(title, keyword, keywordLength, toc, flags, reserved, handler, context),
        error);
}

extern "C" int RegisterServiceMethod(const char *title, const char *keyword, int keywordLength,
                                     LanternServiceHandler handler, uintptr_t context, int *error) {
    return RegisterServiceMethodEx(title, keyword, keywordLength, nullptr, 0, 0, handler, context,
                                   error);
}

extern "C" int RegisterFileSystemServiceMethodEx(LanternServiceHandler handler, uintptr_t context,
                                                 int *error, uint32_t fileSystemID,
                                                 uint32_t flags) {
    return Report(RegisterFileSystemService(handler, context, fileSystemID, flags), error);
}

extern "C" int DeRegisterServiceMethod(const char *title, const char *keyword, int keywordLength,
                                       LanternServiceHandler handler, uintptr_t /*context*/,
                                       int *error) {
    return Report(DeregisterService(title, keyword, keywordLength, handler), error);
}

extern "C" HSERVICE FindServiceMethod(const char *keyword, int keywordLength) {
    if (!keyword || !ValidKeywordLength(keywordLength)) return nullptr;
    const size_t length = static_cast<size_t>(keywordLength);
    const uint32_t hash = NameHash(keyword, length);
    ReadLock lock;
    if (HSERVICE s = FindInChain(hash, keyword, length)) {
        s->useCount.fetch_add(1);
        return s;
    }
    for (auto &record : g_registry.fileSystem) {
        if (record.fileSystemID == LANTERN_FILESYSTEM_DEFAULT_ID) {
            record.useCount.fetch_add(1);
            return &record;
        }
    }
    return nullptr;
}

extern "C" void ReleaseServiceMethod(HSERVICE s) {
    if (!s) return;
    // Read the flag before dropping the hold; see DeregisterService.
    const bool removed = s->removed.load() != 0;
    if (s->useCount.fetch_sub(1) == 1 && removed) delete s;
}

extern "C" int ListServiceMethod(uintptr_t *cursor, char *displayName, unsigned char *keyword,
                                 HSERVICE *record) {
    if (!cursor) return 0;
    ReadLock lock;
    HSERVICE s = EntryAtCursor(*cursor);
    if (!s) {
        *cursor = 0;
        return 0;
    }
    CopyDisplayName(s, displayName);
    if (keyword) {
        keyword[0] = s->keywordLength;
        std::memcpy(keyword + 1, s->keyword, s->keywordLength);
    }
    if (record) *record = s;
    *cursor = CursorOf(s->listNext);
    return 1;
}

extern "C" int HttpScanServiceMethods(int loginOnly, uintptr_t startCursor, char *displayName,
                                      char *keyword, uintptr_t *nextCursor) {
    ReadLock lock;
    HSERVICE s = EntryAtCursor(startCursor);
    while (s && loginOnly && !(s->flags & LANTERN_RIGHT_LOGIN)) s = s->listNext;
    if (!s) {
        if (nextCursor) *nextCursor = 0;
        return 0;
    }
    CopyDisplayName(s, displayName);
    CopyKeyword(s, keyword);
    if (nextCursor) *nextCursor = CursorOf(s->listNext);
    return 1;
}

extern "C" int HttpServiceMethodTOC(uint32_t rights, uint32_t entry, uint32_t size, void *buffer,
                                    uint32_t *needed) {
    uint32_t scratch;
    if (!needed) needed = &scratch;
    ReadLock lock;
    if (entry == 0xFFFFFFFFu) {
        if (buffer) {
            if (size < sizeof(uint32_t)) {
                *needed = sizeof(uint32_t);
                return EOVERFLOW;
            }
            Description count;
            count.Word(g_registry.tocCount + 1);
            std::memcpy(buffer, count.data(), count.size());
        }
        *needed = 0;
        return 0;
    }
    if (g_registry.tocCount == 0 || entry > g_registry.tocCount + 1) return EINVAL;
    const TocNode *node = nullptr;
    uint32_t seen = 0;
    for (const TocNode *candidate : g_registry.toc) {
        if (candidate && ++seen == entry) {
            node = candidate;
            break;
        }
    }
    if (!node) {
        *needed = 0;
        return ENODATA;
    }
    Description description;
    Describe(node, rights, description);
    *needed = description.size();
    if (!buffer) return 0;
    if (size < description.size()) return EOVERFLOW;
    std::memcpy(buffer, description.data(), description.size());
    return 0;
}

extern "C" int MethodRightCheck(uint32_t serviceFlags, uint32_t userRights) {
    if (serviceFlags == 0) return 1;
    for (uint32_t group : kGroupRights) {
        if ((serviceFlags & group) && (userRights & group)) return 1;
    }
    if (!(serviceFlags & LANTERN_RIGHT_LOGIN)) return 1;
    if (!(userRights & kRightsMask)) return 0;
    if (userRights & LANTERN_RIGHT_HIGHEST) return 1;
    if (serviceFlags & LANTERN_RIGHT_HIGHEST) return 0;
    return (userRights & LANTERN_RIGHT_SECOND) || !(serviceFlags & LANTERN_RIGHT_SECOND) ? 1 : 0;
}

extern "C" int TryAlternateFileSystemMethod(HWORK work, const char *query, int queryLength,
                                            uint32_t rights) {
    if (!work || !IsValidWork(work)) return EINVAL;
    HSERVICE current = WorkServiceMethod(work);
    if (!current || !IsFileSystemService(current)) return ENODATA;
    HSERVICE other;
    LanternServiceHandler handler;
    {
        ReadLock lock;
        other = &g_registry.fileSystem[(current->alternateSelector ^ 1) & 1];
        if (other->fileSystemID == 0) return ENODATA;
        other->useCount.fetch_add(1);
        handler = other->handler;
    }
    // The work object now records the other record as the one serving it, so
    // its flags and a further switch start from there.
    SetWorkServiceMethod(work, other);
    ReleaseServiceMethod(current);
    try {
        return handler(work, query, queryLength, rights);
    } catch (...) {
        return 500;  // a module's exception must not cross into the worker
    }
}
