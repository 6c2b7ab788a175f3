// Character-set texts: the page META line and the local-to-browser title copy.
#include <cerrno>
#include <cstring>
#include <iterator>

#include "lantern/lantern.h"

int LanternLanguageID = 0;  // declared extern "C" in lantern.h

namespace {

#define LANTERN_CHARSET_META(charset) \
    "<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=" charset "\">\n"

constexpr const char *kDefaultCharSetText = LANTERN_CHARSET_META("ISO-8859-1");

// Indexed by LanternLanguageID - 1.
constexpr const char *kCharSetTexts[] = {
    LANTERN_CHARSET_META("GB2312"),     LANTERN_CHARSET_META("ISO-8859-1"),
    LANTERN_CHARSET_META("ISO-8859-1"), LANTERN_CHARSET_META("ISO-8859-1"),
    LANTERN_CHARSET_META("ISO-8859-1"), LANTERN_CHARSET_META("ISO-8859-1"),
    LANTERN_CHARSET_META("ISO-8859-1"), LANTERN_CHARSET_META("ISO-8859-1"),
    LANTERN_CHARSET_META("SJIS"),       LANTERN_CHARSET_META("EUC-KR"),
    LANTERN_CHARSET_META("ISO-8859-1"), LANTERN_CHARSET_META("ISO-8859-1"),
    LANTERN_CHARSET_META("CP866"),      LANTERN_CHARSET_META("ISO-8859-1"),
    LANTERN_CHARSET_META("ISO-8859-1"), LANTERN_CHARSET_META("BIG5"),
};
static_assert(std::size(kCharSetTexts) == 16);

#undef LANTERN_CHARSET_META

}  // namespace

extern "C" const char *GetHTMLCharSetText(void) {
    int id = LanternLanguageID;
    if (id < 1 || id > static_cast<int>(std::size(kCharSetTexts))) return kDefaultCharSetText;
    return kCharSetTexts[id - 1];
}

// The local and the browser character set are the same, so this is a copy.
extern "C" int LocalToBrowserCharSet(const char *source, int length, char *destination,
                                     int *outLength) {
    if (!source || !destination || !outLength || length < 0) return EINVAL;
    std::memmove(destination, source, static_cast<size_t>(length));
    *outLength = length;
    return 0;
}
