// Names made safe for old-style URLs, and the split of a URL path into
// length-prefixed components.
#include <cstdio>
#include <cstring>

#include "page_helpers.h"

namespace {

char *ConvertName(const char *in, char *out, int maxLength, bool apostrophe) {
    char *o = out;
    if (in) {
        for (int i = 0; (maxLength < 0 || i < maxLength) && in[i]; ++i) {
            const char c = in[i];
            const char *escape = c == '%'                    ? "%25"
                                 : c == '#'                  ? "%23"
                                 : c == ' '                  ? "%20"
                                 : (apostrophe && c == '\'') ? "%27"
                                                             : nullptr;
            if (escape) {
                std::memcpy(o, escape, 3);
                o += 3;
            } else {
                *o++ = c;
            }
        }
    }
    *o = '\0';
    return out;
}

}  // namespace

extern "C" {

char *httpConvertName(const char *in, char *out, int maxLength) {
    return ConvertName(in, out, maxLength, false);
}

char *httpConvertNameEnh(const char *in, char *out, int maxLength) {
    return ConvertName(in, out, maxLength, true);
}

int ConvertToComponentPath(char *path) {
    if (!path) return 0;
    int count = 0;
    char *p = path;
    while (*p == '/') {
        char *start = p + 1;
        char *end = start;
        while (*end && *end != '/' && *end != '?' && *end != '=' && *end != '#') ++end;
        const size_t length = static_cast<size_t>(end - start);
        if (length > 255) break;  // cannot be written as one length byte
        *p = static_cast<char>(length);
        ++count;
        p = end;
    }
    return count;
}

}  // extern "C"
