// Strict framing of request heads and bodies.
#include "http/request_framing.h"

#include <strings.h>

#include <cstring>
#include <string_view>

namespace lantern {
namespace {

bool IsDigit(unsigned char c) {
    return c >= '0' && c <= '9';
}

// Control bytes other than the tab, and DEL.
bool IsControl(unsigned char c) {
    return (c < 0x20 && c != '\t') || c == 0x7F;
}

// The line from p (without its line end) and where the next one starts. A
// carriage return counts only directly before the line feed; false for one
// anywhere else.
bool NextLine(const char *&p, const char *end, std::string_view &line) {
    const char *start = p;
    const auto *lf = static_cast<const char *>(memchr(p, '\n', static_cast<size_t>(end - p)));
    const char *stop = lf ? lf : end;
    p = lf ? lf + 1 : end;
    if (stop > start && stop[-1] == '\r') --stop;
    line = std::string_view(start, static_cast<size_t>(stop - start));
    return line.find('\r') == std::string_view::npos;
}

int CheckRequestLine(std::string_view line) {
    size_t i = 0;
    while (i < line.size() && IsTokenChar(static_cast<unsigned char>(line[i]))) ++i;
    if (i == 0 || i >= line.size() || line[i] != ' ') return 400;
    const size_t target = ++i;
    while (i < line.size() && line[i] != ' ') {
        const auto c = static_cast<unsigned char>(line[i]);
        if (c <= 0x20 || c == 0x7F) return 400;
        ++i;
    }
    if (i == target) return 400;
    if (i == line.size()) return 0;  // a version-less (HTTP/0.9) line
    std::string_view version = line.substr(i + 1);
    if (version.size() != 8 || version.compare(0, 5, "HTTP/") != 0 ||
        !IsDigit(static_cast<unsigned char>(version[5])) || version[6] != '.' ||
        !IsDigit(static_cast<unsigned char>(version[7])))
        return 400;
    return version[5] == '1' ? 0 : 505;
}

int CheckFieldLine(std::string_view line) {
    if (line.front() == ' ' || line.front() == '\t') return 400;  // folded
    size_t i = 0;
    while (i < line.size() && IsTokenChar(static_cast<unsigned char>(line[i]))) ++i;
    if (i == 0 || i >= line.size() || line[i] != ':') return 400;
    for (++i; i < line.size(); ++i)
        if (IsControl(static_cast<unsigned char>(line[i]))) return 400;
    return 0;
}

// Values of every line of the head whose field name is name, without the
// blanks around them; calls f(value) for each and returns how many there were.
template <class F>
int ForEachField(const WorkObject *work, std::string_view name, F f) {
    // The parser terminates pieces of the head in place: walk it by length.
    const char *p = work->requestHeader;
    const char *end = work->headerWrite;
    int count = 0;
    std::string_view line;
    NextLine(p, end, line);  // the request line
    while (p < end) {
        NextLine(p, end, line);
        if (line.empty()) break;
        if (line.size() <= name.size() || line[name.size()] != ':' ||
            strncasecmp(line.data(), name.data(), name.size()) != 0)
            continue;
        std::string_view value = line.substr(name.size() + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
            value.remove_prefix(1);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
            value.remove_suffix(1);
        ++count;
        f(value);
    }
    return count;
}

}  // namespace

bool IsTokenChar(unsigned char c) {
    if (c >= 0x80 || c <= 0x20 || c == 0x7F) return false;
    return !strchr("\"(),/:;<=>?@[\\]{}", c);
}

int CheckRequestHead(const char *head, size_t length) {
    const char *p = head;
    const char *end = head + length;
    // Empty lines before the request line are tolerated, as browsers may send
    // a line end after a body.
    while (p < end && (*p == '\r' || *p == '\n')) ++p;
    std::string_view line;
    if (p >= end || !NextLine(p, end, line)) return 400;
    if (int rc = CheckRequestLine(line); rc != 0) return rc;
    while (p < end) {
        if (!NextLine(p, end, line)) return 400;
        if (line.empty()) break;
        if (int rc = CheckFieldLine(line); rc != 0) return rc;
    }
    return 0;
}

int CheckBodyFraming(const WorkObject *work) {
    bool chunkedOnly = true;
    const int codings = ForEachField(work, "transfer-encoding", [&](std::string_view value) {
        if (value.size() != 7 || strncasecmp(value.data(), "chunked", 7) != 0) chunkedOnly = false;
    });
    const int lengths = ForEachField(work, "content-length", [](std::string_view) {});
    if (lengths > 1) return 400;
    if (codings == 0) return 0;
    if (lengths > 0 || codings > 1) return 400;
    if (work->versionMajor == 1 && work->versionMinor == 0) return 400;
    return chunkedOnly ? 0 : 501;
}

bool DeclaresBody(const WorkObject *work) {
    bool nonZero = false;
    const int codings = ForEachField(work, "transfer-encoding", [](std::string_view) {});
    ForEachField(work, "content-length", [&](std::string_view value) {
        if (value.find_first_not_of('0') != std::string_view::npos) nonZero = true;
    });
    return codings > 0 || nonZero;
}

}  // namespace lantern
