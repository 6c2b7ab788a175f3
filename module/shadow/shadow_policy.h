// Shadow volume policies: the record, the per-volume policy file
// ("<mount>/._BRELLOW/shadow_policy.xml"), the two lists, the schedule test
// and the selection criteria. The engine's threads and the pages build on
// these; nothing here starts a thread.
#pragma once

#include <pthread.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

extern "C" {

/* Writes length bytes of text to descriptor whole, with the five XML entities
 * when encode is non-zero. 0; 128 when the write fails or is short; 12 when
 * memory runs out. */
int AddXMLDataToFile(int descriptor, const char *text, size_t length, int encode);

/* Reads the regular file behind descriptor whole into a new buffer (freed
 * with free()), terminated; *length is its size. The text is not decoded:
 * each field is decoded on its own, so markup inside a value never reads as
 * a field. -1 when the file is not a regular file, is larger than
 * 32 MiB (zlk::shadow::kPolicyFileLimit) or cannot be read; else 0. */
int GetXMLDataFromFile(int descriptor, size_t *length, char **text);

/* The five entities for '"', '&', '\'', '<', '>'. *capacity is out's size
 * in and the encoded length out; the output is terminated. 0, or 90 (output
 * untouched, *capacity the size needed) when it would not fit: a value is
 * never cut. */
int EncodeXMLReservedCharacters(const char *in, size_t length, char *out, size_t *capacity);
/* The reverse; an unknown or unterminated entity stays as written. Same
 * conventions (the decoded text is never longer than the input). */
int DecodeXMLReservedCharacters(const char *in, size_t length, char *out, size_t *capacity);

/* True when the UTF-8 text holds "*", "?" or one of U+F8FB to U+F8FF. */
int CheckForWildCardsUTF8(const char *text);
/* path as length-prefixed components (one length byte, then the bytes) into
 * out (outSize bytes). The number of components, or -1 when a component is
 * longer than 255 bytes, the result does not fit or an argument is missing. */
int ConvertLinuxPathToPCC(const char *path, unsigned char *out, size_t outSize);
/* The last of count components written by ConvertLinuxPathToPCC (its length
 * byte), or NULL when count is 0. */
const unsigned char *FindLastComponent(const unsigned char *components, int count);

}  // extern "C"

