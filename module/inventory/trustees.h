// Owners and trustees the storage system keeps with every file: the
// "brellow.metadata2" attribute, the name caches (user id and GUID) and the
// translation of identities into names through the identity broker.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zlk::inventory {

using Guid = std::array<unsigned char, 16>;

inline constexpr size_t kMetadataBufferSize = 65504;
inline constexpr size_t kMetadataMinimum = 120;
inline constexpr size_t kOwnerGuidOffset = 84;
inline constexpr size_t kTrusteeCountOffset = 380;
inline constexpr size_t kTrusteeOffset = 388;
inline constexpr size_t kTrusteeSize = 88;
inline constexpr size_t kTrusteeRightsOffset = 68;

struct Trustee {
    Guid guid{};
    uint32_t rights = 0;
};
struct FileMetadata {
    Guid owner{};
    std::vector<Trustee> trustees;
};

// Parses an attribute value. False when it is shorter than 120 bytes (no
// metadata). Only whole trustee entries present in the bytes are read,
// whatever count the attribute claims.
bool ParseFileMetadata(const unsigned char *data, size_t length, FileMetadata &out);
// Reads and parses path's attribute (links are not followed).
bool ReadFileMetadata(const char *path, FileMetadata &out);

// The GUID cache's hash.
uint32_t GenerateHash(const Guid &guid);

// ---- caches -------------------------------------------------------------------
// Opens both caches once (and the broker client); a closed cache opened again
// starts empty. The well-known identities are seeded.
void InitUIDHashTable();
void CloseUIDHashTable();
bool UIDHashTableOpen();

// "root" for 0 (never cached); a cached name; else the user database's,
// which is then cached; else "Unknown ID=<uid>" (not cached).
std::string GetUIDName(uint32_t uid);
// The cached name, or false; 0 always gives "root".
bool GetNameFromUIDCache(uint32_t uid, std::string &out);
void AddUIDNameToUIDCache(uint32_t uid, const std::string &name);  // 0 ignored
bool GetNameFromGUIDCache(const Guid &guid, std::string &out);
void AddNameToGUIDCache(const Guid &guid, const std::string &name);

// The directory name of guid from the identity broker, in the local
// character set; false when the broker cannot answer. *error: the broker
// client's result when the broker itself failed (not reached, refused as not
// root, a reply that is none), else 0.
bool MapGUIDToName(const Guid &guid, std::string &out, int *error = nullptr);
// A GUID's name: the cache, else the broker (then cached); false when unknown.
bool ResolveGuidName(const Guid &guid, std::string &out, int *error = nullptr);
// ".CN=alice.O=corp" gives "alice"; a name without that start is kept whole.
std::string CommonName(const std::string &directoryName);

// 16 when the attribute gives path's owner GUID, else 0.
int GetFileOwnerGuid(const char *path, Guid &out);
// The owner's name for files of the unresolved-owner user id: "Unknown"
// without metadata or when the broker cannot name it. The result is the
// name's length (0 for an empty common name).
int GetFileOwnerFromGuid(const char *path, std::string &out);

// Calls handler(1, path, 0, "") before, (0, path, rights, name) for each
// trustee with a known name, and (2, path, 0, "") after; nothing when the
// entry has no trustees.
using TrusteeHandler =
    std::function<void(int event, const char *path, uint32_t rights, const std::string &name)>;
// *brokerError: set to the broker's failure when one hid a name.
void DisplayTrusteeList(const char *path, const TrusteeHandler &handler,
                        int *brokerError = nullptr);

// ---- storage administration -----------------------------------------------------

inline constexpr size_t kAdminRequestReplySize = 8192;
// One request through the administration file: 0 with a malloc'ed,
// zero-terminated reply (*reply, *replyLength) and *error set when the reply
// carries an error; else an errno value (52 for a short write).
int JSVDoRequestReply(const char *file, const char *request, size_t length, char **reply,
                      size_t *replyLength, int *error);
// The same on "/_admin/Manage_JSV/files.cmd" below the prefix; an error the
// reply carries becomes the result (and no reply).
int call_jsv_admin_files_cmd(const char *request, size_t length, char **reply, size_t *replyLength);
// The owner's name from the storage system; its length, 0 (empty) on failure.
int GetFileOwner(const char *path, std::string &out);
// The first storage volume of the mount table (type "jsvvol") whose mount
// point is a case-insensitive prefix of path: 0, 3 when none, 12 for a
// missing argument. The table is read from tableFile.
int CheckForJSVVolume(const char *path, std::string *device, std::string *mount,
                      const char *tableFile = "/proc/mounts");

}  // namespace zlk::inventory
