// Numbers as people read them: thousands grouped, sizes in binary units.
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "page_helpers.h"

namespace {

// Inserts "," into every run of digits, counting groups from the run's right
// end, in place (out must have room).
void GroupDigits(char *text) {
    std::string grouped;
    const size_t length = std::strlen(text);
    grouped.reserve(length + length / 3);
    int run = 0;
    for (size_t i = length; i-- > 0;) {
        const char c = text[i];
        if (std::isdigit(static_cast<unsigned char>(c))) {
            if (run == 3) {
                grouped.push_back(',');
                run = 0;
            }
            ++run;
        } else {
            run = 0;
        }
        grouped.push_back(c);
    }
    for (size_t i = 0; i < grouped.size(); ++i) text[i] = grouped[grouped.size() - 1 - i];
    text[grouped.size()] = '\0';
}

}  // namespace

extern "C" {

char *CreateStringWithCommas(uint32_t value, char *out, const char *format) {
    // Callers pass "%d" for signed values and "%u" for unsigned ones.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    std::sprintf(out, format ? format : "%u", value);
#pragma GCC diagnostic pop
    GroupDigits(out);
    return out;
}

char *CreateLargeNumberStringWithCommas(uint32_t low, uint32_t high, char *out,
                                        const char *format) {
    const uint64_t value = (static_cast<uint64_t>(high) << 32) | low;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    std::sprintf(out, format ? format : "%" PRIu64, value);
#pragma GCC diagnostic pop
    GroupDigits(out);
    return out;
}

char *calculateSize(uint64_t bytes, char *out) {
    static const char *const kUnits[] = {"EB", "PB", "TB", "GB", "MB", "KB", ""};
    if (bytes < 1024) {
        std::sprintf(out, "%d", static_cast<int>(bytes));
        return out;
    }
    int unit = 0;
    uint64_t divisor = uint64_t{1} << 60;
    while (divisor > bytes) {
        divisor >>= 10;
        ++unit;
    }
    if (bytes % divisor == 0)
        std::sprintf(out, "%llu %s", static_cast<unsigned long long>(bytes / divisor),
                     kUnits[unit]);
    else
        std::sprintf(out, "%.1f %s", static_cast<double>(bytes) / static_cast<double>(divisor),
                     kUnits[unit]);
    return out;
}

int AsciiToInt(const char *text) {
    if (!text) return 0;
    bool negative = false;
    if (*text == '-') {
        negative = true;
        ++text;
    }
    long long value = 0;
    for (; std::isdigit(static_cast<unsigned char>(*text)); ++text) {
        value = value * 10 + (*text - '0');
        if (value > 0x7fffffffLL) value = 0x80000000LL;  // saturate instead of overflowing
    }
    if (negative) value = -value;
    if (value > 0x7fffffffLL) value = 0x7fffffffLL;
    return static_cast<int>(value);
}

size_t my_strftime(char *buffer, size_t size, const char *format, const struct tm *time) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    return std::strftime(buffer, size, format, time);
#pragma GCC diagnostic pop
}

}  // extern "C"
