// Reading the kernel's tables under /proc, one line at a time.
#include <cctype>
#include <charconv>
#include <cstring>

#include "sysinfo/sysinfo_parse.h"

namespace zlk::sysinfo {
namespace {

// The words of line after the first `skip` ones, with the line's own spacing.
std::string_view AfterWords(std::string_view line, size_t skip) {
    for (size_t i = 0; i < skip; ++i) {
        const size_t start = line.find_first_not_of(" \t");
        if (start == std::string_view::npos) return {};
        line.remove_prefix(start);
        const size_t end = line.find_first_of(" \t");
        line.remove_prefix(end == std::string_view::npos ? line.size() : end);
    }
    return Trim(line);
}

std::string JoinWords(const std::vector<std::string_view> &words, size_t from, size_t to) {
    std::string out;
    for (size_t i = from; i < to && i < words.size(); ++i) {
        if (!out.empty()) out += ' ';
        out += words[i];
    }
    return out;
}

}  // namespace

std::string_view Trim(std::string_view text) {
    const size_t start = text.find_first_not_of(" \t\r\n");
    if (start == std::string_view::npos) return {};
    const size_t end = text.find_last_not_of(" \t\r\n");
    return text.substr(start, end - start + 1);
}

std::vector<std::string_view> Words(std::string_view line) {
    std::vector<std::string_view> words;
    size_t at = 0;
    while (true) {
        const size_t start = line.find_first_not_of(" \t", at);
        if (start == std::string_view::npos) break;
        const size_t end = line.find_first_of(" \t", start);
        words.push_back(line.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos) break;
        at = end;
    }
    return words;
}

bool ParseProcStat(std::string_view text, ProcStat &stat) {
    const size_t open = text.find('(');
    const size_t close = text.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open)
        return false;
    stat.name = std::string(text.substr(open + 1, close - open - 1));
    const auto words = Words(text.substr(close + 1));
    // state ppid pgrp session tty tpgid flags minflt cminflt majflt cmajflt utime stime
    if (words.size() < 13 || words[0].size() != 1) return false;
    stat.state = words[0][0];
    return WholeNumber(words[11], stat.userTime) && WholeNumber(words[12], stat.systemTime);
}

bool ParseProcStatm(std::string_view text, uint64_t (&pages)[7]) {
    const auto words = Words(Trim(text));
    if (words.size() < 7) return false;
    for (int i = 0; i < 7; ++i)
        if (!WholeNumber(words[i], pages[i])) return false;
    return true;
}

std::string CommandLineText(std::string_view cmdline) {
    while (!cmdline.empty() && cmdline.back() == '\0') cmdline.remove_suffix(1);
    std::string out(cmdline);
    for (char &c : out)
        if (c == '\0') c = ' ';
    return out;
}

InterruptTable ParseInterrupts(std::string_view text) {
    InterruptTable table;
    bool first = true;
    ForEachLine(text, [&](std::string_view line) {
        if (first) {
            first = false;
            for (const auto w : Words(line))
                if (w.substr(0, 3) == "CPU") ++table.processors;
            return;
        }
        const auto words = Words(line);
        if (words.empty() || words[0].back() != ':') return;
        InterruptRow row;
        row.label = std::string(words[0].substr(0, words[0].size() - 1));
        size_t at = 1;
        for (; at < words.size() && static_cast<int>(row.counts.size()) < table.processors; ++at) {
            uint64_t count = 0;
            if (!WholeNumber(words[at], count)) break;
            row.counts.push_back(count);
        }
        const bool numbered =
            !row.label.empty() && std::isdigit(static_cast<unsigned char>(row.label[0]));
        if (numbered && at < words.size()) {
            // The chip, then (on current kernels) the hardware line and its trigger
            // ("5-edge"), then the device names, which may hold blanks and colons.
            size_t methodEnd = at + 1;
            if (methodEnd < words.size() &&
                (words[methodEnd].find("-edge") != std::string_view::npos ||
                 words[methodEnd].find("-level") != std::string_view::npos ||
                 words[methodEnd].find("-fasteoi") != std::string_view::npos))
                ++methodEnd;
            row.method = JoinWords(words, at, methodEnd);
            row.device = std::string(AfterWords(line, methodEnd));
        } else {
            row.device = std::string(AfterWords(line, at));
        }
        table.rows.push_back(std::move(row));
    });
    return table;
}

