// Reading one batch run of top by the names of its columns.
#include <cctype>
#include <charconv>
#include <cstring>

#include "sysinfo/sysinfo_parse.h"

namespace zlk::sysinfo {
namespace {

// "27.8" -> 27 and 8; "100" -> 100 and 0; "4,5" (a comma locale) too.
bool Percent(std::string_view text, int &whole, int &tenths) {
    const size_t point = text.find_first_of(".,");
    if (!WholeNumber(text.substr(0, point), whole)) return false;
    tenths = 0;
    if (point != std::string_view::npos && point + 1 < text.size()) {
        const char digit = text[point + 1];
        if (!std::isdigit(static_cast<unsigned char>(digit))) return false;
        tenths = digit - '0';
    }
    return true;
}

// Where each named column sits among a line's words.
struct Columns {
    int pid = -1, user = -1, pr = -1, ni = -1, virt = -1, res = -1, shr = -1, s = -1, cpu = -1,
        mem = -1, time = -1, command = -1;
    int count = 0;
};

bool ReadHeader(std::string_view line, Columns &c) {
    const auto words = Words(line);
    bool hasCommand = false, hasPid = false;
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string_view w = words[i];
        const int at = static_cast<int>(i);
        if (w == "PID")
            c.pid = at, hasPid = true;
        else if (w == "USER")
            c.user = at;
        else if (w == "PR")
            c.pr = at;
        else if (w == "NI")
            c.ni = at;
        else if (w == "VIRT")
            c.virt = at;
        else if (w == "RES")
            c.res = at;
        else if (w == "SHR")
            c.shr = at;
        else if (w == "S")
            c.s = at;
        else if (w == "%CPU")
            c.cpu = at;
        else if (w == "%MEM")
            c.mem = at;
        else if (w == "TIME+" || w == "TIME")
            c.time = at;
        else if (w == "COMMAND")
            c.command = at, hasCommand = true;
    }
    c.count = static_cast<int>(words.size());
    return hasPid && hasCommand;
}

// `words` is the caller's, reused from row to row.
bool ReadRow(std::string_view line, const Columns &c, ProcessRow &row,
             std::vector<std::string_view> &words) {
    // The command is the last column and may hold blanks: every column before
    // it is one word, the command is what follows them.
    words.clear();
    std::string_view rest = line;
    const int before = c.command == c.count - 1 ? c.command : c.count;
    for (int i = 0; i < before; ++i) {
        const size_t start = rest.find_first_not_of(" \t");
        if (start == std::string_view::npos) return false;
        rest.remove_prefix(start);
        const size_t end = rest.find_first_of(" \t");
        words.push_back(rest.substr(0, end));
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
    }
    if (c.command == c.count - 1) {
        row.command = std::string(Trim(rest));
    } else {
        const auto more = Words(rest);
        words.insert(words.end(), more.begin(), more.end());
        if (c.command < static_cast<int>(words.size())) row.command = std::string(words[c.command]);
    }
    auto at = [&](int column) -> std::string_view {
        return column >= 0 && column < static_cast<int>(words.size()) ? words[column]
                                                                      : std::string_view();
    };
    if (!WholeNumber(at(c.pid), row.pid)) return false;
    row.owner = std::string(at(c.user));
    row.priorityText = std::string(at(c.pr));
    if (strcasecmp(row.priorityText.c_str(), "rt") == 0) {
        row.priority = -100;
        row.realTime = true;
    } else if (!row.priorityText.empty() && !WholeNumber(at(c.pr), row.priority)) {
        return false;
    }
    if (c.ni >= 0 && !WholeNumber(at(c.ni), row.nice)) return false;
    if (c.virt >= 0 && !ParseTopSize(at(c.virt), row.virtualBytes)) return false;
    if (c.res >= 0 && !ParseTopSize(at(c.res), row.residentBytes)) return false;
    if (c.shr >= 0 && !ParseTopSize(at(c.shr), row.sharedBytes)) return false;
    if (c.s >= 0) row.state = at(c.s).empty() ? '?' : at(c.s)[0];
    int tenths = 0;
    if (c.cpu >= 0 && !Percent(at(c.cpu), row.cpuPercent, tenths)) return false;
    if (c.mem >= 0 && !Percent(at(c.mem), row.memPercent, row.memTenths)) return false;
    if (c.time >= 0 && !ParseTopTime(at(c.time), row)) return false;
    return true;
}

}  // namespace

