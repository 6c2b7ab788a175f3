// Pure readers of the texts the system pages show: one batch run of top and
// the kernel's tables under /proc. Every reader works by line and by the
// column names the text itself carries, so wider columns, blanks inside
// values and colons inside names are read as they are.
#pragma once

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zlk::sysinfo {

// text is a whole number of T (nothing before or after it).
template <class T>
bool WholeNumber(std::string_view text, T &value) {
    if (text.empty()) return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size();
}

// ---- top -b -n1 ---------------------------------------------------------------

struct ProcessRow {
    int64_t pid = 0;
    std::string owner;
    std::string priorityText;  // as top prints it ("20", "-51", "rt")
    int priority = 0;          // its value; "rt" reads as -100
    bool realTime = false;     // printed as "rt" (or "RT")
    int nice = 0;
    uint64_t virtualBytes = 0, residentBytes = 0, sharedBytes = 0;
    char state = '?';
    int cpuPercent = 0;  // integer part
    int memPercent = 0, memTenths = 0;
    uint64_t minutes = 0;
    int seconds = 0, hundredths = 0;
    uint64_t runTime = 0;  // (minutes * 60 + seconds) * 100 + hundredths
    std::string command;   // the rest of the line, blanks included
};

// Reads the rows below top's column header (the line naming PID and COMMAND).
// Rows whose priority is real-time, whose id is 0 or that do not read are
// left out. Empty when no header line was seen.
std::vector<ProcessRow> ParseTopOutput(std::string_view text);
// One of top's memory fields in bytes: KiB by default, or scaled by a suffix
// k, m, g, t, p or e (either case). False for anything else; saturates.
bool ParseTopSize(std::string_view field, uint64_t &bytes);
// TIME+ in any of top's shapes: "M:SS.hh", "M:SS", "H,MM", "Nh", "Nd", "Nw".
bool ParseTopTime(std::string_view field, ProcessRow &row);

// ---- /proc/<pid> ----------------------------------------------------------------

struct ProcStat {
    std::string name;  // between the first "(" and the last ")"
    char state = '?';
    uint64_t userTime = 0, systemTime = 0;
};
// Reads /proc/<pid>/stat: names may hold blanks and parentheses.
bool ParseProcStat(std::string_view text, ProcStat &stat);
// The seven page counts of /proc/<pid>/statm.
bool ParseProcStatm(std::string_view text, uint64_t (&pages)[7]);
// The NUL-separated arguments of /proc/<pid>/cmdline joined by blanks.
std::string CommandLineText(std::string_view cmdline);

// ---- /proc tables ---------------------------------------------------------------

struct InterruptRow {
    std::string label;             // without its colon
    std::vector<uint64_t> counts;  // one per processor, fewer on summary lines
    std::string method;            // chip and trigger ("IO-APIC 5-edge")
    std::string device;            // device names or the summary's description
};
struct InterruptTable {
    int processors = 0;
    std::vector<InterruptRow> rows;
};
InterruptTable ParseInterrupts(std::string_view text);

// One line of /proc/iomem or /proc/ioports: "range : description".
struct ResourceRow {
    int depth = 0;  // nesting (two blanks a level)
    std::string range, description;
};
std::vector<ResourceRow> ParseResources(std::string_view text);

struct ModuleRow {
    std::string name;
    uint64_t size = 0;
    std::string useCount;
    std::string users;  // empty for "-"; the kernel's trailing comma dropped
    std::string state;  // "Live", "Loading", "Unloading"
};
std::vector<ModuleRow> ParseModules(std::string_view text);

struct PartitionRow {
    unsigned major = 0, minor = 0;
    uint64_t blocks = 0;
    std::string name;
};
std::vector<PartitionRow> ParsePartitions(std::string_view text);

struct Processor {
    int number = 0;
    std::vector<std::pair<std::string, std::string>> fields;  // label, value
};
// Blocks that begin with "processor"; each line split at its first colon.
std::vector<Processor> ParseCpuinfo(std::string_view text);

// The older kernels' /proc/pci.
struct PciDevice {
    unsigned bus = 0, device = 0, function = 0;
    std::string type, name;
    std::vector<std::string> resources;
};
std::vector<PciDevice> ParseProcPci(std::string_view text);

// ---- /proc/swaps ----------------------------------------------------------------

struct SwapArea {
    std::string name;  // escapes decoded
    std::string type;
    uint64_t sizeKiB = 0, usedKiB = 0;
    int priority = 0;
};
// Names carry the kernel's octal escapes ("\040" for a blank).
std::vector<SwapArea> ParseSwaps(std::string_view text);
// Decodes "\ooo" escapes; other text is kept.
std::string DecodeOctalEscapes(std::string_view text);

// ---- shared ---------------------------------------------------------------------

// Splits at blanks and tabs, dropping empty pieces.
std::vector<std::string_view> Words(std::string_view line);
std::string_view Trim(std::string_view text);
// Calls back with each line, without its line end.
template <class F>
void ForEachLine(std::string_view text, F &&f) {
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        f(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
}

}  // namespace zlk::sysinfo
