// Pure rules of the system pages that are not text readers: which signal
// requests are sent, the SMBIOS type names and the shape of dmidecode's
// output, the package list and its search, swap names, certificate fields.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zlk::sysinfo {

// A signal request names one process (a positive id: 0 and negative ids
// address groups or every process) and a signal 1 to 64.
bool ParseSignalRequest(std::string_view pidText, std::string_view signalText, int64_t &pid,
                        int &signal);
// The state word for a process's letter ("Sleep", "<B>Running</B>", ...);
// withTraced false gives "T" as the letter.
std::string StateText(char state, bool withTraced);

// ---- SMBIOS -------------------------------------------------------------------

inline constexpr int kSmbiosTypes = 40;  // 0 to 39
// The type's name ("BIOS Information" ... "System Power Supply"), or null.
const char *SmbiosTypeName(int type);
// A type number from a query: digits only, 0 to 39.
bool ParseSmbiosType(std::string_view text, int &type);
struct SmbiosLine {
    int level = 0;  // leading tabs, 0 for a block head
    std::string text;
};
// dmidecode's lines without empty ones, with their indent level.
std::vector<SmbiosLine> SmbiosLines(std::string_view output);

// ---- packages ------------------------------------------------------------------

// The query format the package page asks rpm for: tab-separated fields, so
// groups and vendors with blanks read whole.
inline constexpr char kRpmQueryFormat[] =
    "%{NAME}\\t%{GROUP}\\t%{VERSION}\\t%{RELEASE}\\t%{VENDOR}\\n";
struct Package {
    std::string name, group, version, release, vendor;
};
bool ParsePackageLine(std::string_view line, Package &package);
// Case-sensitive search in every field.
bool PackageMatches(const Package &package, std::string_view text);
// A package name or file for rpm's operands: no leading "-", no control
// characters, at most 512 bytes.
bool IsPackageOperand(std::string_view text);

// ---- swap ----------------------------------------------------------------------

// The swap areas /etc/fstab names (escapes decoded).
std::vector<std::string> FstabSwapNames(std::string_view fstab);

// ---- certificates ----------------------------------------------------------------

struct CertificateRequest {
    std::string keyLength, keyFile, certFile, days, country, state, city, organization, unit,
        commonName, email;
};
inline constexpr char kCertificateFieldsRequired[] =
    "Error : country, state and organization fields are required.";
// Checks what a certificate can hold: key bits 2048 to 16384, days 1 to
// 36500, a two-letter country, state and organization present, and fields
// within the lengths the certificate allows. Empty, or the error to show.
std::string CheckCertificateRequest(const CertificateRequest &request, int &bits, int &days);

}  // namespace zlk::sysinfo
