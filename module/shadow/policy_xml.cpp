// The policy file's text: entity coding, the layout the system writes and the
// reading rules that take it back.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "shadow_policy.h"

namespace {

using zlk::shadow::ShadowPolicy;

struct Entity {
    char character;
    std::string_view text;
};
constexpr Entity kEntities[] = {
    {'"', "&quot;"}, {'&', "&amp;"}, {'\'', "&apos;"}, {'<', "&lt;"}, {'>', "&gt;"}};

std::string Encode(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    for (char c : in) {
        const Entity *found = nullptr;
        for (const Entity &e : kEntities)
            if (e.character == c) found = &e;
        if (found)
            out += found->text;
        else
            out += c;
    }
    return out;
}

std::string Decode(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    for (size_t i = 0; i < in.size();) {
        bool replaced = false;
        if (in[i] == '&')
            for (const Entity &e : kEntities)
                if (in.substr(i, e.text.size()) == e.text) {
                    out += e.character;
                    i += e.text.size();
                    replaced = true;
                    break;
                }
        if (!replaced) out += in[i++];
    }
    return out;
}

int Deliver(const std::string &text, char *out, size_t *capacity) {
    if (text.size() + 1 > *capacity) {
        *capacity = text.size() + 1;
        return 90;
    }
    std::memcpy(out, text.data(), text.size());
    out[text.size()] = '\0';
    *capacity = text.size();
    return 0;
}

enum class Kind { kHex32, kHex64, kDecimal, kText };

struct Field {
    const char *tag;
    Kind kind;
    bool required;
    size_t limit;  // text fields: longest value read back
    uint32_t ShadowPolicy::*hex32 = nullptr;
    uint64_t ShadowPolicy::*hex64 = nullptr;
    int64_t ShadowPolicy::*decimal = nullptr;
    std::string ShadowPolicy::*text = nullptr;
};

constexpr Field Hex32(const char *tag, bool required, uint32_t ShadowPolicy::*m) {
    return {tag, Kind::kHex32, required, 0, m, nullptr, nullptr, nullptr};
}
constexpr Field Hex64(const char *tag, uint64_t ShadowPolicy::*m) {
    return {tag, Kind::kHex64, false, 0, nullptr, m, nullptr, nullptr};
}
constexpr Field Number(const char *tag, bool required, int64_t ShadowPolicy::*m) {
    return {tag, Kind::kDecimal, required, 0, nullptr, nullptr, m, nullptr};
}
constexpr Field Text(const char *tag, bool required, size_t limit, std::string ShadowPolicy::*m) {
    return {tag, Kind::kText, required, limit, nullptr, nullptr, nullptr, m};
}

using zlk::shadow::kLongestPolicyText;
using zlk::shadow::kLongestSubdirPath;

// The fields in the order of the file.
const Field kFields[] = {
    Hex32("uniqueID", true, &ShadowPolicy::uniqueID),
    Text("name", true, kLongestPolicyText, &ShadowPolicy::name),
    Number("frequency", true, &ShadowPolicy::frequency),
    Number("start_month", true, &ShadowPolicy::startMonth),
    Number("start_date", true, &ShadowPolicy::startDate),
    Number("start_weekday", true, &ShadowPolicy::startWeekday),
    Number("start_hour", true, &ShadowPolicy::startHour),
    Number("start_minutes", true, &ShadowPolicy::startMinutes),
    Number("end_hour", true, &ShadowPolicy::endHour),
    Number("end_minutes", true, &ShadowPolicy::endMinutes),
    Number("last_year", true, &ShadowPolicy::lastYear),
    Number("last_month", true, &ShadowPolicy::lastMonth),
    Number("last_day", true, &ShadowPolicy::lastDay),
    Number("last_hour", true, &ShadowPolicy::lastHour),
    Number("last_minutes", true, &ShadowPolicy::lastMinutes),
    Number("last_weekday", true, &ShadowPolicy::lastWeekday),
    Number("inactive_flag", true, &ShadowPolicy::inactiveFlag),
    Number("processing_flag", false, &ShadowPolicy::processingFlag),
    Number("direction", true, &ShadowPolicy::direction),
    Text("search_string", true, kLongestPolicyText, &ShadowPolicy::searchString),
    Text("volume", true, kLongestPolicyText, &ShadowPolicy::volume),
    Hex32("modified_filter", true, &ShadowPolicy::modifiedFilter),
    Hex32("accessed_filter", true, &ShadowPolicy::accessedFilter),
    Hex32("changed_filter", true, &ShadowPolicy::changedFilter),
    Hex32("size_filter", true, &ShadowPolicy::sizeFilter),
    Hex64("last_files_moved", &ShadowPolicy::lastFilesMoved),
    Hex64("last_MB_moved", &ShadowPolicy::lastMBMoved),
    Hex64("total_files_moved", &ShadowPolicy::totalFilesMoved),
    Hex64("total_MB_moved", &ShadowPolicy::totalMBMoved),
    Number("range_direction", false, &ShadowPolicy::rangeDirection),
    Number("range_days", false, &ShadowPolicy::rangeDays),
    Number("range_weeks", false, &ShadowPolicy::rangeWeeks),
    Number("range_months", false, &ShadowPolicy::rangeMonths),
    Number("range_years", false, &ShadowPolicy::rangeYears),
    Number("size_direction", false, &ShadowPolicy::sizeDirection),
    Number("size_restriction", false, &ShadowPolicy::sizeRestriction),
    Number("subdir_restriction", false, &ShadowPolicy::subdirRestriction),
    Text("subdir_path", false, kLongestSubdirPath, &ShadowPolicy::subdirPath),
    Hex32("Execute_Now_Flag", false, &ShadowPolicy::executeNowFlag),
};

constexpr char kRoot[] = "Shadow_Policy_Data";
constexpr char kPolicy[] = "Policy";

void AppendValue(std::string &out, const Field &f, const ShadowPolicy &p) {
    char number[32];
    switch (f.kind) {
        case Kind::kHex32:
            std::snprintf(number, sizeof number, "%08" PRIX32, p.*f.hex32);
            out += number;
            break;
        case Kind::kHex64:
            std::snprintf(number, sizeof number, "%08" PRIX64, p.*f.hex64);
            out += number;
            break;
        case Kind::kDecimal:
            std::snprintf(number, sizeof number, "%" PRId64, p.*f.decimal);
            out += number;
            break;
        case Kind::kText:
            out += Encode(p.*f.text);
            break;
    }
}

std::string_view Trimmed(std::string_view v) {
    while (!v.empty() && std::strchr(" \t\r\n", v.front())) v.remove_prefix(1);
    while (!v.empty() && std::strchr(" \t\r\n", v.back())) v.remove_suffix(1);
    return v;
}

template <typename T>
bool ParseWhole(std::string_view v, T &value, int base) {
    v = Trimmed(v);
    if (v.empty() || v.size() > 24 || v[0] == '+') return false;
    auto [end, error] = std::from_chars(v.data(), v.data() + v.size(), value, base);
    return error == std::errc() && end == v.data() + v.size();
}

bool TakeValue(const Field &f, std::string_view raw, ShadowPolicy &p) {
    switch (f.kind) {
        case Kind::kHex32:
            // An id is what a URL names: 1 to 8 hex digits.
            return ParseWhole(raw, p.*f.hex32, 16) && Trimmed(raw).size() <= 8;
        case Kind::kHex64:
            return ParseWhole(raw, p.*f.hex64, 16);
        case Kind::kDecimal:
            return ParseWhole(raw, p.*f.decimal, 10);
        case Kind::kText: {
            std::string value = Decode(raw);
            if (value.size() > f.limit) return false;
            p.*f.text = std::move(value);
            return true;
        }
    }
    return false;
}

// The content of the first "<tag>...</tag>" in range, or false.
bool FindElement(std::string_view range, std::string_view tag, std::string_view &content) {
    std::string open = "<" + std::string(tag) + ">";
    std::string close = "</" + std::string(tag) + ">";
    size_t start = range.find(open);
    if (start == std::string_view::npos) return false;
    start += open.size();
    size_t end = range.find(close, start);
    if (end == std::string_view::npos) return false;
    content = range.substr(start, end - start);
    return true;
}

bool ReadPolicy(std::string_view element, ShadowPolicy &p) {
    for (const Field &f : kFields) {
        std::string_view raw;
        if (!FindElement(element, f.tag, raw)) {
            if (f.required) return false;
            continue;
        }
        if (!TakeValue(f, raw, p)) return false;
    }
    return true;
}

}  // namespace

