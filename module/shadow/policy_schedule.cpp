// When a policy is due, and which files its run selects.
#include <climits>
#include <cstdint>
#include <ctime>
#include <mutex>

#include "shadow_policy.h"

namespace zlk::shadow {

namespace {

int DaysInMonth(int year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month == 2 && ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0)) return 29;
    return kDays[(month - 1) % 12];
}

// The window is open all day when start and end are equal: a run goes on as
// long as it likes, and a start is never refused for lack of room.
bool InWindow(int64_t start, int64_t end, int64_t now) {
    if (start < end) return start <= now && now < end;
    if (start == end) return true;
    return now >= start || now < end;
}

int64_t SaturatingSubtract(int64_t a, int64_t count, int64_t unit) {
    int64_t product, result;
    if (__builtin_mul_overflow(count, unit, &product) ||
        __builtin_sub_overflow(a, product, &result))
        return count > 0 ? INT64_MIN : INT64_MAX;
    return result;
}

}  // namespace

int PolicyTimeCheck(const ShadowPolicy &p, const std::tm &now, bool running) {
    if (p.inactiveFlag) return 0;
    // A hand-edited time of day that is no time of day never matches.
    auto hour = [](int64_t h) { return h >= 0 && h <= 23; };
    auto minute = [](int64_t m) { return m >= 0 && m <= 59; };
    if (!hour(p.startHour) || !hour(p.endHour) || !minute(p.startMinutes) || !minute(p.endMinutes))
        return 0;
    const int64_t start = p.startHour * 60 + p.startMinutes;
    const int64_t end = p.endHour * 60 + p.endMinutes;
    const int64_t current = now.tm_hour * 60 + now.tm_min;
    const bool window = InWindow(start, end, current);
    if (running) return window ? 2 : 0;
    if (p.processingFlag) return 0;
    // A start is due only when a running policy would be let go on at once.
    if (!window) return 0;
    const int64_t year = now.tm_year + 1900, month = now.tm_mon + 1, day = now.tm_mday;
    // Whole dates: the 5th of last month is not today.
    const bool ranToday = p.lastYear == year && p.lastMonth == month && p.lastDay == day;
    switch (p.frequency) {
        case kOneTime:
            return p.startMonth == month && p.startDate == day && current >= start;
        case kHourly: {
            const int64_t sinceStart = now.tm_min - p.startMinutes;
            return !(ranToday && p.lastHour == now.tm_hour) && sinceStart >= 0 && sinceStart <= 9;
        }
        case kDaily:
            return !ranToday && current >= start;
        case kWeekly:
            return !ranToday && now.tm_wday == p.startWeekday && current >= start;
        case kMonthly: {
            // A date past the month's end runs on its last day.
            const int64_t last = DaysInMonth(static_cast<int>(year), static_cast<int>(month));
            const int64_t due = p.startDate > last ? last : p.startDate;
            const bool ranThisMonth = p.lastYear == year && p.lastMonth == month;
            return !ranThisMonth && day == due && current >= start;
        }
        default:
            return 0;
    }
}

int ShadowVolumePolicyTimeCheck(uint32_t uniqueID, bool lock, bool running, time_t now) {
    std::tm local{};
    if (!localtime_r(&now, &local)) return 0;
    std::unique_lock<std::mutex> guard(PolicyListMutex, std::defer_lock);
    if (lock) guard.lock();
    for (const ShadowPolicy &p : scheduledShadowVolumePolicyList)
        if (p.uniqueID == uniqueID) return PolicyTimeCheck(p, local, running);
    return 0;
}

PolicyCriteria MakePolicyCriteria(const ShadowPolicy &p, int64_t now) {
    PolicyCriteria c;
    int64_t base = now;
    base = SaturatingSubtract(base, p.rangeDays, 86400);
    base = SaturatingSubtract(base, p.rangeWeeks, 604800);
    base = SaturatingSubtract(base, p.rangeMonths, 2678400);
    base = SaturatingSubtract(base, p.rangeYears, 31536000);
    c.base = base;
    c.newer = p.rangeDirection != 0;
    c.modified = p.modifiedFilter != kCriterionUnused;
    c.accessed = p.accessedFilter != kCriterionUnused;
    c.changed = p.changedFilter != kCriterionUnused;
    const uint64_t kilobytes = p.sizeRestriction > 0 ? static_cast<uint64_t>(p.sizeRestriction) : 0;
    c.sizeBound = kilobytes > UINT64_MAX / 1024 ? UINT64_MAX : kilobytes * 1024;
    if (p.sizeDirection != 0)
        c.size = PolicyCriteria::Size::kAtMost;
    else if (kilobytes != 0)
        c.size = PolicyCriteria::Size::kLarger;
    return c;
}

bool PolicySelects(const PolicyCriteria &c, uint64_t size, int64_t modified, int64_t accessed,
                   int64_t changed) {
    auto age = [&c](bool used, int64_t time) {
        return !used || (c.newer ? time >= c.base : time < c.base);
    };
    if (!age(c.modified, modified) || !age(c.accessed, accessed) || !age(c.changed, changed))
        return false;
    switch (c.size) {
        case PolicyCriteria::Size::kAtMost:
            return size <= c.sizeBound;
        case PolicyCriteria::Size::kLarger:
            return size > c.sizeBound;
        case PolicyCriteria::Size::kUnused:
            break;
    }
    return true;
}

}  // namespace zlk::shadow
