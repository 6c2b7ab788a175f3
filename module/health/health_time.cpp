// The family's clock: the monotonic clock, and the test-only time scale that
// divides every duration of the family.
#include <atomic>
#include <cstdlib>
#include <ctime>

#include "health_internal.h"
#include "lantern/lantern.h"

namespace zlk::health {
namespace {

// A whole-number setting within [low, high], read once; fallback otherwise.
int64_t Setting(std::atomic<int64_t> &cache, const char *name, long low, long high,
                int64_t fallback) {
    int64_t value = cache.load(std::memory_order_relaxed);
    if (value) return value;
    value = fallback;
    char line[512], text[32];
    int length = sizeof text;
    if (lanternReadConfigureValue(line, name, text, &length, nullptr) == 0) {
        char *end = nullptr;
        const long parsed = std::strtol(text, &end, 10);
        if (end != text && *end == '\0' && parsed >= low && parsed <= high) value = parsed;
    }
    cache.store(value, std::memory_order_relaxed);
    return value;
}

}  // namespace

int64_t HealthTimeScale() {
    static std::atomic<int64_t> scale{0};
    return Setting(scale, "HealthTimeScale", 1, 1000, 1);
}

int64_t HealthPollTimeoutSeconds() {
    static std::atomic<int64_t> seconds{0};
    return Setting(seconds, "HealthPollTimeout", 1, 300, 10);
}

int64_t HealthCheckPeriodMs() {
    static std::atomic<int64_t> seconds{0};
    const int64_t ms =
        Setting(seconds, "HealthCheckPeriod", 1, 3600, 10) * 1000 / HealthTimeScale();
    return ms > 0 ? ms : 1;
}

int64_t MonotonicMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const int64_t ms = static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
    return ms ? ms : 1;
}

}  // namespace zlk::health