namespace zlk::shadow {

std::string FormatPolicyFile(const std::vector<const ShadowPolicy *> &policies) {
    std::string out = std::string("<") + kRoot + ">\n";
    for (const ShadowPolicy *p : policies) {
        out += std::string("    <") + kPolicy + ">\n";
        for (const Field &f : kFields) {
            out += "        <";
            out += f.tag;
            out += '>';
            AppendValue(out, f, *p);
            out += "</";
            out += f.tag;
            out += ">\n";
        }
        out += std::string("    </") + kPolicy + ">\n";
    }
    out += std::string("</") + kRoot + ">\n";
    return out;
}

bool PolicyFitsFile(const ShadowPolicy &p) {
    for (const Field &f : kFields)
        if (f.kind == Kind::kText && (p.*f.text).size() > f.limit) return false;
    return true;
}

PolicyFileReading ParsePolicyFileText(std::string_view text) {
    PolicyFileReading reading;
    const std::string open = std::string("<") + kRoot + ">";
    const std::string close = std::string("</") + kRoot + ">";
    size_t start = text.find(open);
    size_t end = text.rfind(close);
    // A file without its closing tag is cut short: none of it is trusted.
    if (start == std::string_view::npos || end == std::string_view::npos || end < start)
        return reading;
    reading.whole = true;
    std::string_view body = text.substr(start + open.size(), end - start - open.size());
    const std::string policyOpen = std::string("<") + kPolicy + ">";
    const std::string policyClose = std::string("</") + kPolicy + ">";
    size_t at = 0;
    while ((at = body.find(policyOpen, at)) != std::string_view::npos) {
        size_t contentStart = at + policyOpen.size();
        size_t contentEnd = body.find(policyClose, contentStart);
        if (contentEnd == std::string_view::npos) {
            ++reading.skipped;
            break;
        }
        ShadowPolicy p;
        if (ReadPolicy(body.substr(contentStart, contentEnd - contentStart), p))
            reading.policies.push_back(std::move(p));
        else
            ++reading.skipped;
        at = contentEnd + policyClose.size();
    }
    return reading;
}

}  // namespace zlk::shadow

