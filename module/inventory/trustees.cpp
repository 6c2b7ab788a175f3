// The storage system's per-file metadata, the two name caches and the
// identity broker's names. Every lookup and insertion of a cache, and its
// last-used entry, is under that cache's lock: scans and pages share them.
#include "trustees.h"

#include <pwd.h>
#include <sys/xattr.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "hbxutil.h"
#include "pagekit/identity_broker.h"

namespace zlk::inventory {

namespace {

uint32_t Word(const unsigned char *p) {
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

constexpr uint32_t kBuckets = 4096;

// One cache: bucket heads, the mask (0 while closed) and the last entry used.
template <typename Key>
class NameCache {
  public:
    void Open() {
        std::lock_guard<std::mutex> hold(lock_);
        if (mask_ != 0) return;
        Clear();
        mask_ = kBuckets - 1;
    }
    void Close() {
        std::lock_guard<std::mutex> hold(lock_);
        mask_ = 0;
        Clear();
    }
    bool IsOpen() {
        std::lock_guard<std::mutex> hold(lock_);
        return mask_ != 0;
    }
    bool Find(const Key &key, uint32_t hash, std::string &out) {
        std::lock_guard<std::mutex> hold(lock_);
        if (mask_ == 0) return false;
        Entry *found =
            last_ != nullptr && last_->hash == hash && last_->key == key ? last_ : nullptr;
        for (Entry *e = buckets_[hash & mask_].get(); e != nullptr && found == nullptr;
             e = e->next.get())
            if (e->hash == hash && e->key == key) found = e;
        if (found == nullptr) return false;
        last_ = found;
        out = found->name;
        return true;
    }
    void Add(const Key &key, uint32_t hash, const std::string &name) {
        std::lock_guard<std::mutex> hold(lock_);
        if (mask_ == 0) return;
        // Out of memory the name stays uncached.
        std::unique_ptr<Entry> entry(new (std::nothrow) Entry);
        if (!entry) return;
        try {
            entry->name = name;
        } catch (const std::bad_alloc &) {
            return;
        }
        entry->key = key;
        entry->hash = hash;
        std::unique_ptr<Entry> &head = buckets_[hash & mask_];
        entry->next = std::move(head);
        head = std::move(entry);
        last_ = head.get();
    }

  private:
    struct Entry {
        std::unique_ptr<Entry> next;
        uint32_t hash = 0;
        Key key{};
        std::string name;
    };
    void Clear() {
        last_ = nullptr;
        for (auto &head : buckets_) {
            // Unlinked one by one: a long chain must not recurse.
            while (head) head = std::move(head->next);
        }
    }
    std::mutex lock_;
    uint32_t mask_ = 0;
    Entry *last_ = nullptr;
    std::unique_ptr<Entry> buckets_[kBuckets];
};

NameCache<uint32_t> &UidCache() {
    static NameCache<uint32_t> cache;
    return cache;
}
NameCache<Guid> &GuidCache() {
    static NameCache<Guid> cache;
    return cache;
}

void InitGUIDHashTable() {
    GuidCache().Open();
    struct Known {
        Guid guid;
        const char *name;
    };
    const Known known[] = {{{}, "Zero"},
                           {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, "Secure Connection"},
                           {{2}, "Anyone"},
                           {{3}, "Supervisor"},
                           {{0xE7, 0x03}, "Tree Name"}};
    for (const Known &k : known) AddNameToGUIDCache(k.guid, k.name);
}

}  // namespace

bool ParseFileMetadata(const unsigned char *data, size_t length, FileMetadata &out) {
    out.trustees.clear();
    if (data == nullptr || length < kMetadataMinimum) return false;
    std::memcpy(out.owner.data(), data + kOwnerGuidOffset, out.owner.size());
    if (length < kTrusteeCountOffset + 4) return true;
    const uint64_t claimed = Word(data + kTrusteeCountOffset);
    const uint64_t present = length < kTrusteeOffset ? 0 : (length - kTrusteeOffset) / kTrusteeSize;
    const uint64_t count = claimed < present ? claimed : present;
    out.trustees.reserve(count);
    for (uint64_t i = 0; i < count; ++i) {
        const unsigned char *entry = data + kTrusteeOffset + i * kTrusteeSize;
        Trustee t;
        std::memcpy(t.guid.data(), entry, t.guid.size());
        t.rights = Word(entry + kTrusteeRightsOffset);
        out.trustees.push_back(t);
    }
    return true;
}

bool ReadFileMetadata(const char *path, FileMetadata &out) {
    out = {};
    if (path == nullptr) return false;
    std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[kMetadataBufferSize]);
    if (!buffer) return false;
    const ssize_t n = lgetxattr(path, "brellow.metadata2", buffer.get(), kMetadataBufferSize);
    return n > 0 && ParseFileMetadata(buffer.get(), static_cast<size_t>(n), out);
}

uint32_t GenerateHash(const Guid &guid) {
    uint32_t h = 999777;
    for (unsigned char byte : guid) {
        h = (h >> 23) | (h << 9);
        h += static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(byte)));
    }
    return h ^ (h >> 16);
}