std::vector<ResourceRow> ParseResources(std::string_view text) {
    std::vector<ResourceRow> rows;
    ForEachLine(text, [&](std::string_view line) {
        const size_t indent = line.find_first_not_of(' ');
        const size_t separator = line.find(" : ");
        if (indent == std::string_view::npos || separator == std::string_view::npos ||
            separator < indent)
            return;
        ResourceRow row;
        row.depth = static_cast<int>(indent / 2);
        row.range = std::string(Trim(line.substr(indent, separator - indent)));
        row.description = std::string(Trim(line.substr(separator + 3)));
        rows.push_back(std::move(row));
    });
    return rows;
}

std::vector<ModuleRow> ParseModules(std::string_view text) {
    std::vector<ModuleRow> rows;
    ForEachLine(text, [&](std::string_view line) {
        const auto words = Words(line);
        ModuleRow row;
        if (words.size() < 5 || !WholeNumber(words[1], row.size)) return;
        row.name = std::string(words[0]);
        row.useCount = std::string(words[2]);
        std::string_view users = words[3];
        if (users == "-") users = {};
        if (!users.empty() && users.back() == ',') users.remove_suffix(1);
        row.users = std::string(users);
        row.state = std::string(words[4]);
        rows.push_back(std::move(row));
    });
    return rows;
}

std::vector<PartitionRow> ParsePartitions(std::string_view text) {
    std::vector<PartitionRow> rows;
    ForEachLine(text, [&](std::string_view line) {
        const auto words = Words(line);
        PartitionRow row;
        if (words.size() != 4 || !WholeNumber(words[0], row.major) ||
            !WholeNumber(words[1], row.minor) || !WholeNumber(words[2], row.blocks))
            return;
        row.name = std::string(words[3]);
        rows.push_back(std::move(row));
    });
    return rows;
}

std::vector<Processor> ParseCpuinfo(std::string_view text) {
    std::vector<Processor> processors;
    bool inBlock = false;
    ForEachLine(text, [&](std::string_view line) {
        if (Trim(line).empty()) {
            inBlock = false;
            return;
        }
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos) return;
        const std::string_view label = Trim(line.substr(0, colon));
        const std::string_view value = Trim(line.substr(colon + 1));
        if (label == "processor") {
            Processor p;
            if (!WholeNumber(value, p.number)) return;
            processors.push_back(std::move(p));
            inBlock = true;
            return;
        }
        if (inBlock) processors.back().fields.emplace_back(label, value);
    });
    return processors;
}

std::vector<PciDevice> ParseProcPci(std::string_view text) {
    std::vector<PciDevice> devices;
    bool wantType = false;
    ForEachLine(text, [&](std::string_view line) {
        const std::string_view t = Trim(line);
        if (t.empty()) return;
        if (t.substr(0, 4) == "Bus ") {
            // "Bus  0, device   0, function  0:"
            PciDevice d;
            unsigned *const fields[] = {&d.bus, &d.device, &d.function};
            size_t at = 0;
            for (unsigned *field : fields) {
                const size_t digit = t.find_first_of("0123456789", at);
                if (digit == std::string_view::npos) return;
                const size_t end = t.find_first_not_of("0123456789", digit);
                if (!WholeNumber(t.substr(digit, end - digit), *field)) return;
                at = end;
            }
            devices.push_back(std::move(d));
            wantType = true;
            return;
        }
        if (devices.empty()) return;
        PciDevice &d = devices.back();
        if (wantType) {
            const size_t colon = t.find(':');
            d.type = std::string(Trim(t.substr(0, colon)));
            if (colon != std::string_view::npos) d.name = std::string(Trim(t.substr(colon + 1)));
            wantType = false;
        } else {
            d.resources.emplace_back(t);
        }
    });
    return devices;
}

std::string DecodeOctalEscapes(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size()) {
            const std::string_view digits = text.substr(i + 1, 3);
            if (digits.size() == 3 &&
                digits.find_first_not_of("01234567") == std::string_view::npos &&
                digits[0] <= '3') {
                out += static_cast<char>((digits[0] - '0') * 64 + (digits[1] - '0') * 8 +
                                         (digits[2] - '0'));
                i += 3;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

std::vector<SwapArea> ParseSwaps(std::string_view text) {
    std::vector<SwapArea> areas;
    bool header = true;
    ForEachLine(text, [&](std::string_view line) {
        if (header) {
            header = false;
            return;
        }
        // The name is escaped by the kernel, so it holds no blank or tab.
        const auto words = Words(line);
        SwapArea a;
        if (words.size() != 5 || !WholeNumber(words[2], a.sizeKiB) ||
            !WholeNumber(words[3], a.usedKiB) || !WholeNumber(words[4], a.priority))
            return;
        a.name = DecodeOctalEscapes(words[0]);
        a.type = std::string(words[1]);
        areas.push_back(std::move(a));
    });
    return areas;
}

}  // namespace zlk::sysinfo
