// Pure rules of network discovery: what a scan may be asked to scan, and the
// reading of nmap's XML report (-oX) into hosts, their open ports and their
// operating system, host by host as the report arrives.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zlk::health {

// A scan address: a DNS name or dotted IPv4 address; letters, digits, "."
// and "-" only, not beginning with "-" (nmap would read it as an option),
// at most 253 characters.
bool ValidScanAddress(std::string_view address);

// The prefix length of a dotted mask: 24 for an empty mask; -1 when the mask
// is not four numbers 0 to 255, its one bits are not contiguous, or it is
// wider than /16 (a scan of more than 65,536 addresses).
int MaskPrefixLength(std::string_view mask);
inline constexpr int kWidestScanPrefix = 16;

// A port: a decimal number 1 to 65535 (no sign, no blanks).
bool ValidScanPort(std::string_view port);

struct NmapPort {
    int port = 0;
    std::string protocol;  // "tcp"
    std::string state;     // "open", "closed", "filtered", ...
    std::string service;   // nmap's guess from its table, may be empty
};

struct NmapHost {
    bool up = false;
    std::string address;  // the IPv4 (or IPv6) address
    std::string name;     // the first host name nmap gives, may be empty
    std::vector<NmapPort> ports;
    std::string osDetails;  // the best OS match, may be empty

    // The host's name, else its address.
    const std::string &Label() const { return name.empty() ? address : name; }
    bool PortOpen(int port) const;
};

// Takes nmap's XML report a line at a time (as it is written) and hands back
// each host once its element is complete. Elements are read by their tags and
// attributes only; unknown ones are skipped, and a host element larger than
// kMaxHostElement is dropped rather than kept growing.
class NmapXmlReader {
  public:
    static constexpr size_t kMaxHostElement = 1 << 20;

    // Appends the hosts that the line completes to done.
    void Feed(std::string_view line, std::vector<NmapHost> &done);

  private:
    std::string pending_;  // the text of the host element read so far
    bool inHost_ = false;
    bool overflow_ = false;
};

// One "<host ...>...</host>" element; false when it names no address.
bool ParseNmapHost(std::string_view element, NmapHost &out);

// XML character references and the five named entities decoded; an unknown
// or malformed reference stays as it is, a reference to NUL is dropped.
std::string DecodeXmlText(std::string_view text);

}  // namespace zlk::health
