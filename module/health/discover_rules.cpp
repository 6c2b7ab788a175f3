// Network discovery's pure rules: scan parameters and nmap's XML report.
#include "discover_rules.h"

#include <bit>
#include <cstdint>
#include <cstdlib>

namespace zlk::health {
namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

bool IsNameChar(char c) {
    return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '-';
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// A decimal number of at most digits digits, all of text.
bool ParseNumber(std::string_view text, size_t digits, unsigned long &out) {
    if (text.empty() || text.size() > digits) return false;
    out = 0;
    for (char c : text) {
        if (!IsDigit(c)) return false;
        out = out * 10 + static_cast<unsigned long>(c - '0');
    }
    return true;
}

// One tag of an element: its name (with a leading "/" for a closing tag) and
// its attribute text.
struct Tag {
    std::string_view name;
    std::string_view attributes;
};

// The next tag at or after pos; false at the end. pos moves past the tag.
bool NextTag(std::string_view text, size_t &pos, Tag &tag) {
    while (true) {
        const size_t open = text.find('<', pos);
        if (open == std::string_view::npos) return false;
        const size_t close = text.find('>', open + 1);
        if (close == std::string_view::npos) return false;
        pos = close + 1;
        std::string_view inner = text.substr(open + 1, close - open - 1);
        if (inner.empty() || inner[0] == '!' || inner[0] == '?') continue;
        if (inner.back() == '/') inner.remove_suffix(1);
        size_t end = 0;
        while (end < inner.size() && !IsBlank(inner[end])) ++end;
        tag.name = inner.substr(0, end);
        tag.attributes = inner.substr(end);
        return true;
    }
}

// The decoded value of the attribute name, "" when the tag has none.
std::string Attribute(std::string_view attributes, std::string_view name) {
    size_t pos = 0;
    while (pos < attributes.size()) {
        while (pos < attributes.size() && IsBlank(attributes[pos])) ++pos;
        const size_t eq = attributes.find('=', pos);
        if (eq == std::string_view::npos) return {};
        std::string_view key = attributes.substr(pos, eq - pos);
        while (!key.empty() && IsBlank(key.back())) key.remove_suffix(1);
        size_t quote = eq + 1;
        while (quote < attributes.size() && IsBlank(attributes[quote])) ++quote;
        if (quote >= attributes.size() || (attributes[quote] != '"' && attributes[quote] != '\''))
            return {};
        const size_t endQuote = attributes.find(attributes[quote], quote + 1);
        if (endQuote == std::string_view::npos) return {};
        if (key == name) return DecodeXmlText(attributes.substr(quote + 1, endQuote - quote - 1));
        pos = endQuote + 1;
    }
    return {};
}

// "<host" as an element's start, not "<hostnames>", "<hosthint>" or "<hosts".
size_t FindHostStart(std::string_view text, size_t from = 0) {
    for (size_t at = text.find("<host", from); at != std::string_view::npos;
         at = text.find("<host", at + 1)) {
        const size_t next = at + 5;
        if (next >= text.size() || IsBlank(text[next]) || text[next] == '>' || text[next] == '/')
            return at;
    }
    return std::string_view::npos;
}

void AppendUtf8(std::string &out, uint32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// The code of a numeric reference body ("#38", "#x26"), or -1.
long NumericReference(std::string_view body) {
    if (body.size() < 2 || body[0] != '#') return -1;
    const bool hex = body[1] == 'x' || body[1] == 'X';
    const std::string_view digits = body.substr(hex ? 2 : 1);
    if (digits.empty() || digits.size() > 6) return -1;
    long value = 0;
    for (char c : digits) {
        int d;
        if (IsDigit(c))
            d = c - '0';
        else if (hex && c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return -1;
        value = value * (hex ? 16 : 10) + d;
    }
    return value <= 0x10FFFF && !(value >= 0xD800 && value <= 0xDFFF) ? value : -1;
}

}  // namespace

bool ValidScanAddress(std::string_view address) {
    if (address.empty() || address.size() > 253 || address[0] == '-') return false;
    for (char c : address)
        if (!IsNameChar(c)) return false;
    return true;
}

int MaskPrefixLength(std::string_view mask) {
    if (mask.empty()) return 24;
    uint32_t bits = 0;
    for (int part = 0; part < 4; ++part) {
        const size_t dot = mask.find('.');
        if ((part < 3) != (dot != std::string_view::npos)) return -1;
        unsigned long value = 0;
        if (!ParseNumber(mask.substr(0, dot), 3, value) || value > 255) return -1;
        bits = (bits << 8) | static_cast<uint32_t>(value);
        mask = part < 3 ? mask.substr(dot + 1) : std::string_view();
    }
    const uint32_t host = ~bits;
    if ((host & (host + 1)) != 0) return -1;  // ones then zeros only
    const int prefix = std::popcount(bits);
    return prefix < kWidestScanPrefix ? -1 : prefix;
}

bool ValidScanPort(std::string_view port) {
    unsigned long value = 0;
    return ParseNumber(port, 5, value) && value >= 1 && value <= 65535;
}

bool NmapHost::PortOpen(int port) const {
    for (const NmapPort &p : ports)
        if (p.port == port && p.protocol == "tcp" && p.state == "open") return true;
    return false;
}

std::string DecodeXmlText(std::string_view text) {
    static constexpr struct {
        std::string_view name;
        char value;
    } kNamed[] = {{"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '&') {
            out += text[i];
            continue;
        }
        const size_t semi = text.find(';', i + 1);
        if (semi == std::string_view::npos || semi - i > 10) {
            out += '&';
            continue;
        }
        const std::string_view body = text.substr(i + 1, semi - i - 1);
        bool done = false;
        for (const auto &entity : kNamed)
            if (body == entity.name) {
                out += entity.value;
                done = true;
            }
        if (!done) {
            const long code = NumericReference(body);
            if (code < 0) {
                out += '&';
                continue;
            }
            if (code != 0) AppendUtf8(out, static_cast<uint32_t>(code));
        }
        i = semi;
    }
    return out;
}

bool ParseNmapHost(std::string_view element, NmapHost &out) {
    out = NmapHost{};
    bool inPort = false;
    std::string ipv6;
    size_t pos = 0;
    Tag tag;
    while (NextTag(element, pos, tag)) {
        if (tag.name == "status") {
            out.up = Attribute(tag.attributes, "state") == "up";
        } else if (tag.name == "address") {
            const std::string type = Attribute(tag.attributes, "addrtype");
            if (type == "ipv4" && out.address.empty())
                out.address = Attribute(tag.attributes, "addr");
            else if (type == "ipv6" && ipv6.empty())
                ipv6 = Attribute(tag.attributes, "addr");
        } else if (tag.name == "hostname") {
            if (out.name.empty()) out.name = Attribute(tag.attributes, "name");
        } else if (tag.name == "port") {
            inPort = false;
            unsigned long number = 0;
            if (!ParseNumber(Attribute(tag.attributes, "portid"), 5, number) || number < 1 ||
                number > 65535)
                continue;
            NmapPort port;
            port.port = static_cast<int>(number);
            port.protocol = Attribute(tag.attributes, "protocol");
            out.ports.push_back(std::move(port));
            inPort = true;
        } else if (tag.name == "/port") {
            inPort = false;
        } else if (tag.name == "state" && inPort) {
            out.ports.back().state = Attribute(tag.attributes, "state");
        } else if (tag.name == "service" && inPort) {
            out.ports.back().service = Attribute(tag.attributes, "name");
        } else if (tag.name == "osmatch") {
            if (out.osDetails.empty()) out.osDetails = Attribute(tag.attributes, "name");
        }
    }
    if (out.address.empty()) out.address = ipv6;
    return !out.address.empty();
}

void NmapXmlReader::Feed(std::string_view line, std::vector<NmapHost> &done) {
    std::string_view text = line;
    if (overflow_) {
        // Skip the rest of an oversized host element.
        const size_t end = text.find("</host>");
        if (end == std::string_view::npos) return;
        text.remove_prefix(end + 7);
        overflow_ = false;
    }
    pending_.append(text);
    pending_ += '\n';
    while (true) {
        if (!inHost_) {
            const size_t start = FindHostStart(pending_);
            if (start == std::string::npos) {
                // Keep a possible start of "<host" cut at the end of the text.
                if (pending_.size() > 5) pending_.erase(0, pending_.size() - 5);
                return;
            }
            pending_.erase(0, start);
            inHost_ = true;
        }
        const size_t end = pending_.find("</host>");
        if (end == std::string::npos) {
            if (pending_.size() > kMaxHostElement) {
                pending_.clear();
                inHost_ = false;
                overflow_ = true;
            }
            return;
        }
        NmapHost host;
        if (ParseNmapHost(std::string_view(pending_).substr(0, end + 7), host))
            done.push_back(std::move(host));
        pending_.erase(0, end + 7);
        inHost_ = false;
    }
}

}  // namespace zlk::health
