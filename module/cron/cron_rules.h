// The rules of the scheduled-task page that need no file or request: reading
// and writing the lines of a cron.d file, and checking what the form sends.
#pragma once

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace zlk::cron {

// Written before every entry the console appends; files that carry it and
// have no entry left are the console's to remove.
inline constexpr char kModuleComment[] = "#Entry placed in this file by Zelkova for Linux";
// Longest name or command the form accepts (a longer one is refused, not cut).
inline constexpr size_t kMaxFieldLength = 66;

// "Any" is -1 for minute, hour and day of month, 0 for month, 7 for day of week.
struct CronTime {
    int minute = -1, hour = -1, dayOfMonth = -1, month = 0, dayOfWeek = 7;
    bool operator==(const CronTime &) const = default;
};

struct CronEntry {
    CronTime time;
    std::string owner;
    std::string command;   // whole, however long
    std::string line;      // the line as the file holds it
    std::string timeText;  // the five time fields as written
    // Time fields the form cannot show (ranges, steps, lists, names, a day of
    // week 7) or a command longer than the form takes: shown, never rewritten.
    bool readOnly = false;
};

// A line cron reads as an entry the page lists: it begins with a digit or "*".
bool IsEntryLine(std::string_view line);
// Reads an entry line: five time fields, the user, the rest as the command.
// False when it has fewer than seven fields.
bool ParseEntryLine(std::string_view line, CronEntry &entry);
// The entry lines of a file's text, in order.
std::vector<CronEntry> EntriesOfText(std::string_view text);
// "30 2 * * * owner command\n".
std::string BuildCronEntry(const CronTime &time, std::string_view owner, std::string_view command);

// A job's name becomes a file name in cron.d: letters, digits, "_" and "-"
// only (what cron itself reads there), 1 to kMaxFieldLength characters.
bool IsValidJobName(std::string_view name);
// A user field cron can take: a login name's characters, no leading "-".
bool IsValidOwner(std::string_view owner);

// What the form posts, already split and decoded.
struct FormValues {
    std::string name, command, hour, minutes, weekday, month, day;
};
// monthNames: "*" then the twelve month names; dayNames: the seven day names
// then "*". The time from the form, or an error text to show.
std::string CheckForm(const FormValues &form, const std::vector<std::string> &monthNames,
                      const std::vector<std::string> &dayNames, CronTime &time);

// The file's text with its index-th entry line replaced by newLine (ending in
// "\n"), or removed when newLine is empty; every other line kept. False when
// that entry is missing or no longer reads expectedLine.
bool RewriteEntry(std::string_view text, size_t index, std::string_view expectedLine,
                  std::string_view newLine, std::string &out);
// True when the text has no entry line but carries the console's comment.
bool IsEmptyModuleFile(std::string_view text);

// A directory login name reduced to its leaf: ".admin.org." gives "admin",
// "cn=x" stays; a name ending in "." loses that and its last component, a
// leading "." goes, and the rest is cut at its first ".".
std::string LeafUserName(std::string_view name);

// The form's preset: one minute after now, local time, carried into the hour,
// day, month and year as the clock does.
CronTime PresetAfterOneMinute(time_t now);

}  // namespace zlk::cron
