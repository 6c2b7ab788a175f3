// Lines of cron.d files and the values of the scheduled-task form.
#include "cron/cron_rules.h"

#include <cctype>
#include <charconv>

namespace zlk::cron {
namespace {

std::vector<std::string_view> Words(std::string_view line, size_t most, std::string_view &rest) {
    std::vector<std::string_view> words;
    while (words.size() < most) {
        const size_t start = line.find_first_not_of(" \t");
        if (start == std::string_view::npos) {
            line = {};
            break;
        }
        line.remove_prefix(start);
        const size_t end = line.find_first_of(" \t");
        words.push_back(line.substr(0, end));
        line.remove_prefix(end == std::string_view::npos ? line.size() : end);
    }
    const size_t start = line.find_first_not_of(" \t");
    rest = start == std::string_view::npos ? std::string_view() : line.substr(start);
    while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t' || rest.back() == '\r'))
        rest.remove_suffix(1);
    return words;
}

bool Number(std::string_view text, int low, int high, int &value) {
    if (text.empty() || text.size() > 2) return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size() && value >= low && value <= high;
}

// A time field the page can show and write back: "*" or one number in range.
bool SimpleField(std::string_view text, int low, int high, int any, int &value) {
    if (text == "*") {
        value = any;
        return true;
    }
    return Number(text, low, high, value);
}

int IndexOf(const std::vector<std::string> &names, std::string_view value) {
    for (size_t i = 0; i < names.size(); ++i)
        if (names[i] == value) return static_cast<int>(i);
    return -1;
}

bool HasLineBreak(std::string_view text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

void AppendField(std::string &out, int value, int any) {
    if (value == any) {
        out += '*';
    } else {
        out += std::to_string(value);
    }
    out += ' ';
}

}  // namespace

bool IsEntryLine(std::string_view line) {
    return !line.empty() && (line[0] == '*' || std::isdigit(static_cast<unsigned char>(line[0])));
}

bool ParseEntryLine(std::string_view line, CronEntry &entry) {
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    std::string_view rest;
    const auto w = Words(line, 6, rest);
    if (w.size() < 6 || rest.empty()) return false;
    entry = CronEntry();
    entry.line = std::string(line);
    entry.owner = std::string(w[5]);
    entry.command = std::string(rest);
    entry.timeText = std::string(w[0]);
    for (int i = 1; i < 5; ++i) (entry.timeText += ' ') += w[i];
    CronTime &t = entry.time;
    const bool simple =
        SimpleField(w[0], 0, 59, -1, t.minute) && SimpleField(w[1], 0, 23, -1, t.hour) &&
        SimpleField(w[2], 1, 31, -1, t.dayOfMonth) && SimpleField(w[3], 1, 12, 0, t.month) &&
        SimpleField(w[4], 0, 6, 7, t.dayOfWeek);
    entry.readOnly = !simple || entry.command.size() > kMaxFieldLength;
    return true;
}

std::vector<CronEntry> EntriesOfText(std::string_view text) {
    std::vector<CronEntry> entries;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        CronEntry entry;
        if (IsEntryLine(line) && ParseEntryLine(line, entry)) entries.push_back(std::move(entry));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return entries;
}

std::string BuildCronEntry(const CronTime &time, std::string_view owner, std::string_view command) {
    std::string out;
    AppendField(out, time.minute, -1);
    AppendField(out, time.hour, -1);
    AppendField(out, time.dayOfMonth, -1);
    AppendField(out, time.month, 0);
    AppendField(out, time.dayOfWeek, 7);
    out += owner;
    out += ' ';
    out += command;
    out += '\n';
    return out;
}

bool IsValidJobName(std::string_view name) {
    if (name.empty() || name.size() > kMaxFieldLength) return false;
    for (const char c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-') return false;
    return true;
}

bool IsValidOwner(std::string_view owner) {
    if (owner.empty() || owner.size() > 32 || owner[0] == '-') return false;
    for (const char c : owner)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-' && c != '.')
            return false;
    return true;
}

std::string CheckForm(const FormValues &form, const std::vector<std::string> &monthNames,
                      const std::vector<std::string> &dayNames, CronTime &time) {
    if (form.name.empty()) return "A description is required.";
    if (!IsValidJobName(form.name))
        return "The description may hold only letters, digits, \"_\" and \"-\" (at most 66).";
    if (form.command.empty()) return "A command is required.";
    if (form.command.size() > kMaxFieldLength) return "The command is longer than 66 characters.";
    if (HasLineBreak(form.command)) return "The command may not hold a line break.";
    if (form.command.find_first_not_of(" \t") == std::string::npos) return "A command is required.";
    CronTime t;
    if (!SimpleField(form.hour, 0, 23, -1, t.hour)) return "The hour is not valid.";
    if (!SimpleField(form.minutes, 0, 59, -1, t.minute)) return "The minute is not valid.";
    if (!SimpleField(form.day, 1, 31, -1, t.dayOfMonth)) return "The day is not valid.";
    t.month = IndexOf(monthNames, form.month);
    if (t.month < 0) return "The month is not valid.";
    t.dayOfWeek = IndexOf(dayNames, form.weekday);
    if (t.dayOfWeek < 0) return "The day of the week is not valid.";
    time = t;
    return {};
}

bool RewriteEntry(std::string_view text, size_t index, std::string_view expectedLine,
                  std::string_view newLine, std::string &out) {
    out.clear();
    size_t seen = 0;
    bool done = false;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        const std::string_view withEnd =
            end == std::string_view::npos ? text : text.substr(0, end + 1);
        CronEntry entry;
        if (IsEntryLine(line) && ParseEntryLine(line, entry)) {
            if (seen++ == index) {
                if (line != expectedLine) return false;
                out += newLine;
                done = true;
            } else {
                out += withEnd;
            }
        } else {
            out += withEnd;
        }
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return done;
}

bool IsEmptyModuleFile(std::string_view text) {
    return EntriesOfText(text).empty() && text.find(kModuleComment) != std::string_view::npos;
}

std::string LeafUserName(std::string_view name) {
    if (!name.empty() && name.back() == '.') {
        name.remove_suffix(1);
        const size_t dot = name.rfind('.');
        name = dot == std::string_view::npos ? std::string_view() : name.substr(0, dot);
    }
    if (!name.empty() && name.front() == '.') name.remove_prefix(1);
    return std::string(name.substr(0, name.find('.')));
}

CronTime PresetAfterOneMinute(time_t now) {
    const time_t next = now + 60;
    struct tm local {};
    localtime_r(&next, &local);
    CronTime t;
    t.minute = local.tm_min;
    t.hour = local.tm_hour;
    t.dayOfMonth = local.tm_mday;
    t.month = local.tm_mon + 1;
    t.dayOfWeek = local.tm_wday;
    return t;
}

}  // namespace zlk::cron
