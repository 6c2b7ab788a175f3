// The file browser's pure rules: paths, upload heads, search queries and the
// output of the tools it reads (lsof, df, grep -c).
#include "fs_rules.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "pagekit/escaping.h"
#include "pagekit/module_paths.h"

namespace zlk::fs {

std::string ApplyRootAlias(std::string_view path) {
    if (path.substr(0, sizeof kRootAlias - 1) == kRootAlias) return "/";
    return std::string(path);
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

std::string EntryUrl(const std::string &path) {
    return path == "/" ? std::string(kRootAlias) : UrlPath(path);
}

std::string UploadFileName(std::string_view sent) {
    const size_t cut = sent.find_last_of("/\\:");
    std::string name(cut == std::string_view::npos ? sent : sent.substr(cut + 1));
    if (name == "." || name == "..") return "";
    return name;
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
    // A NUL would cut the name short on its way to the file system.
    if (name.empty() || name.size() > 256 || name.find('\0') != std::string::npos) return 400;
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

// ---- tool output ------------------------------------------------------------------

namespace {

std::vector<std::string_view> Words(std::string_view line, size_t count, std::string_view &rest) {
    std::vector<std::string_view> words;
    size_t i = 0;
    while (words.size() < count) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        if (i >= line.size()) break;
        const size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
        words.push_back(line.substr(start, i - start));
    }
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    rest = line.substr(i);
    return words;
}

}  // namespace

bool ParseActivityLine(std::string_view line, ActivityRow &row) {
    std::string_view rest;
    const auto words = Words(line, 4, rest);
    if (words.size() < 4 || words[0] == "COMMAND") return false;
    for (char c : words[1])
        if (c < '0' || c > '9') return false;
    row.command = std::string(words[0]);
    row.pid = std::string(words[1]);
    row.user = std::string(words[2]);
    row.descriptor = std::string(words[3]);
    // The name is the last column; it may hold blanks, so take it from the
    // path's leading "/" when there is one.
    const size_t slash = rest.find('/');
    row.name = std::string(slash == std::string_view::npos ? rest : rest.substr(slash));
    return true;
}

std::string DescribeDescriptor(std::string_view fd) {
    if (fd == "txt") return "executable being run";
    if (fd == "mem") return "memory mapped file";
    if (fd == "cwd") return "current working directory";
    if (fd == "rtd") return "root directory";
    size_t digits = 0;
    while (digits < fd.size() && fd[digits] >= '0' && fd[digits] <= '9') ++digits;
    const char *what = "open file";
    if (digits > 0 && digits < fd.size()) {
        switch (fd[digits]) {
            case 'u':
                what = "open for read & write";
                break;
            case 'r':
                what = "open for read";
                break;
            case 'w':
                what = "open for write";
                break;
        }
    }
    int number = 0;
    for (size_t i = 0; i < digits && i < 9; ++i) number = number * 10 + (fd[i] - '0');
    return std::string(what) + " fd(" + std::to_string(number) + ")";
}

bool FindMountUsage(std::string_view output, std::string_view mountPoint, MountUsage &out) {
    while (!output.empty()) {
        const size_t newline = output.find('\n');
        std::string_view line = output.substr(0, newline);
        output =
            newline == std::string_view::npos ? std::string_view() : output.substr(newline + 1);
        std::string_view words[6];
        size_t i = 0, n = 0;
        for (; n < 6; ++n) {
            while (i < line.size() && line[i] == ' ') ++i;
            const size_t start = i;
            while (i < line.size() && line[i] != ' ') ++i;
            if (start == i) break;
            words[n] = line.substr(start, i - start);
        }
        if (n < 6) continue;
        while (i < line.size() && line[i] == ' ') ++i;
        if (line.substr(i) != mountPoint || words[5].empty() || words[5].back() != '%') continue;
        out.device = std::string(words[0]);
        out.type = std::string(words[1]);
        out.size = std::string(words[2]);
        out.used = std::string(words[3]);
        out.available = std::string(words[4]);
        out.usePercent = std::string(words[5].substr(0, words[5].size() - 1));
        out.mountPoint = std::string(mountPoint);
        return true;
    }
    return false;
}

}  // namespace zlk::fs
