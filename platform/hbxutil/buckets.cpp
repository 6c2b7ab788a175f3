// Inventory age and size buckets, their option masks and the multi-key filter.
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdint>

#include "hbxutil.h"

namespace {

constexpr int64_t kDay = 24 * 60 * 60;

bool IsLeap(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysInMonth(int year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 1 && IsLeap(year) ? 29 : kDays[month];
}

// The same local time of day, months earlier; a day the earlier month lacks
// becomes its last day. mktime settles daylight saving on its own.
int64_t MonthsBefore(time_t now, int months) {
    struct tm t;
    if (localtime_r(&now, &t) == nullptr) return static_cast<int64_t>(now) - months * 30 * kDay;
    const int total = (t.tm_year + 1900) * 12 + t.tm_mon - months;
    if (total < 0) return static_cast<int64_t>(now) - months * 30 * kDay;
    const int year = total / 12, month = total % 12;
    t.tm_year = year - 1900;
    t.tm_mon = month;
    if (t.tm_mday > DaysInMonth(year, month)) t.tm_mday = DaysInMonth(year, month);
    t.tm_isdst = -1;
    const time_t then = mktime(&t);
    return then == static_cast<time_t>(-1) ? static_cast<int64_t>(now) - months * 30 * kDay
                                           : static_cast<int64_t>(then);
}

int32_t ClampToInt32(int64_t value) {
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(value);
}

// A size above 2^48 bytes is taken for a bogus status and counted as 0, as
// the inventory's tallies do.
constexpr uint64_t kLargestTrustedSize = uint64_t{1} << 48;

bool Selected(uint32_t mask, int bucket) {
    return (mask >> bucket) & 1u;
}

}  // namespace

extern "C" {

const uint32_t INDEX_TO_RANGE_OPT[HBX_AGE_BUCKETS] = {
    1u << 0, 1u << 1, 1u << 2, 1u << 3, 1u << 4, 1u << 5, 1u << 6, 1u << 7, 1u << 8, 1u << 9,
};

const uint32_t INDEX_TO_SIZE_OPT[HBX_SIZE_BUCKETS] = {
    1u << 0, 1u << 1, 1u << 2, 1u << 3, 1u << 4,  1u << 5,
    1u << 6, 1u << 7, 1u << 8, 1u << 9, 1u << 10,
};

int HbxAgeBoundaries(time_t now, int64_t *boundaries) {
    if (boundaries == nullptr) return EINVAL;
    const int64_t t = now;
    const int64_t computed[HBX_AGE_BUCKETS] = {
        t - kDay,
        t - 7 * kDay,
        t - 14 * kDay,
        MonthsBefore(now, 1),
        MonthsBefore(now, 2),
        MonthsBefore(now, 4),
        MonthsBefore(now, 6),
        MonthsBefore(now, 12),
        MonthsBefore(now, 24),
        INT64_MIN,
    };
    for (int i = 0; i < HBX_AGE_BUCKETS; ++i) boundaries[i] = computed[i];
    return 0;
}

int InitializeInventroyAccessData(time_t now, HbxAgeBucket *table) {
    if (table == nullptr) return EINVAL;
    int64_t boundaries[HBX_AGE_BUCKETS];
    HbxAgeBoundaries(now, boundaries);
    for (int i = 0; i < HBX_AGE_BUCKETS; ++i) table[i].boundary = ClampToInt32(boundaries[i]);
    return 0;
}

int InitializeInventorySizeData(HbxSizeBucket *table) {
    if (table == nullptr) return EINVAL;
    uint64_t limit = 1024;  // 1 KiB, then each bucket four times the last
    for (int i = 0; i < HBX_SIZE_BUCKETS - 1; ++i, limit *= 4) table[i].bound = limit - 1;
    table[HBX_SIZE_BUCKETS - 1].bound = UINT64_MAX;
    return 0;
}

int HbxAgeBucketIndex(const HbxAgeBucket *table, int64_t time) {
    for (int i = 0; i < HBX_AGE_BUCKETS; ++i)
        if (time >= table[i].boundary) return i;
    return HBX_NO_BUCKET;
}

int HbxSizeBucketIndex(const HbxSizeBucket *table, uint64_t size) {
    for (int i = 0; i < HBX_SIZE_BUCKETS - 1; ++i)
        if (size <= table[i].bound) return i;
    return HBX_NO_BUCKET;
}

int HbxApplyMultiKeyScanFilterToStatus(uint32_t modifiedMask, const HbxAgeBucket *modifiedTable,
                                       uint32_t accessedMask, const HbxAgeBucket *accessedTable,
                                       uint32_t changedMask, const HbxAgeBucket *changedTable,
                                       uint32_t sizeMask, const HbxSizeBucket *sizeTable,
                                       uint32_t ownerId, const struct stat *status) {
    struct AgeCriterion {
        uint32_t mask;
        const HbxAgeBucket *table;
        int64_t time;
    };
    if (status == nullptr) return EINVAL;
    const AgeCriterion ages[] = {
        {modifiedMask, modifiedTable, status->st_mtime},
        {accessedMask, accessedTable, status->st_atime},
        {changedMask, changedTable, status->st_ctime},
    };
    for (const AgeCriterion &age : ages) {
        if (age.mask == HBX_FILTER_OFF) continue;
        if (age.table == nullptr) return EINVAL;
        if (!Selected(age.mask, HbxAgeBucketIndex(age.table, age.time))) return 1;
    }
    if (sizeMask != HBX_FILTER_OFF) {
        if (sizeTable == nullptr) return EINVAL;
        uint64_t size = static_cast<uint64_t>(status->st_size);
        if (size > kLargestTrustedSize) size = 0;
        if (!Selected(sizeMask, HbxSizeBucketIndex(sizeTable, size))) return 1;
    }
    if (ownerId != HBX_FILTER_OFF && status->st_uid != ownerId) return 1;
    return 0;
}

int ApplyMultiKeyScanFilter(uint32_t modifiedMask, const HbxAgeBucket *modifiedTable,
                            uint32_t accessedMask, const HbxAgeBucket *accessedTable,
                            uint32_t changedMask, const HbxAgeBucket *changedTable,
                            uint32_t sizeMask, const HbxSizeBucket *sizeTable, uint32_t ownerId,
                            const char *path) {
    if (path == nullptr) return EINVAL;
    struct stat status;
    if (stat(path, &status) != 0) return errno;
    return HbxApplyMultiKeyScanFilterToStatus(modifiedMask, modifiedTable, accessedMask,
                                              accessedTable, changedMask, changedTable, sizeMask,
                                              sizeTable, ownerId, &status);
}

}  // extern "C"
