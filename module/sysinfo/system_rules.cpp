// Signal requests, SMBIOS names, package lines, swap names and certificate
// fields.
#include "sysinfo/system_rules.h"

#include <strings.h>

#include <cctype>
#include <charconv>

#include "sysinfo/sysinfo_parse.h"

namespace zlk::sysinfo {
namespace {

template <class T>
bool Digits(std::string_view text, T &value) {
    if (text.empty() || text.size() > 19) return false;
    for (const char c : text)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size();
}

bool Printable(std::string_view text) {
    for (const char c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
    return true;
}

constexpr const char *kSmbiosNames[kSmbiosTypes] = {
    "BIOS Information",
    "System Information",
    "Base Board Information",
    "Chassis Information",
    "Processor Information",
    "Memory Controller Information",
    "Memory Module Information",
    "Cache Information",
    "Port Connector Information",
    "System Slots",
    "On Board Devices Information",
    "OEM Strings",
    "System Configuration Options",
    "BIOS Language Information",
    "Group Associations",
    "System Event Log",
    "Physical Memory Array",
    "Memory Device",
    "32-bit Memory Error Information",
    "Memory Array Mapped Address",
    "Memory Device Mapped Address",
    "Built-in Pointing Device",
    "Portable Battery",
    "System Reset",
    "Hardware Security",
    "System Power Controls",
    "Voltage Probe",
    "Cooling Device",
    "Temperature Probe",
    "Electrical Current Probe",
    "Out-of-band Remote Access",
    "Boot Integrity Services Entry Point",
    "System Boot Information",
    "64-bit Memory Error Information",
    "Management Device",
    "Management Device Component",
    "Management Device Threshold Data",
    "Memory Channel",
    "IPMI Device Information",
    "System Power Supply",
};

}  // namespace

bool ParseSignalRequest(std::string_view pidText, std::string_view signalText, int64_t &pid,
                        int &signal) {
    int64_t p = 0;
    int s = 0;
    if (!Digits(pidText, p) || !Digits(signalText, s)) return false;
    if (p <= 0 || p > 0x3fffffff || s < 1 || s > 64) return false;
    pid = p;
    signal = s;
    return true;
}

std::string StateText(char state, bool withTraced) {
    switch (state) {
        case 'S':
            return "Sleep";
        case 'R':
            return "<B>Running</B>";
        case 'Z':
            return "Zombie";
        case 'T':
            if (withTraced) return "Traced";
            break;
        default:
            break;
    }
    return std::string(1, state);
}

const char *SmbiosTypeName(int type) {
    return type >= 0 && type < kSmbiosTypes ? kSmbiosNames[type] : nullptr;
}

bool ParseSmbiosType(std::string_view text, int &type) {
    int t = 0;
    if (text.size() > 2 || !Digits(text, t) || t >= kSmbiosTypes) return false;
    type = t;
    return true;
}

std::vector<SmbiosLine> SmbiosLines(std::string_view output) {
    std::vector<SmbiosLine> lines;
    ForEachLine(output, [&](std::string_view line) {
        int level = 0;
        while (!line.empty() && line[0] == '\t') {
            ++level;
            line.remove_prefix(1);
        }
        if (Trim(line).empty()) return;
        lines.push_back(SmbiosLine{level, std::string(line)});
    });
    return lines;
}

bool ParsePackageLine(std::string_view line, Package &package) {
    std::string *const fields[] = {&package.name, &package.group, &package.version,
                                   &package.release, &package.vendor};
    for (size_t i = 0; i < 5; ++i) {
        const size_t tab = line.find('\t');
        if ((tab == std::string_view::npos) != (i == 4)) return false;
        *fields[i] = std::string(line.substr(0, tab));
        line.remove_prefix(tab == std::string_view::npos ? line.size() : tab + 1);
    }
    return !package.name.empty();
}

bool PackageMatches(const Package &p, std::string_view text) {
    for (const std::string *f : {&p.name, &p.group, &p.version, &p.release, &p.vendor})
        if (f->find(text) != std::string::npos) return true;
    return false;
}

bool IsPackageOperand(std::string_view text) {
    return !text.empty() && text.size() <= 512 && text[0] != '-' && Printable(text);
}

std::vector<std::string> FstabSwapNames(std::string_view fstab) {
    std::vector<std::string> names;
    ForEachLine(fstab, [&](std::string_view line) {
        const auto words = Words(line);
        if (words.size() < 3 || words[0][0] == '#' || words[2] != "swap") return;
        names.push_back(DecodeOctalEscapes(words[0]));
    });
    return names;
}

std::string CheckCertificateRequest(const CertificateRequest &r, int &bits, int &days) {
    int b = 0, d = 0;
    if (!Digits(r.keyLength, b) || b < 2048 || b > 16384)
        return "The key length must be a number from 2048 to 16384.";
    if (!Digits(r.days, d) || d < 1 || d > 36500)
        return "The certificate length must be a number of days from 1 to 36500.";
    if (r.country.empty() || r.state.empty() || r.organization.empty())
        return kCertificateFieldsRequired;
    if (r.country.size() != 2 || !std::isalpha(static_cast<unsigned char>(r.country[0])) ||
        !std::isalpha(static_cast<unsigned char>(r.country[1])))
        return "The country must be two letters.";
    struct Limit {
        const std::string *value;
        size_t most;
    } limits[] = {{&r.state, 128},     {&r.city, 128},  {&r.organization, 64}, {&r.unit, 64},
                  {&r.commonName, 64}, {&r.email, 128}, {&r.keyFile, 1024},    {&r.certFile, 1024}};
    for (const Limit &l : limits)
        if (l.value->size() > l.most || !Printable(*l.value))
            return "A field is too long or holds a control character.";
    if (r.keyFile.empty() || r.keyFile[0] != '/' || r.certFile.empty() || r.certFile[0] != '/')
        return "The key and certificate files must be absolute paths.";
    bits = b;
    days = d;
    return {};
}

}  // namespace zlk::sysinfo