namespace zlk::shadow {

inline constexpr char kPolicyDirectory[] = "/._BRELLOW";
inline constexpr char kPolicyFile[] = "/._BRELLOW/shadow_policy.xml";
inline constexpr char kPolicyBackup[] = "/._BRELLOW/shadow_policy.bak";
inline constexpr char kPolicyTemporary[] = "/._BRELLOW/shadow_policy.tmp";
inline constexpr char kAllShadowedVolumes[] = "All Shadowed Volumes";
inline constexpr char kAllVolumesHome[] = "SYS";
inline constexpr uint32_t kCriterionUnused = 0xFFFFFFFFu;
inline constexpr size_t kPolicyFileLimit = 32u << 20;
inline constexpr size_t kLongestPolicyText = 67;
inline constexpr size_t kLongestSubdirPath = 2047;

enum Frequency : int64_t { kOneTime = 0, kHourly = 1, kDaily = 2, kWeekly = 3, kMonthly = 4 };

struct ShadowPolicy {
    uint32_t uniqueID = 0;
    std::string name;
    int64_t frequency = kWeekly;
    int64_t startMonth = 1, startDate = 1, startWeekday = 6;
    int64_t startHour = 18, startMinutes = 0, endHour = 7, endMinutes = 0;
    int64_t lastYear = 0, lastMonth = 0, lastDay = 0, lastHour = 0, lastMinutes = 0,
            lastWeekday = 0;
    int64_t inactiveFlag = 0;
    int64_t processingFlag = 0;
    int64_t direction = 1;
    std::string searchString = "*.*";
    std::string volume;
    uint32_t modifiedFilter = kCriterionUnused, accessedFilter = kCriterionUnused,
             changedFilter = kCriterionUnused, sizeFilter = kCriterionUnused;
    uint64_t lastFilesMoved = 0, lastMBMoved = 0, totalFilesMoved = 0, totalMBMoved = 0;
    int64_t rangeDirection = 0, rangeDays = 0, rangeWeeks = 0, rangeMonths = 0, rangeYears = 0;
    int64_t sizeDirection = 0, sizeRestriction = 0;
    int64_t subdirRestriction = 0;
    std::string subdirPath;  // lines each ending "\r\n"
    uint32_t executeNowFlag = 0;
    bool written = false;  // set while the files are rewritten
};

// One running policy.
struct PolicyWorker {
    uint32_t uniqueID = 0;
    uint32_t flags = 0;  // kStopRequested asks the worker to stop
    uint64_t filesMoved = 0, megabytesMoved = 0;
    pthread_t thread{};
    uint32_t handedID = 0, handedExecuteNow = 0;
};
inline constexpr uint32_t kStopRequested = 0x4;

// Both lists and every policy record are read and written under
// PolicyListMutex, taken before the volume list's lock.
extern std::mutex PolicyListMutex;
extern std::list<ShadowPolicy> scheduledShadowVolumePolicyList;
extern std::list<PolicyWorker> activeShadowVolumePolicyList;

// A volume whose policies live in "<mountPath>/._BRELLOW/shadow_policy.xml".
struct PolicyVolume {
    std::string name;
    std::string mountPath;
    bool administration = false;  // holds no policy file
};
// Where the volumes come from. By default the "VOLUME" lines of the file
// server's configuration; the volume list of the inventory replaces it.
using PolicyVolumeSource = std::vector<PolicyVolume> (*)();
void SetPolicyVolumeSource(PolicyVolumeSource source);
std::vector<PolicyVolume> VolumesFromConfigFile();

// A policy file's text, byte for byte as the system writes it.
std::string FormatPolicyFile(const std::vector<const ShadowPolicy *> &policies);

// The outcome of reading one policy file's text.
struct PolicyFileReading {
    bool whole = false;  // the closing tag is there
    std::vector<ShadowPolicy> policies;
    size_t skipped = 0;  // "Policy" elements that failed the reading rules
};
PolicyFileReading ParsePolicyFileText(std::string_view text);

// Whether the reading rules would take the policy back as written (text
// limits); a policy that would not is never written.
bool PolicyFitsFile(const ShadowPolicy &policy);

// Rebuilds scheduledShadowVolumePolicyList from every volume's file. A file
// that cannot be read whole (damaged, huge, not a regular file, unreadable)
// is reported; its volume keeps the policies read before (or those of its
// ".bak") and its file is not rewritten while it stays so.
void ParsePolicyXMLFiles();

// Rewrites every volume's file from the list, each through a ".tmp" written
// whole, synced and renamed over the old file (kept as ".bak"), so a reader
// finds the old file or the new one, never a part. With lock true it takes
// PolicyListMutex itself. Returns the number of policies not written
// (reported one by one); 0 when every policy is stored.
size_t UpdatePolicyXMLFiles(bool lock);

// An id no policy of the list has, never one handed out before in this
// process: two forms opened in the same second get different ids. Called
// under PolicyListMutex.
uint32_t NewPolicyUniqueID(time_t now);

// The schedule test against the local time now: 1 due to start (running
// false), 2 may go on (running true), 0 not.
int PolicyTimeCheck(const ShadowPolicy &policy, const std::tm &now, bool running);
// The same for the policy of the list with that id (0 when there is none).
int ShadowVolumePolicyTimeCheck(uint32_t uniqueID, bool lock, bool running, time_t now);

// Which files a run selects, from the policy's age and size rules.
struct PolicyCriteria {
    bool modified = false, accessed = false, changed = false;
    bool newer = false;  // times at or after base; else before it
    int64_t base = 0;
    enum class Size { kUnused, kAtMost, kLarger } size = Size::kUnused;
    uint64_t sizeBound = 0;  // bytes
};
PolicyCriteria MakePolicyCriteria(const ShadowPolicy &policy, int64_t now);
bool PolicySelects(const PolicyCriteria &criteria, uint64_t size, int64_t modified,
                   int64_t accessed, int64_t changed);

}  // namespace zlk::shadow
