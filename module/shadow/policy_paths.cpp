// Path helpers of the policy walk: wildcard detection and component form.
#include <cstddef>
#include <cstring>

#include "shadow_policy.h"

extern "C" int CheckForWildCardsUTF8(const char *text) {
    if (!text) return 0;
    for (const unsigned char *s = reinterpret_cast<const unsigned char *>(text); *s; ++s) {
        if (*s == '*' || *s == '?') return 1;
        // U+F8FB to U+F8FF: EF A3 BB to EF A3 BF.
        if (s[0] == 0xEF && s[1] == 0xA3 && s[2] >= 0xBB && s[2] <= 0xBF) return 1;
    }
    return 0;
}

extern "C" int ConvertLinuxPathToPCC(const char *path, unsigned char *out, size_t outSize) {
    if (!path || !out) return -1;
    int count = 0;
    size_t used = 0;
    for (const char *p = path; *p;) {
        while (*p == '/') ++p;
        if (!*p) break;
        const char *end = std::strchr(p, '/');
        size_t length = end ? static_cast<size_t>(end - p) : std::strlen(p);
        if (length > 255 || used + 1 + length > outSize) return -1;
        out[used++] = static_cast<unsigned char>(length);
        std::memcpy(out + used, p, length);
        used += length;
        ++count;
        p += length;
    }
    return count;
}

extern "C" const unsigned char *FindLastComponent(const unsigned char *components, int count) {
    if (!components || count <= 0) return nullptr;
    const unsigned char *p = components;
    for (int i = 1; i < count; ++i) p += 1 + *p;
    return p;
}