bool ParseTopSize(std::string_view field, uint64_t &bytes) {
    if (field.empty()) return false;
    int shift = 10;  // KiB unless a suffix says otherwise
    const char last = static_cast<char>(std::tolower(static_cast<unsigned char>(field.back())));
    if (!std::isdigit(static_cast<unsigned char>(last))) {
        const char *const suffixes = "kmgtpe";
        const char *found = std::strchr(suffixes, last);
        if (last == '\0' || found == nullptr) return false;
        shift = 10 * static_cast<int>(found - suffixes + 1);
        field.remove_suffix(1);
    }
    const size_t point = field.find_first_of(".,");
    uint64_t whole = 0;
    if (!WholeNumber(field.substr(0, point), whole)) return false;
    // The fraction in thousandths is enough for top's at most three decimals.
    uint64_t thousandths = 0;
    if (point != std::string_view::npos) {
        const std::string_view fraction = field.substr(point + 1);
        if (fraction.empty() || fraction.size() > 3) return false;
        if (!WholeNumber(fraction, thousandths)) return false;
        for (size_t i = fraction.size(); i < 3; ++i) thousandths *= 10;
    }
    const unsigned __int128 value =
        ((static_cast<unsigned __int128>(whole) * 1000 + thousandths) << shift) / 1000;
    bytes = value > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(value);
    return true;
}

bool ParseTopTime(std::string_view field, ProcessRow &row) {
    uint64_t minutes = 0, number = 0;
    int seconds = 0, hundredths = 0;
    if (field.empty()) return false;
    const size_t colon = field.find(':');
    const size_t comma = field.find(',');
    const char unit = field.back();
    if (colon != std::string_view::npos) {
        if (!WholeNumber(field.substr(0, colon), minutes)) return false;
        std::string_view rest = field.substr(colon + 1);
        const size_t point = rest.find('.');
        if (point != std::string_view::npos) {
            if (!WholeNumber(rest.substr(point + 1), hundredths) || hundredths > 99) return false;
            rest = rest.substr(0, point);
        }
        if (!WholeNumber(rest, seconds) || seconds > 59) return false;
    } else if (comma != std::string_view::npos) {  // hours,minutes
        uint64_t hours = 0, mins = 0;
        if (!WholeNumber(field.substr(0, comma), hours) ||
            !WholeNumber(field.substr(comma + 1), mins) || mins > 59)
            return false;
        minutes = hours * 60 + mins;
    } else if (unit == 'h' || unit == 'd' || unit == 'w') {
        if (!WholeNumber(field.substr(0, field.size() - 1), number)) return false;
        minutes = number * (unit == 'h' ? 60 : unit == 'd' ? 60 * 24 : 60 * 24 * 7);
    } else {
        return false;
    }
    row.minutes = minutes;
    row.seconds = seconds;
    row.hundredths = hundredths;
    row.runTime =
        (minutes * 60 + static_cast<uint64_t>(seconds)) * 100 + static_cast<uint64_t>(hundredths);
    return true;
}

std::vector<ProcessRow> ParseTopOutput(std::string_view text) {
    std::vector<ProcessRow> rows;
    Columns columns;
    std::vector<std::string_view> words;
    bool inTable = false;
    ForEachLine(text, [&](std::string_view line) {
        if (!inTable) {
            inTable = ReadHeader(line, columns);
            return;
        }
        ProcessRow row;
        if (Trim(line).empty() || !ReadRow(line, columns, row, words)) return;
        if (row.pid <= 0 || row.realTime) return;  // the idle task; real-time rows
        rows.push_back(std::move(row));
    });
    return rows;
}

}  // namespace zlk::sysinfo
