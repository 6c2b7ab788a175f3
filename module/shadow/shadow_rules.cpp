// Commands and the policy form's values.
#include "shadow_rules.h"

#include <strings.h>

#include <charconv>
#include <climits>
#include <cstring>
#include <vector>

#include "pagekit/escaping.h"

extern "C" int GetStringFromPostDataBuffer(const char *body, size_t bodyLength, const char *name,
                                           size_t maximum, char *out, size_t outSize) {
    if (!body || !name || !out || outSize == 0) return 22;
    const std::string_view text(body, bodyLength);
    const std::string key = std::string(name) + "=";
    size_t at = 0;
    for (;;) {
        if (text.compare(at, key.size(), key) == 0) break;
        at = text.find('&', at);
        if (at == std::string_view::npos) return 61;
        ++at;
    }
    const size_t start = at + key.size();
    const size_t end = std::min(text.find('&', start), text.size());
    std::string value;
    if (!zlk::DecodeFormValue(text.substr(start, end - start), true, value)) return 22;
    for (const char c : value)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return 22;
    if (value.size() > maximum || value.size() >= outSize) return 7;
    std::memcpy(out, value.data(), value.size());
    out[value.size()] = 0;
    return 0;
}

namespace zlk::shadow {

const char *const dayTable[8] = {"Sunday",   "Monday", "Tuesday",  "Wednesday",
                                 "Thursday", "Friday", "Saturday", "*"};
const char *const monthTable[13] = {"*",       "January",  "February", "March",  "April",
                                    "May",     "June",     "July",     "August", "September",
                                    "October", "November", "December"};
const char *const kFrequencyLabels[5] = {"One Time", "Hourly", "Daily", "Weekly", "Monthly"};

namespace {

bool HexId(std::string_view text, uint32_t &id) {
    if (text.empty() || text.size() > 8) return false;
    uint32_t value = 0;
    for (const char c : text) {
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else
            return false;
        value = value * 16 + static_cast<uint32_t>(digit);
    }
    id = value;
    return true;
}

// A form field; "" when absent. false (with error set) when it is unacceptable.
struct Reader {
    std::string_view body;
    std::string &error;
    bool Get(const char *name, size_t maximum, std::string &value, bool &present) {
        std::vector<char> out(maximum + 2);
        const int rc = GetStringFromPostDataBuffer(body.data(), body.size(), name, maximum,
                                                   out.data(), out.size());
        present = rc == 0;
        value = present ? out.data() : "";
        if (rc == 7) error = std::string("The value of ") + name + " is too long.";
        if (rc == 22) error = std::string("The value of ") + name + " holds a control character.";
        return rc == 0 || rc == 61;
    }
    // A decimal in [low, high] into target when present.
    bool Number(const char *name, int64_t low, int64_t high, int64_t &target) {
        std::string value;
        bool present = false;
        if (!Get(name, 24, value, present)) return false;
        if (!present) return true;
        int64_t n = 0;
        auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n, 10);
        if (value.empty() || ec != std::errc() || end != value.data() + value.size() || n < low ||
            n > high) {
            error = std::string("The value of ") + name + " is not a number from " +
                    std::to_string(low) + " to " + std::to_string(high) + ".";
            return false;
        }
        target = n;
        return true;
    }
    bool Hex(const char *name, uint32_t &target, bool &present) {
        std::string value;
        if (!Get(name, 8, value, present)) return false;
        if (present && !HexId(value, target)) {
            error = std::string("The value of ") + name + " is not 1 to 8 hexadecimal digits.";
            return false;
        }
        return true;
    }
    // The index of the value in table (ignoring case) when present and known.
    bool Choice(const char *name, const char *const *table, size_t count, size_t &index,
                bool &known) {
        std::string value;
        bool present = false;
        known = false;
        if (!Get(name, 64, value, present)) return false;
        for (size_t i = 0; present && i < count; ++i)
            if (strcasecmp(value.c_str(), table[i]) == 0) {
                index = i;
                known = true;
            }
        return true;
    }
};

}  // namespace

ShadowCommand ParseShadowCommand(std::string_view rest) {
    ShadowCommand c;
    if (rest.size() == 10 && rest[0] == '/') {
        uint32_t id = 0;
        if (!HexId(rest.substr(2), id) || id == 0) return c;
        switch (rest[1]) {
            case 'D':
                c.command = Command::Delete;
                break;
            case 'E':
                c.command = Command::Edit;
                break;
            case 'F':
                c.command = Command::Store;
                break;
            case 'X':
                c.command = Command::Stop;
                break;
            default:
                return c;
        }
        c.id = id;
        return c;
    }
    if (rest == "/N") c.command = Command::New;
    if (rest == "/T") c.command = Command::StopAll;
    if (rest == "/A") c.command = Command::Duplicates;
    if (rest == "/SFSAutoload") c.command = Command::PelluxAutoload;
    if (rest == "/SFSLoad") c.command = Command::PelluxLoad;
    if (rest == "/HELP7" || rest == "/HELP8" || rest == "/HELP9") {
        c.command = Command::Help;
        c.helpPage = rest[5] - '0';
    }
    return c;
}

bool CommandChangesState(Command command) {
    switch (command) {
        case Command::Delete:
        case Command::Store:
        case Command::Stop:
        case Command::StopAll:
        case Command::Duplicates:
        case Command::PelluxAutoload:
        case Command::PelluxLoad:
            return true;
        default:
            return false;
    }
}