void InitUIDHashTable() {
    if (UidCache().IsOpen()) return;
    UidCache().Open();
    OpenHBXServLib();
    InitGUIDHashTable();
}

void CloseUIDHashTable() {
    CloseHBXServLib();
    UidCache().Close();
    GuidCache().Close();
}

bool UIDHashTableOpen() {
    return UidCache().IsOpen();
}

bool GetNameFromUIDCache(uint32_t uid, std::string &out) {
    if (uid == 0) {
        out = "root";
        return true;
    }
    return UidCache().Find(uid, uid, out);
}

void AddUIDNameToUIDCache(uint32_t uid, const std::string &name) {
    if (uid != 0) UidCache().Add(uid, uid, name);
}

std::string GetUIDName(uint32_t uid) {
    std::string name;
    if (GetNameFromUIDCache(uid, name)) return name;
    struct passwd entry;
    struct passwd *found = nullptr;
    char buffer[4096];
    if (getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr) {
        name = found->pw_name;
        AddUIDNameToUIDCache(uid, name);
        return name;
    }
    return "Unknown ID=" + std::to_string(uid);
}

bool GetNameFromGUIDCache(const Guid &guid, std::string &out) {
    return GuidCache().Find(guid, GenerateHash(guid), out);
}

void AddNameToGUIDCache(const Guid &guid, const std::string &name) {
    GuidCache().Add(guid, GenerateHash(guid), name);
}

bool MapGUIDToName(const Guid &guid, std::string &out, int *error) {
    out.clear();
    if (error) *error = 0;
    uint16_t units[1024 + 1] = {};
    const int rc = HBXMapGUIDToDN(guid.data(), 1024 * sizeof(uint16_t), units);
    if (rc != 0) {
        // Transport failures of the client, against the broker's own "no
        // such identity" answers.
        static constexpr int kBrokerFailures[] = {-641,   ECONNREFUSED, ENOTCONN,  EBADR,
                                                  EACCES, EPROTO,       ETIMEDOUT, ENAMETOOLONG};
        if (error)
            for (int f : kBrokerFailures)
                if (rc == f) *error = rc;
        return false;
    }
    char local[4096] = "";
    if (UniToLocal(0, 0, 0, 0, units, sizeof local, local) != 0) return false;
    out = local;
    return true;
}

bool ResolveGuidName(const Guid &guid, std::string &out, int *error) {
    if (error) *error = 0;
    if (GetNameFromGUIDCache(guid, out)) return true;
    if (!MapGUIDToName(guid, out, error)) return false;
    AddNameToGUIDCache(guid, out);
    return true;
}

std::string CommonName(const std::string &directoryName) {
    if (directoryName.rfind(".CN=", 0) != 0) return directoryName;
    const size_t end = directoryName.find('.', 4);
    return directoryName.substr(4, end == std::string::npos ? std::string::npos : end - 4);
}

int GetFileOwnerGuid(const char *path, Guid &out) {
    FileMetadata metadata;
    if (!ReadFileMetadata(path, metadata)) return 0;
    out = metadata.owner;
    return 16;
}

int GetFileOwnerFromGuid(const char *path, std::string &out) {
    Guid guid;
    std::string name;
    if (GetFileOwnerGuid(path, guid) != 16 || !ResolveGuidName(guid, name)) {
        out = "Unknown";
        return static_cast<int>(out.size());
    }
    out = CommonName(name);
    return static_cast<int>(out.size());
}

void DisplayTrusteeList(const char *path, const TrusteeHandler &handler, int *brokerError) {
    FileMetadata metadata;
    if (!ReadFileMetadata(path, metadata) || metadata.trustees.empty()) return;
    handler(1, path, 0, std::string());
    for (const Trustee &t : metadata.trustees) {
        std::string name;
        int error = 0;
        if (ResolveGuidName(t.guid, name, &error))
            handler(0, path, t.rights, name);
        else if (error != 0 && brokerError != nullptr)
            *brokerError = error;
    }
    handler(2, path, 0, std::string());
}

}  // namespace zlk::inventory
