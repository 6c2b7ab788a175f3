// The family's clock: the monotonic clock, and the test-only time scale that
// divides every duration of the family.
#include <atomic>
#include <cstdlib>
#include <ctime>

#include "health_internal.h"
#include "lantern/lantern.h"

namespace zlk::health {

int64_t HealthTimeScale() {
    static std::atomic<int64_t> scale{0};
    int64_t value = scale.load(std::memory_order_relaxed);
    if (value) return value;
    value = 1;
    char line[512], text[32];
    int length = sizeof text;
    if (lanternReadConfigureValue(line, "HealthTimeScale", text, &length, nullptr) == 0) {
        char *end = nullptr;
        const long parsed = std::strtol(text, &end, 10);
        if (end != text && *end == '\0' && parsed >= 1 && parsed <= 1000) value = parsed;
    }
    scale.store(value, std::memory_order_relaxed);
    return value;
}

int64_t MonotonicMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const int64_t ms = static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
    return ms ? ms : 1;
}

}  // namespace zlk::health
