// String helpers that handlers use on URLs, form data and cookies.
#include <cerrno>
#include <climits>
#include <cstring>

#include "http/request_parser.h"
#include "lantern/lantern.h"

namespace lantern {
namespace {

// Pairs are "name=value" separated by "&" or ";"; any byte below 32 (the
// terminator included) ends the text.
inline bool IsControl(char c) {
    return static_cast<unsigned char>(c) < 32;
}
inline bool IsPairEnd(char c) {
    return c == '&' || c == ';';
}

// Hex digits are not checked: other characters give other nibble values, which
// is what module code that builds such URLs has always relied on.
inline unsigned Nibble(char c) {
    unsigned v = static_cast<unsigned char>(c) - static_cast<unsigned>('0');
    if (static_cast<int>(v) > 9) v = ((v & 31u) - 7u);
    return v;
}

constexpr int kPairNameSize = 2048;

}  // namespace

int DecodePercent(const char *src, int srcLength, char *dst, int dstSize) {
    if (!dst || dstSize <= 0) return 0;
    const int room = dstSize - 1;
    int out = 0;
    int i = 0;
    while (src && i < srcLength && out < room) {
        if (src[i] == '%' && i + 2 < srcLength) {
            dst[out++] = static_cast<char>(Nibble(src[i + 1]) * 16u + Nibble(src[i + 2]));
            i += 3;
        } else if (src[i] == '%' && i + 2 == srcLength) {
            // A cut-off escape yields its one nibble and ends the text.
            dst[out++] = static_cast<char>(Nibble(src[i + 1]));
            break;
        } else {
            dst[out++] = src[i++];
        }
    }
    dst[out] = '\0';
    return out;
}

}  // namespace lantern

using lantern::IsControl;
using lantern::IsPairEnd;

extern "C" char *HttpUnConvertName(const char *src, char *dst, int srcLength) {
    if (!dst) return nullptr;
    if (!src || srcLength < 0) srcLength = 0;
    // The result is never longer than the source.
    const int capacity = srcLength < INT_MAX ? srcLength + 1 : INT_MAX;
    return dst + lantern::DecodePercent(src, srcLength, dst, capacity);
}

extern "C" char *HTMLConvertName(const char *src, char *dst, int srcLength) {
    if (!dst) return nullptr;
    char *out = dst;
    for (int i = 0; src && i < srcLength && src[i]; ++i) {
        const char *escape = src[i] == ' '   ? "%20"
                             : src[i] == '#' ? "%23"
                             : src[i] == '%' ? "%25"
                                             : nullptr;
        if (escape) {
            std::memcpy(out, escape, 3);
            out += 3;
        } else {
            *out++ = src[i];
        }
    }
    *out = '\0';
    return out;
}

namespace {

// Copies up to capacity - 1 bytes of [from, from + length) into out and
// terminates it; capacity 0 writes nothing. True when the whole text fitted.
bool CopyBounded(const char *from, int length, char *out, int capacity) {
    if (capacity <= 0) return false;  // not even room for the terminator
    const int n = length < capacity - 1 ? length : capacity - 1;
    std::memcpy(out, from, static_cast<size_t>(n));
    out[n] = '\0';
    return n == length;
}

void Empty(char *out, const int *capacity) {
    if (out && capacity && *capacity > 0) out[0] = '\0';
}

void PlusToBlank(char *text) {
    for (; *text; ++text)
        if (*text == '+') *text = ' ';
}

}  // namespace

extern "C" int HttpParseBuffer(const char *buffer, int index, char *name, int *nameSize,
                               char *value, int *valueSize, const char **next) {
    if (!buffer || !name || !value || !nameSize || !valueSize) return EINVAL;
    Empty(name, nameSize);
    Empty(value, valueSize);

    const char *p = buffer;
    for (int skipped = 0; skipped < index; ++skipped) {  // a negative index means the first pair
        if (IsPairEnd(*p)) ++p;
        while (*p != '=') {
            if (IsControl(*p)) return ENODATA;
            ++p;
        }
        ++p;
        while (!IsPairEnd(*p)) {
            if (IsControl(*p)) return ENODATA;
            ++p;
        }
    }
    // The separator in front of the wanted pair is not part of its name.
    if (IsPairEnd(*p)) ++p;
    while (*p == ' ') ++p;
    if (IsControl(*p)) return ENODATA;

    const char *nameStart = p;
    while (*p != '=') {
        if (IsControl(*p)) return ENODATA;
        ++p;
    }
    const int nameLength = static_cast<int>(p - nameStart);
    const int nameCapacity = *nameSize;
    bool overflow = false;
    if (CopyBounded(nameStart, nameLength, name, nameCapacity)) {
        *nameSize = nameLength;
    } else {
        *nameSize = nameLength + 1;
        overflow = true;
    }
    if (nameCapacity > 0) PlusToBlank(name);

    const char *valueStart = ++p;
    while (!IsPairEnd(*p) && !IsControl(*p)) ++p;
    const int valueLength = static_cast<int>(p - valueStart);
    if (!CopyBounded(valueStart, valueLength, value, *valueSize)) {
        *valueSize = valueLength + 1;
        return EOVERFLOW;
    }
    *valueSize = valueLength;
    if (overflow) return EOVERFLOW;
    if (next) *next = p;
    return 0;
}

extern "C" int HttpFindNameAndValue(const char *buffer, const char *name, char *value,
                                    int *valueSize) {
    if (!buffer || !name || !*name || !value || !valueSize) return EINVAL;
    const size_t wantedLength = std::strlen(name);
    char pairName[lantern::kPairNameSize];
    const char *p = buffer;
    for (;;) {
        if (IsPairEnd(*p)) ++p;
        while (*p == ' ') ++p;
        const char *nameStart = p;
        while (*p != '=') {
            if (IsControl(*p) || p - nameStart >= lantern::kPairNameSize - 1) {
                Empty(value, valueSize);
                return ENODATA;
            }
            ++p;
        }
        const size_t nameLength = static_cast<size_t>(p - nameStart);
        std::memcpy(pairName, nameStart, nameLength);
        pairName[nameLength] = '\0';
        PlusToBlank(pairName);
        ++p;  // past "="
        if (nameLength == wantedLength && std::memcmp(pairName, name, nameLength) == 0) {
            const char *valueStart = p;
            while (!IsPairEnd(*p) && !IsControl(*p)) ++p;
            const int valueLength = static_cast<int>(p - valueStart);
            if (!CopyBounded(valueStart, valueLength, value, *valueSize)) {
                Empty(value, valueSize);
                *valueSize = valueLength + 1;
                return EOVERFLOW;
            }
            *valueSize = valueLength;
            return 0;
        }
        while (!IsPairEnd(*p)) {
            if (IsControl(*p)) {
                Empty(value, valueSize);
                return ENODATA;
            }
            ++p;
        }
    }
}

extern "C" char *RCMovB(const void *src, void *dst, int count) {
    if (!dst) return nullptr;
    if (!src || count <= 0) return static_cast<char *>(dst);
    std::memmove(dst, src, static_cast<size_t>(count));
    return static_cast<char *>(dst) + count;
}