extern "C" int EncodeXMLReservedCharacters(const char *in, size_t length, char *out,
                                           size_t *capacity) {
    if ((!in && length) || !out || !capacity) return EINVAL;
    try {
        return Deliver(Encode(std::string_view(in ? in : "", length)), out, capacity);
    } catch (...) {
        return ENOMEM;
    }
}

extern "C" int DecodeXMLReservedCharacters(const char *in, size_t length, char *out,
                                           size_t *capacity) {
    if ((!in && length) || !out || !capacity) return EINVAL;
    try {
        return Deliver(Decode(std::string_view(in ? in : "", length)), out, capacity);
    } catch (...) {
        return ENOMEM;
    }
}

extern "C" int AddXMLDataToFile(int descriptor, const char *text, size_t length, int encode) {
    if (!text && length) return EINVAL;
    try {
        std::string encoded;
        std::string_view data(text ? text : "", length);
        if (encode) {
            encoded = Encode(data);
            data = encoded;
        }
        while (!data.empty()) {
            ssize_t n = write(descriptor, data.data(), data.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return 128;
            data.remove_prefix(static_cast<size_t>(n));
        }
        return 0;
    } catch (...) {
        return ENOMEM;
    }
}

extern "C" int GetXMLDataFromFile(int descriptor, size_t *length, char **text) {
    if (!length || !text) return -1;
    struct stat st;
    if (fstat(descriptor, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 ||
        static_cast<uint64_t>(st.st_size) > zlk::shadow::kPolicyFileLimit)
        return -1;
    size_t size = static_cast<size_t>(st.st_size);
    char *buffer = static_cast<char *>(std::malloc(size + 1));
    if (!buffer) return -1;
    size_t have = 0;
    while (have < size) {
        ssize_t n = pread(descriptor, buffer + have, size - have, static_cast<off_t>(have));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        have += static_cast<size_t>(n);
    }
    // A file that changed size while read is not the file that was measured.
    if (have != size) {
        std::free(buffer);
        return -1;
    }
    buffer[size] = '\0';
    *length = size;
    *text = buffer;
    return 0;
}
