// Path, query-word and form-field rules of the file browser.
#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "frame/module_paths.h"
#include "frame/page_helpers.h"
#include "fs_internal.h"

namespace zlk::fs {

bool QueryWordIs(const char *query, int queryLength, std::string_view word) {
    if (!query || queryLength < 1 || query[0] != '?') return false;
    const size_t available = static_cast<size_t>(queryLength) - 1;
    return available >= word.size() && std::memcmp(query + 1, word.data(), word.size()) == 0;
}

std::string ApplyRootAlias(std::string_view path) {
    if (path.substr(0, sizeof kRootAlias - 1) == kRootAlias) return "/";
    return std::string(path);
}

std::string ConsoleDirectory() {
    std::string out;
    if (!zlk::SystemPath(kConsoleDirectory, out)) out = kConsoleDirectory;
    return out;
}

PublicPath MapPublicPath(std::string_view path, std::string &out) {
    constexpr std::string_view prefix = kPublicPrefix;
    if (path.substr(0, prefix.size()) != prefix) return PublicPath::NotPublic;
    const std::string_view rest = path.substr(prefix.size());
    if (!rest.empty() && rest[0] != '/') return PublicPath::NotPublic;  // "/sys/loginx"
    if (path.find("..") != std::string_view::npos) return PublicPath::Refused;
    out = ConsoleDirectory();
    out.append(rest);
    // A symbolic link inside the console's directory must not lead out of it.
    char *resolved = realpath(out.c_str(), nullptr);
    char *base = resolved ? realpath(ConsoleDirectory().c_str(), nullptr) : nullptr;
    bool inside = !resolved;  // a missing file stays missing: the caller answers it
    if (resolved && base) {
        const size_t n = strlen(base);
        inside = strncmp(resolved, base, n) == 0 && (resolved[n] == '\0' || resolved[n] == '/');
    }
    free(resolved);
    free(base);
    return inside ? PublicPath::Mapped : PublicPath::Refused;
}

std::string JoinPath(std::string_view directory, std::string_view name) {
    std::string out(directory);
    if (out.empty() || out.back() != '/') out += '/';
    out.append(name);
    return out;
}

std::string ParentDirectory(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    const size_t slash = path.rfind('/');
    if (slash == std::string_view::npos || slash == 0) return "";
    return std::string(path.substr(0, slash));
}

std::string BaseName(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    const size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string PermissionText(mode_t mode, bool isLink) {
    std::string out;
    out += isLink ? 'l' : S_ISDIR(mode) ? 'd' : '.';
    static constexpr mode_t kBits[9] = {S_IRUSR, S_IWUSR, S_IXUSR, S_IRGRP, S_IWGRP,
                                        S_IXGRP, S_IROTH, S_IWOTH, S_IXOTH};
    static constexpr char kLetters[] = "rwx";
    for (int i = 0; i < 9; ++i) {
        if (i % 3 == 0) out += ' ';
        out += (mode & kBits[i]) ? kLetters[i % 3] : '.';
    }
    return out;
}

namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool Unreserved(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '.' || c == '~';
}

std::string PercentEncode(std::string_view text, bool keepSlash) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if (Unreserved(c) || (keepSlash && c == '/')) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

}  // namespace

bool DecodeFormValue(std::string_view in, bool plusIsBlank, std::string &out) {
    out.clear();
    out.reserve(in.size());
    for (size_t i = 0; i < in.size(); ++i) {
        char c = in[i];
        if (c == '+' && plusIsBlank) {
            c = ' ';
        } else if (c == '%' && i + 2 < in.size()) {
            const int high = HexValue(in[i + 1]), low = HexValue(in[i + 2]);
            if (high >= 0 && low >= 0) {
                c = static_cast<char>(high * 16 + low);
                i += 2;
            }
        }
        if (c == '\0') return false;
        out += c;
    }
    return true;
}

std::string UrlPath(std::string_view path) {
    return PercentEncode(path, true);
}
std::string EntryUrl(const std::string &path) {
    return path == "/" ? std::string(kRootAlias) : UrlPath(path);
}
std::string UrlQueryValue(std::string_view value) {
    return PercentEncode(value, false);
}

std::string Html(std::string_view text) {
    return zlk::HtmlEscape(text);
}

std::string ScriptInAttribute(std::string_view text) {
    return zlk::HtmlEscape(zlk::ScriptEscape(text));
}

std::string DosToUnix(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        out += text[i];
    }
    return out;
}

std::string UploadFileName(std::string_view sent) {
    const size_t cut = sent.find_last_of("/\\:");
    std::string name(cut == std::string_view::npos ? sent : sent.substr(cut + 1));
    if (name == "." || name == "..") return "";
    return name;
}

