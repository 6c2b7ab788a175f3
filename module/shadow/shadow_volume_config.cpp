// Reading the "SHADOW_VOLUME" and "VOLUME" lines of the file server's
// configuration by their position among lines of the same keyword.
#include <strings.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "lantern/lantern.h"
#include "pagekit/module_paths.h"
#include "shadow_volumes.h"

namespace {

constexpr size_t kLongestLine = SHADOW_CONFIG_TOKEN_SIZE - 1;
constexpr int kWords = 5;

struct Line {
    std::string_view words[kWords];
    int count = 0;
};

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

Line SplitLine(std::string_view text) {
    Line line;
    size_t i = 0;
    while (line.count < kWords) {
        while (i < text.size() && IsBlank(text[i])) ++i;
        if (i == text.size()) break;
        size_t start = i;
        while (i < text.size() && !IsBlank(text[i])) ++i;
        line.words[line.count++] = text.substr(start, i - start);
    }
    return line;
}

bool KeywordIs(std::string_view word, const char *keyword) {
    return word.size() == std::strlen(keyword) &&
           strncasecmp(word.data(), keyword, word.size()) == 0;
}

void CopyWord(std::string_view word, char *out) {
    if (!out) return;
    if (!word.empty()) std::memcpy(out, word.data(), word.size());
    out[word.size()] = '\0';
}

struct FileCloser {
    void operator()(FILE *f) const { std::fclose(f); }
};

// Finds the index-th line of keyword and hands its words to take. A line
// longer than the limit is skipped whole and reported: cut into pieces, its
// tail would read as a line of its own.
template <typename Take>
int FindLine(const char *file, const char *keyword, int index, Take &&take) {
    std::string real;
    if (!file || !zlk::SystemPath(file, real)) return ENOENT;
    std::unique_ptr<FILE, FileCloser> f(std::fopen(real.c_str(), "a+e"));
    if (!f) return ENOENT;
    std::rewind(f.get());
    char *text = nullptr;
    size_t capacity = 0;
    ssize_t n;
    int seen = 0;
    unsigned lineNumber = 0;
    int result = ENODATA;
    while ((n = getline(&text, &capacity, f.get())) >= 0) {
        ++lineNumber;
        std::string_view raw(text, static_cast<size_t>(n));
        while (!raw.empty() && (raw.back() == '\n' || raw.back() == '\r')) raw.remove_suffix(1);
        if (raw.size() > kLongestLine) {
            Dprintf("zlk: %s line %u is longer than %zu characters; skipped\n", real.c_str(),
                    lineNumber, kLongestLine);
            continue;
        }
        Line line = SplitLine(raw);
        if (line.count < 3 || line.words[0][0] == '#' || line.words[0][0] == ';') continue;
        if (!KeywordIs(line.words[0], keyword)) continue;
        if (seen++ != index) continue;
        take(line);
        result = 0;
        break;
    }
    std::free(text);
    return result;
}

}  // namespace

extern "C" int ParseShadowVolumeConfigFileByIndex(const char *file, int index, char *name,
                                                  char *shadowPath, char *token4, char *token5) {
    if (!name || index < 0) return EINVAL;
    try {
        return FindLine(file, "SHADOW_VOLUME", index, [&](const Line &line) {
            CopyWord(line.words[1], name);
            CopyWord(line.words[2], shadowPath);
            CopyWord(line.count > 3 ? line.words[3] : std::string_view(), token4);
            CopyWord(line.count > 4 ? line.words[4] : std::string_view(), token5);
        });
    } catch (...) {
        return ENOMEM;
    }
}

extern "C" int ReadVolumeConfigFileByIndex(const char *file, int index, char *name, char *mountPath,
                                           uint32_t *flags) {
    if (!name || index < 0) return EINVAL;
    try {
        return FindLine(file, "VOLUME", index, [&](const Line &line) {
            CopyWord(line.words[1], name);
            CopyWord(line.words[2], mountPath);
            uint32_t options = 0;
            for (int i = 3; i < line.count; ++i) {
                if (KeywordIs(line.words[i], "Enable_Archive_Bit"))
                    options |= VOLUME_ENABLE_ARCHIVE_BIT;
                if (KeywordIs(line.words[i], "Inherit_POSIX_Permissions"))
                    options |= VOLUME_INHERIT_POSIX_PERMISSIONS;
            }
            if (flags) *flags = options;
        });
    } catch (...) {
        return ENOMEM;
    }
}
