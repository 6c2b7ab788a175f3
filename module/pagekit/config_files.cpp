#include "config_files.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lantern/lantern.h"
#include "module_paths.h"

extern "C" const char *const ZlkFileServerConfigPath = "/etc/opt/tarvek/hbxserv.conf";

namespace {

constexpr int kOk = 0, kNoFile = 2, kWriteFailed = 1, kBadArgument = 22, kNoKey = 61,
              kTooSmall = 90;

struct FileCloser {
    void operator()(FILE *f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Reads each line whole (no fixed line buffer, so a long line is never split
// into a second, bogus line) and hands it to visit until that returns false.
void ForEachLine(FILE *f, const std::function<bool(std::string_view)> &visit) {
    struct Buffer {
        char *text = nullptr;
        size_t capacity = 0;
        ~Buffer() { std::free(text); }
    } buffer;
    ssize_t n;
    while ((n = getline(&buffer.text, &buffer.capacity, f)) >= 0)
        if (!visit(std::string_view(buffer.text, static_cast<size_t>(n)))) break;
}

std::vector<std::string_view> Words(std::string_view line, size_t most) {
    std::vector<std::string_view> words;
    size_t i = 0;
    while (words.size() < most) {
        while (i < line.size() && IsBlank(line[i])) ++i;
        if (i == line.size()) break;
        size_t start = i;
        while (i < line.size() && !IsBlank(line[i])) ++i;
        words.push_back(line.substr(start, i - start));
    }
    return words;
}

bool IsComment(std::string_view word) {
    return word[0] == '#' || word[0] == ';';
}

bool EqualNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// word begins with prefix, case-insensitively.
bool StartsNoCase(std::string_view word, std::string_view prefix) {
    return word.size() >= prefix.size() &&
           strncasecmp(word.data(), prefix.data(), prefix.size()) == 0;
}

int CopyValue(std::string_view found, char *value, int *size) {
    size_t need = found.size() + 1;
    if (*size < 0 || need > static_cast<size_t>(*size)) {
        *size = static_cast<int>(need);
        return kTooSmall;
    }
    std::memcpy(value, found.data(), found.size());
    value[found.size()] = '\0';
    return kOk;
}

File OpenSystemFile(const char *path, const char *mode) {
    std::string real;
    if (!zlk::SystemPath(path, real)) return nullptr;
    return File(std::fopen(real.c_str(), mode));
}

// Copies every line that keep() accepts into a private temporary file beside
// the original and renames it over the original, so a reader never sees a half
// written file and no predictable name can be planted in advance.
int RewriteWithout(const char *path, const std::function<bool(std::string_view)> &drop) {
    std::string real;
    if (!zlk::SystemPath(path, real)) return kNoFile;
    File in(std::fopen(real.c_str(), "re"));
    if (!in) return kNoFile;
    std::string temp = real + ".XXXXXX";
    int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        Dprintf("zlk: mkostemp(%s) failed: %s\n", temp.c_str(), std::strerror(errno));
        return kNoFile;
    }
    struct stat st;
    if (fstat(fileno(in.get()), &st) == 0) (void)fchmod(fd, st.st_mode & 07777);
    File out(fdopen(fd, "w"));
    if (!out) {
        close(fd);
        unlink(temp.c_str());
        return kNoFile;
    }
    bool ok = true;
    ForEachLine(in.get(), [&](std::string_view line) {
        if (drop(line)) return true;
        ok = std::fwrite(line.data(), 1, line.size(), out.get()) == line.size();
        return ok;
    });
    ok = ok && !std::ferror(in.get());
    in.reset();
    ok = std::fflush(out.get()) == 0 && fsync(fileno(out.get())) == 0 && ok;
    ok = std::fclose(out.release()) == 0 && ok;
    if (!ok || rename(temp.c_str(), real.c_str()) != 0) {
        Dprintf("zlk: rewriting %s failed: %s\n", real.c_str(), std::strerror(errno));
        unlink(temp.c_str());
        return kNoFile;
    }
    return kOk;
}

constexpr std::string_view kServerNameWords[] = {"HBX", "FILE", "SERVER", "NAME"};

// A word with white space in it would split into several words, or, with a
// line break, add a line of its own choosing to the file: refuse it.
bool IsWord(const char *w) {
    if (!w || !*w) return false;
    for (; *w; ++w)
        if (IsBlank(*w)) return false;
    return true;
}

int AppendLine(const char *path, const char *key, std::initializer_list<const char *> words) {
    if (!path || !IsWord(key)) return kBadArgument;
    for (const char *w : words)
        if (!IsWord(w)) return kBadArgument;
    std::string line = key;
    for (const char *w : words) {
        line += ' ';
        line += w;
    }
    line += '\n';
    File f = OpenSystemFile(path, "a+e");
    if (!f) return kNoFile;
    bool ok = std::fwrite(line.data(), 1, line.size(), f.get()) == line.size();
    ok = std::fclose(f.release()) == 0 && ok;
    return ok ? kOk : kWriteFailed;
}

// Nothing may throw out of the C entry points; allocation failure is ENOMEM.
template <typename F>
int Guarded(F &&body) noexcept {
    try {
        return body();
    } catch (...) {
        return ENOMEM;
    }
}

}  // namespace

extern "C" int ConfigFileExists(const char *path, int *exists) {
    if (!path || !exists) return kBadArgument;
    File f = OpenSystemFile(path, "r+e");
    if (!f) return kNoFile;
    *exists = 1;
    return kOk;
}

extern "C" int ReadConfigFileValue(const char *path, const char *key, char *value, int *size,
                                   const char *defaultValue) {
    return Guarded([&] {
        if (!path || !key || !value || !size) return kBadArgument;
        File f = OpenSystemFile(path, "a+e");
        if (!f) return kNoFile;
        std::rewind(f.get());
        std::string found;
        bool matched = false;
        ForEachLine(f.get(), [&](std::string_view line) {
            auto words = Words(line, 2);
            if (words.size() < 2 || IsComment(words[0]) || words[0] != key) return true;
            found = words[1];
            matched = true;
            return false;
        });
        if (matched) return CopyValue(found, value, size);
        if (!defaultValue) return kNoKey;
        return CopyValue(defaultValue, value, size);
    });
}

extern "C" int ReadConfigFileServerNameValue(void *, char *value, int *size) {
    return Guarded([&] {
        if (!value || !size) return kBadArgument;
        File f = OpenSystemFile(ZlkFileServerConfigPath, "re");
        if (!f) return kNoFile;
        std::string found;
        bool matched = false;
        ForEachLine(f.get(), [&](std::string_view line) {
            auto words = Words(line, 5);
            if (words.size() < 5) return true;
            for (size_t i = 0; i < 4; ++i)
                if (!EqualNoCase(words[i], kServerNameWords[i])) return true;
            found = words[4];
            matched = true;
            return false;
        });
        return matched ? CopyValue(found, value, size) : kNoKey;
    });
}

extern "C" int DeleteConfigFileServerNameValue(void) {
    return Guarded([&] {
        return RewriteWithout(ZlkFileServerConfigPath, [](std::string_view line) {
            auto words = Words(line, 4);
            if (words.size() < 4) return false;
            for (size_t i = 0; i < 4; ++i)
                if (!StartsNoCase(words[i], kServerNameWords[i])) return false;
            return true;
        });
    });
}

extern "C" int DeleteConfigFileValue(const char *path, const char *key, const char *value) {
    return Guarded([&] {
        if (!path || !key || !*key) return kBadArgument;
        std::string_view k = key;
        std::string_view v = value ? value : "";
        return RewriteWithout(path, [k, v](std::string_view line) {
            size_t i = 0;
            while (i < line.size() && IsBlank(line[i])) ++i;
            std::string_view rest = line.substr(i);
            if (rest.empty() || IsComment(rest) || !StartsNoCase(rest, k)) return false;
            if (v.empty()) return true;
            rest.remove_prefix(k.size());
            i = 0;
            while (i < rest.size() && IsBlank(rest[i])) ++i;
            rest.remove_prefix(i);
            // "VOL1" must not take "VOL10" with it: the value ends at white space
            // (or at the end of a last line without a line break).
            return StartsNoCase(rest, v) && (rest.size() == v.size() || IsBlank(rest[v.size()]));
        });
    });
}

extern "C" int WriteConfigFileValue(const char *path, const char *key, const char *value) {
    return Guarded([&] { return AppendLine(path, key, {value}); });
}
extern "C" int WriteConfigFileValue2(const char *path, const char *key, const char *w1,
                                     const char *w2) {
    return Guarded([&] { return AppendLine(path, key, {w1, w2}); });
}
extern "C" int WriteConfigFileValue3(const char *path, const char *key, const char *w1,
                                     const char *w2, const char *w3) {
    return Guarded([&] { return AppendLine(path, key, {w1, w2, w3}); });
}
extern "C" int WriteConfigFileValue4(const char *path, const char *key, const char *w1,
                                     const char *w2, const char *w3, const char *w4) {
    return Guarded([&] { return AppendLine(path, key, {w1, w2, w3, w4}); });
}