std::string WithCommas(uint64_t value) {
    std::string digits = std::to_string(value);
    std::string out;
    const size_t n = digits.size();
    for (size_t i = 0; i < n; ++i) {
        if (i > 0 && (n - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

std::string LocalTimeText(time_t when) {
    struct tm parts;
    char text[128] = "";
    if (localtime_r(&when, &parts)) strftime(text, sizeof text, "%c", &parts);
    return text;
}

// ---- multipart ------------------------------------------------------------------

namespace {

size_t FindNoCase(std::string_view haystack, std::string_view needle, size_t from = 0) {
    if (needle.size() > haystack.size()) return std::string_view::npos;
    for (size_t i = from; i + needle.size() <= haystack.size(); ++i) {
        if (strncasecmp(haystack.data() + i, needle.data(), needle.size()) == 0) return i;
    }
    return std::string_view::npos;
}

}  // namespace

int ParseUploadHead(std::string_view first, UploadHead &head) {
    const size_t disposition = FindNoCase(first, "Content-Disposition");
    if (disposition == std::string_view::npos) return 400;
    // The opening boundary line is everything before the part header.
    std::string_view boundary = first.substr(0, disposition);
    while (!boundary.empty() && (boundary.back() == '\n' || boundary.back() == '\r'))
        boundary.remove_suffix(1);
    if (boundary.size() < 3 || boundary.substr(0, 2) != "--" ||
        boundary.find_first_of("\r\n") != std::string_view::npos)
        return 400;
    const size_t headerEnd = first.find("\r\n\r\n", disposition);
    if (headerEnd == std::string_view::npos) return 400;
    const std::string_view header = first.substr(disposition, headerEnd - disposition);
    const size_t filename = header.find("filename");
    if (filename == std::string_view::npos) return 400;
    const size_t open = header.find('"', filename);
    if (open == std::string_view::npos) return 400;
    const size_t close = header.find('"', open + 1);
    if (close == std::string_view::npos) return 400;
    const std::string_view sent = header.substr(open + 1, close - open - 1);
    if (sent.empty()) return 400;
    std::string name = UploadFileName(sent);
    if (name.empty() || name.size() > 256) return 400;
    head.boundaryLine = std::string(boundary);
    head.fileName = std::move(name);
    head.dataOffset = headerEnd + 4;
    return 0;
}

// ---- search queries ---------------------------------------------------------------

namespace {

constexpr size_t kFixedQueryPrefix = 17;  // "?GREP=on&Pattern=" or "?TAIL=on&Pattern="

}  // namespace

bool ParseSearchQuery(std::string_view query, SearchQuery &out) {
    if (query.size() <= kFixedQueryPrefix) return false;
    std::string_view rest = query.substr(kFixedQueryPrefix);
    const size_t amp = rest.find('&');
    if (amp == 0 || amp == std::string_view::npos) return false;
    if (!DecodeFormValue(rest.substr(0, amp), true, out.pattern) || out.pattern.empty())
        return false;
    rest = rest.substr(amp);
    constexpr std::string_view kTypes = "&FileTypes=";
    if (rest.size() <= kTypes.size() || strncasecmp(rest.data(), kTypes.data(), kTypes.size()) != 0)
        return false;
    rest = rest.substr(kTypes.size());
    const size_t typesEnd = rest.find('&');
    if (!DecodeFormValue(rest.substr(0, typesEnd), true, out.fileTypes) || out.fileTypes.empty())
        return false;
    rest = typesEnd == std::string_view::npos ? std::string_view() : rest.substr(typesEnd + 1);
    constexpr std::string_view kCase = "CaseSensitive=on";
    constexpr std::string_view kSub = "SearchSubDir=on";
    out.caseSensitive = rest.substr(0, kCase.size()) == kCase;
    if (out.caseSensitive) {
        rest = rest.substr(kCase.size());
        if (!rest.empty() && rest[0] == '&') rest.remove_prefix(1);
    }
    out.subdirectories = rest.substr(0, kSub.size()) == kSub;
    return true;
}

bool ParseTailQuery(std::string_view query, TailQuery &out) {
    if (query.size() <= kFixedQueryPrefix) return false;
    std::string_view rest = query.substr(kFixedQueryPrefix);
    const size_t amp = rest.find('&');
    if (!DecodeFormValue(rest.substr(0, amp), true, out.pattern) || out.pattern.empty())
        return false;
    out.lines = 0;
    if (amp == std::string_view::npos) return true;
    rest = rest.substr(amp + 1);
    constexpr std::string_view kLines = "Lines=";
    if (rest.substr(0, kLines.size()) != kLines) return true;
    rest = rest.substr(kLines.size());
    long n = 0;
    for (char c : rest) {
        if (c < '0' || c > '9' || n > 100000000) break;
        n = n * 10 + (c - '0');
    }
    out.lines = n;
    return true;
}

bool ParseCountLine(std::string_view line, std::string &path, long &count) {
    if (line.empty() || line[0] != '/') return false;
    const size_t colon = line.rfind(':');
    if (colon == std::string_view::npos) return false;
    const std::string_view digits = line.substr(colon + 1);
    if (digits.empty() || digits.size() > 12) return false;
    long n = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + (c - '0');
    }
    if (n == 0) return false;
    path = std::string(line.substr(0, colon));
    count = n;
    return true;
}

}  // namespace zlk::fs