PolicyForm ParseShadowPostData(std::string_view body, ShadowPolicy &p,
                               std::string_view allVolumesLabel) {
    PolicyForm form;
    Reader r{body, form.error};
    std::string value;
    bool present = false;
    auto fail = [&form]() { return form; };

    if (!r.Get("name", 4096, value, present)) return fail();
    if (present) {
        form.submission = value.find_first_not_of(' ') != std::string::npos;
        p.name = value.size() > 64 ? "none" : value;
    }
    if (!r.Number("shour", 0, 23, p.startHour) || !r.Number("sminutes", 0, 59, p.startMinutes) ||
        !r.Number("ehour", 0, 23, p.endHour) || !r.Number("eminutes", 0, 59, p.endMinutes) ||
        !r.Number("day", 1, 31, p.startDate))
        return fail();
    size_t index = 0;
    bool known = false;
    if (!r.Choice("weekday", dayTable, 7, index, known)) return fail();
    if (known) p.startWeekday = static_cast<int64_t>(index);
    if (!r.Choice("month", monthTable + 1, 12, index, known)) return fail();
    if (known) p.startMonth = static_cast<int64_t>(index) + 1;
    if (!r.Choice("frequency", kFrequencyLabels, 5, index, known)) return fail();
    if (known) p.frequency = static_cast<int64_t>(index);
    if (!r.Get("status", 64, value, present)) return fail();
    if (present) p.inactiveFlag = value == "Active" ? 0 : 1;
    uint32_t hex = 0;
    if (!r.Hex("EXECUTE", hex, present)) return fail();
    p.executeNowFlag = present ? hex : 0;
    if (!r.Get("VOLUME", kLongestPolicyText, value, present)) return fail();
    if (present) p.volume = value == allVolumesLabel ? kAllShadowedVolumes : value;
    if (!r.Hex("OPERATION", hex, present)) return fail();
    if (present) {
        if (hex > 1) {
            form.error = "The value of OPERATION is not 00000000 or 00000001.";
            return fail();
        }
        p.direction = hex;
    }
    if (!r.Number("SCOPE", 0, 2, p.subdirRestriction)) return fail();
    std::string paths;
    for (int i = 1; i <= 8; ++i) {
        const std::string name = "SUBPATH" + std::to_string(i);
        if (!r.Get(name.c_str(), 256, value, present)) return fail();
        if (value.empty()) continue;
        if (value == ".." || value.find("/../") != std::string::npos ||
            value.compare(0, 3, "../") == 0 ||
            (value.size() >= 3 && value.compare(value.size() - 3, 3, "/..") == 0)) {
            form.error = "A subdirectory may not name \"..\".";
            return fail();
        }
        paths += value + "\r\n";
    }
    if (paths.size() > kLongestSubdirPath) {
        form.error = "The subdirectories together are longer than 2047 characters.";
        return fail();
    }
    p.subdirPath = paths;
    if (!r.Get("SEARCHSTRING", 64, value, present)) return fail();
    if (present) p.searchString = value;
    if (!r.Get("rangedir", 64, value, present)) return fail();
    if (present) p.rangeDirection = value == kGreaterThan ? 0 : 1;
    if (!r.Number("rangedays", 0, 14, p.rangeDays) ||
        !r.Number("rangeweeks", 0, 10, p.rangeWeeks) ||
        !r.Number("rangemonths", 0, 24, p.rangeMonths) ||
        !r.Number("rangeyears", 0, 24, p.rangeYears))
        return fail();
    // A ticked time stamp is a used criterion; which side of the range the
    // engine takes from range_direction.
    const uint32_t used = p.rangeDirection == 0 ? 2 : 1;
    bool ticked = false;
    for (const auto &[name, field] : {std::pair{"MODIFIED", &ShadowPolicy::modifiedFilter},
                                      std::pair{"ACCESSED", &ShadowPolicy::accessedFilter},
                                      std::pair{"CREATED", &ShadowPolicy::changedFilter}}) {
        if (!r.Get(name, 64, value, ticked)) return fail();
        p.*field = ticked ? used : kCriterionUnused;
    }
    if (!r.Get("sizedir", 64, value, present)) return fail();
    if (present) p.sizeDirection = value == kGreaterThan ? 0 : 1;
    if (!r.Number("SIZESTRING", 0, INT64_MAX / 1024, p.sizeRestriction)) return fail();
    p.sizeFilter = p.sizeRestriction != 0 || p.sizeDirection != 0 ? 1 : kCriterionUnused;
    if (!r.Hex("UNIQUEID", form.uniqueID, present)) return fail();
    return form;
}

bool ParseDuplicateOptions(std::string_view body, std::string &broadcast, std::string &resolution) {
    broadcast = body.compare(0, 12, "BROADCAST=1&") == 0 ? "1" : "0";
    resolution.clear();
    const size_t at = body.find("RESOLUTION=");
    if (at == std::string_view::npos || (at != 0 && body[at - 1] != '&')) return true;
    std::string_view value = body.substr(at + 11);
    value = value.substr(0, value.find('&'));
    if (value.size() != 1 || value[0] < '0' || value[0] > '4') return false;
    resolution = std::string(value);
    return true;
}

}  // namespace zlk::shadow
