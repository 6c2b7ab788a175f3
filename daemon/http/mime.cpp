// The MIME type table: extensions of the MIME type file hashed into 64 buckets.
#include "http/mime.h"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "core/name_hash.h"
#include "core/printers.h"
#include "lantern/lantern.h"
#include "paths.h"

namespace lantern {

int HTMTableEntries = 0;
uint32_t HTML_Hash_Value = NameHash("HTML", 4);
uint32_t HTM_Hash_Value = NameHash("HTM", 3);

namespace {

struct FileTypeEntry {
    uint32_t hash;             // full hash of the extension, before bucket selection
    uint32_t extensionLength;  // characters in extension
    char mimeType[kMimeTypeMax + 1];
    char extension[kExtensionMax + 1];  // upper case
};

// Entries are allocated one by one so that the MIME type pointers handed out
// by the lookups stay valid while the table grows.
std::array<std::vector<std::unique_ptr<FileTypeEntry>>, kHashBuckets> FTMHashTable;

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

std::string_view WithoutTrailingBlanks(std::string_view text) {
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    return text;
}

// The type ends up on a Content-type header line.
bool HasControlCharacter(std::string_view text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return true;
    return false;
}

const FileTypeEntry *FindEntry(const char *upperExtension, size_t length, uint32_t hash) {
    for (const auto &entry : FTMHashTable[HashBucket(hash)]) {
        if (entry->hash == hash && entry->extensionLength == length &&
            std::memcmp(entry->extension, upperExtension, length) == 0)
            return entry.get();
    }
    return nullptr;
}

// Compared by name as well, so that an extension that merely shares the
// hash of HTML or HTM is not taken for a page.
bool IsHtmlEntry(const FileTypeEntry &entry) {
    std::string_view name(entry.extension, entry.extensionLength);
    return (entry.hash == HTML_Hash_Value && name == "HTML") ||
           (entry.hash == HTM_Hash_Value && name == "HTM");
}

// Stores the extensions of one line of the MIME type file; 0, or the error
// that ends the parse.
//
// Items that are too long for their field but within the file's limits are
// refused, not cut: a cut type or extension would make a wrong entry that
// nobody notices, while a refused one is reported and falls back to
// application/octet-stream.
int ParseFileTypeLine(std::string_view line) {
    line = line.substr(0, line.find(';'));
    size_t dot = line.find('.');
    if (dot == std::string_view::npos) return 0;

    std::string_view type = WithoutTrailingBlanks(line.substr(0, dot));
    if (type.size() > kMimeFileItemMax) {
        ConsolePrintf("Mime Type file contains line that is too long (len > 80).\n");
        return EINVAL;
    }
    if (type.size() > kMimeTypeMax) {
        ConsolePrintf("Mime Type file: type \"%.*s...\" too long (len(%zu) > %zu), line skipped.\n",
                      40, type.data(), type.size(), kMimeTypeMax);
        return 0;
    }
    if (HasControlCharacter(type)) {
        ConsolePrintf("Mime Type file: type contains a control character, line skipped.\n");
        return 0;
    }
    char mimeType[kMimeTypeMax + 1];
    std::memcpy(mimeType, type.data(), type.size());
    mimeType[type.size()] = '\0';

    std::string_view rest = line.substr(dot + 1);
    for (;;) {
        size_t next = rest.find('.');
        std::string_view piece = WithoutTrailingBlanks(rest.substr(0, next));
        if (piece.size() > kMimeFileItemMax) {
            ConsolePrintf("Mime Type file extension too long (len(%ld) > 2048).\n",
                          static_cast<long>(piece.size()));
            return EINVAL;
        }
        if (piece.size() > kExtensionMax && piece.size() <= kExtensionLookupMax) {
            ConsolePrintf("Mime Type file: extension too long (len(%zu) > %zu), skipped.\n",
                          piece.size(), kExtensionMax);
        } else {
            int error = 0;
            if (!insertHashEntry(mimeType, piece.data(), static_cast<int>(piece.size()), &error) &&
                error != 0)
                return error;
            ++HTMTableEntries;
        }
        if (next == std::string_view::npos) return 0;
        rest = rest.substr(next + 1);
    }
}

}  // namespace

uint32_t generateHash(const char *name, int length) {
    if (!name || length < 0) return 0;
    return NameHash(name, static_cast<size_t>(length));
}

int UpperCase(const char *source, int length, char *destination) {
    if (!source || !destination || length <= 0) return 0;
    for (int i = 0; i < length; ++i) {
        char c = source[i];
        destination[i] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
    return length;
}

const char *strChr(const char *s, int c) {
    if (!s) return nullptr;
    const char wanted = static_cast<char>(c);
    for (;; ++s) {
        if (*s == wanted) return s;
        if (*s == '\0') return nullptr;
    }
}

int insertHashEntry(const char *mimeType, const char *extension, int length, int *error) {
    if (!error) return 0;
    *error = 0;
    if (!mimeType || !extension || length < 1 || length > static_cast<int>(kExtensionLookupMax)) {
        *error = EINVAL;
        return 0;
    }
    size_t typeLength = strnlen(mimeType, kMimeTypeMax + 1);
    if (typeLength > kMimeTypeMax || length > static_cast<int>(kExtensionMax)) {
        *error = EMSGSIZE;
        return 0;
    }
    char upper[kExtensionMax + 1];
    uint32_t hash = NameHash(extension, static_cast<size_t>(length), upper);
    if (FindEntry(upper, static_cast<size_t>(length), hash)) return 0;  // the first line wins

    try {
        auto entry = std::make_unique<FileTypeEntry>();
        entry->hash = hash;
        entry->extensionLength = static_cast<uint32_t>(length);
        std::memcpy(entry->mimeType, mimeType, typeLength);
        entry->mimeType[typeLength] = '\0';
        std::memcpy(entry->extension, upper, static_cast<size_t>(length));
        entry->extension[length] = '\0';
        FTMHashTable[HashBucket(hash)].push_back(std::move(entry));
    } catch (const std::bad_alloc &) {
        ConsolePrintf("Memory allocation error inserting hash entry!\n");
        *error = ENOBUFS;
        return 0;
    }
    return 1;
}

int FindHashEntry(const char *extension, int length, const char **mimeType, int *notHtml) {
    if (mimeType) *mimeType = nullptr;
    if (notHtml) *notHtml = 1;
    if (!extension || length < 1 || length > static_cast<int>(kExtensionLookupMax)) return 0;
    uint32_t hash = NameHash(extension, static_cast<size_t>(length));
    const FileTypeEntry *entry = FindEntry(extension, static_cast<size_t>(length), hash);
    if (!entry) return 0;
    if (mimeType) *mimeType = entry->mimeType;
    if (notHtml) *notHtml = IsHtmlEntry(*entry) ? 0 : 1;
    return 1;
}

int buildFTMHashTable(FILE *file) {
    if (!file) return EINVAL;
    HTML_Hash_Value = NameHash("HTML", 4);
    HTM_Hash_Value = NameHash("HTM", 3);

    // Whole lines, however long: a line cut at a buffer's end would turn its
    // tail into a line of its own and store entries nobody wrote.
    char *raw = nullptr;
    size_t capacity = 0;
    int result = 0;
    for (;;) {
        ssize_t got = getline(&raw, &capacity, file);
        if (got < 0) {
            if (ferror(file)) result = errno == ENOMEM ? 105 : 5;
            break;
        }
        std::string_view line(raw, strnlen(raw, static_cast<size_t>(got)));
        result = ParseFileTypeLine(line);
        if (result != 0) break;
    }
    std::free(raw);
    return result;
}

int InitializeFileTypes() {
    try {
        std::string path = SystemPath(kMimeTypeFile);
        FILE *file = std::fopen(path.c_str(), "re");
        if (!file) {
            ConsolePrintf("fopen(%s): %s\n", path.c_str(), std::strerror(errno));
            return -1;
        }
        int result = buildFTMHashTable(file);
        std::fclose(file);
        if (result != 0) ConsolePrintf("Error (0x%0x) parsing MIMETYP.TXT file\n", result);
        return result;
    } catch (const std::bad_alloc &) {
        ConsolePrintf("Memory allocation error reading the MIME type file!\n");
        return ENOBUFS;
    }
}

void ResetFileTypesForTests() {
    for (auto &bucket : FTMHashTable) bucket.clear();
    HTMTableEntries = 0;
}

int BuildFileTypesFromTextForTests(std::string_view text) {
    std::string copy(text);  // fmemopen needs a writable buffer of non-zero size
    copy.push_back('\0');
    FILE *file = fmemopen(copy.data(), text.size() ? text.size() : 1, "r");
    if (!file) return errno;
    int result = text.empty() ? 0 : buildFTMHashTable(file);
    std::fclose(file);
    return result;
}

}  // namespace lantern

extern "C" const char *returnFileType(const char *extension, int length, int *notHtml) {
    const char *type = nullptr;
    int flag = 1;
    if (extension && length > 0 && length <= static_cast<int>(lantern::kExtensionLookupMax)) {
        char upper[lantern::kExtensionLookupMax];
        lantern::UpperCase(extension, length, upper);
        lantern::FindHashEntry(upper, length, &type, &flag);
    }
    if (!type) {
        type = lantern::APP_OCT_STRM;
        flag = 1;
    }
    if (notHtml) *notHtml = flag;
    return type;
}
