#include "http/request_parser.h"

#include <locale.h>
#include <strings.h>
#include <time.h>

#include <cstring>
#include <iterator>

#include "core/registry.h"
#include "lang/language.h"
#include "lang/thread_locale.h"
#include "lantern/lantern.h"
#include "login/login.h"

namespace lantern {
namespace {

constexpr const char *kMethods[kMethodCount] = {
    "GET",   "HEAD",     "POST",      "PUT",  "DELETE", "OPTIONS", "COPY",       "MOVE",
    "MKCOL", "PROPFIND", "PROPPATCH", "LOCK", "UNLOCK", "MKREF",   "ORDERPATCH",
};

struct HeaderName {
    const char *name;  // with its colon, upper case
    int type;
};

constexpr HeaderName kHeaderNames[] = {
    {"MIME-VERSION:", 0},
    {"CONTENT-TYPE:", 1},
    {"CONTENT-LENGTH:", 5},
    {"CONTENT-LANGUAGE:", 6},
    {"ALLOW:", 7},
    {"PUBLIC:", 8},
    {"DATE:", 9},
    {"EXPIRES:", 10},
    {"LAST-MODIFIED:", 11},
    {"URI:", 13},
    {"DERIVED-FROM:", 14},
    {"LINK:", 16},
    {"PRAGMA:", 17},
    {"CONNECTION:", 23},
    {"ACCEPT:", 24},
    {"ACCEPT-CHARSET:", 25},
    {"ACCEPT-ENCODING:", 26},
    {"ACCEPT-LANGUAGE:", 27},
    {"AUTHORIZATION:", 28},
    {"CONTENT-ENCODING:", 29},
    {"FROM:", 31},
    {"IF-MODIFIED-SINCE:", 32},
    {"LOCATION:", 33},
    {"REFERER:", 35},
    {"RETRY-AFTER:", 36},
    {"SERVER:", 37},
    {"USER-AGENT:", 39},
    {"WWW-AUTHENTICATE:", 40},
    {"PROXY-AUTHENTICATE:", 41},
    {"ACCEPT-RANGES:", 42},
    {"SET-COOKIE:", 43},
    {"COOKIE:", 44},
    {"CONTENT-DISPOSITION:", 47},
    {"AGE:", 48},
    {"CACHE-CONTROL:", 49},
    {"CONTENT-LOCATION:", 51},
    {"CONTENT-MD5:", 52},
    {"CONTENT-RANGE:", 53},
    {"ETAG:", 54},
    {"HOST:", 55},
    {"IF-MATCH:", 56},
    {"IF-NONE-MATCH:", 57},
    {"IF-RANGE:", 58},
    {"IF-UNMODIFIED-SINCE:", 59},
    {"MAX-FORWARDS:", 60},
    {"PROXY-AUTHORIZATION:", 61},
    {"RANGE:", 62},
    {"TRANSFER-ENCODING:", 63},
    {"UPGRADE:", 64},
    {"VARY:", 65},
    {"VIA:", 66},
    {"WARNING:", 67},
};
static_assert(std::size(kHeaderNames) == 52);

constexpr int kTypeVersion = 18;
constexpr int kTypeRawHeaders = 22;
constexpr int kTypeConnection = 23;
constexpr int kTypeAcceptLanguage = 27;
constexpr int kTypeAuthorization = 28;
constexpr int kTypeIfModifiedSince = 32;
constexpr int kTypeCookie = 44;
constexpr int kTypeHost = 55;

// A blank is any byte from 1 to 32, line ends included.
inline bool IsBlank(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u >= 1 && u <= 32;
}
inline bool IsLineEnd(char c) {
    return c == '\r' || c == '\n';
}
inline bool IsInlineBlank(char c) {
    return IsBlank(c) && !IsLineEnd(c);
}
inline bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Records an item of the head in the header table. Offsets and lengths are
// bounded by the 8192-byte head, so both fit their 16 bits; anything outside
// the head is not recorded.
void StoreItem(WorkObject *work, int type, const char *value, size_t length) {
    constexpr size_t kHead = sizeof work->requestHeader - 1;  // without the terminator
    static_assert(kHead <= 0xFFFF);
    const auto base = reinterpret_cast<uintptr_t>(work->requestHeader);
    const auto at = reinterpret_cast<uintptr_t>(value);
    if (type < 0 || type >= kQueryInfoTypes || at < base || at > base + kHead) return;
    const size_t offset = at - base;
    if (length > kHead - offset) return;
    work->headerTable[type] = static_cast<uint32_t>(offset) | static_cast<uint32_t>(length) << 16;
}

// Copies the run of bytes above 32 at p (up to end) into the scratch buffer,
// terminated. Returns its length, or -1 when it has kScratchSize bytes or more.
int CopyWord(const char *p, const char *end, char *scratch) {
    int n = 0;
    while (p + n < end && !IsBlank(p[n]) && p[n] != '\0') {
        if (n == kScratchSize - 1) return -1;
        scratch[n] = p[n];
        ++n;
    }
    scratch[n] = '\0';
    return n;
}

// Decimal number at p; false when there is no digit or it does not fit.
bool ParseNumber(const char *&p, const char *end, int &value) {
    if (p >= end || !IsDigit(*p)) return false;
    long v = 0;
    while (p < end && IsDigit(*p)) {
        v = v * 10 + (*p++ - '0');
        if (v > 0x7FFFFFFF) return false;
    }
    value = static_cast<int>(v);
    return true;
}

// Finds "HTTP/" that follows a blank, or a line feed, from p on.
const char *FindVersionOrLineEnd(const char *p, const char *end, const char *urlStart) {
    for (; p < end; ++p) {
        if (*p == '\n') return p;
        if (p > urlStart && IsBlank(p[-1]) && end - p >= 5 && std::memcmp(p, "HTTP/", 5) == 0)
            return p;
    }
    return end;
}

LoginCheck g_loginCheck = DoKVSLocalLogin;

// Parser diagnostics are wanted only while requests are being debugged.
#define REQUEST_DEBUG(...)                        \
    do {                                          \
        if (ReqDbgFlag > 0) Dprintf(__VA_ARGS__); \
    } while (0)

// What the header lines hand on to the later steps.
struct HeadFacts {
    const char *acceptLanguage = nullptr;
    int acceptLanguageLength = 0;
    const char *authorization = nullptr;
    int authorizationLength = 0;
    bool cookieFound = false;
    int cookieLength = 0;
    char cookie[kLoginCookieSize] = {};
};

struct RequestLine {
    char *url = nullptr;
    int urlLength = 0;
    const char *next = nullptr;  // first byte of the header lines
};

void ResetParsedRequest(WorkObject *work) {
    // Keep the connection's own bits (TLS among them); the rest belongs to
    // the previous request.
    work->flags &= 0xFF000000u;
    work->ifModifiedSince = 0;
    if (work->service) ReleaseServiceMethod(work->service);
    work->service = nullptr;
    // Cleared up front so a request refused early never shows the previous
    // request's items to the request log or the error page.
    std::memset(work->headerTable, 0, sizeof work->headerTable);
    work->method = -1;
    work->versionMajor = work->versionMinor = 0;
    work->path = work->query = nullptr;
    work->pathLength = work->queryLength = 0;
    work->progressMark = 0;
    work->decodedPath[0] = '\0';
    std::memcpy(work->locale, "C", 2);
}

int ParseRequestLine(WorkObject *work, const char *end, RequestLine &line) {
    char *p = work->requestHeader;
    while (p < end && IsBlank(*p)) ++p;
    if (p == end) {
        REQUEST_DEBUG("[parseREQ] no data");
        return 400;
    }

    const int verbLength = CopyWord(p, end, work->scratch);
    if (verbLength < 0) return 414;
    work->method = -1;
    for (int i = 0; i < kMethodCount; ++i) {
        if (std::strlen(kMethods[i]) == static_cast<size_t>(verbLength) &&
            strcasecmp(kMethods[i], work->scratch) == 0) {
            work->method = i;
            break;
        }
    }
    if (work->method < 0) {
        REQUEST_DEBUG("[parseREQ] bad HTTP verb");
        return 400;
    }
    p += verbLength;

    while (p < end && IsInlineBlank(*p)) ++p;
    if (p == end || IsLineEnd(*p)) {
        REQUEST_DEBUG("[parseREQ] no data #1\n");
        return 400;
    }

    char *url = p;
    if (*p != '?') {
        while (p < end && *p != '?' && *p != '#' && *p != '=' && !IsBlank(*p)) ++p;
        if (p == end) {
            REQUEST_DEBUG("[parseREQ] no data #2\n");
            return 400;
        }
    }

    const char *found = FindVersionOrLineEnd(p, end, url);
    char *urlEnd;
    const char *lineFeed;
    const char *versionToken = nullptr;
    const char *versionEnd = nullptr;
    if (found < end && *found == 'H') {
        urlEnd = const_cast<char *>(found) - 1;
        const char *v = found + 5;
        if (!ParseNumber(v, end, work->versionMajor)) {
            REQUEST_DEBUG("[parseREQ] bad major version");
            return 400;
        }
        if (v >= end || *v != '.') {
            REQUEST_DEBUG("[parseREQ] bad major version missing '.'");
            return 400;
        }
        ++v;
        if (!ParseNumber(v, end, work->versionMinor)) {
            REQUEST_DEBUG("[parseREQ] bad minor version");
            return 400;
        }
        versionToken = found;
        versionEnd = v;
        lineFeed = static_cast<const char *>(std::memchr(v, '\n', static_cast<size_t>(end - v)));
    } else {
        // No version: an HTTP/0.9 style line. Its line end is not part of the URL.
        work->versionMajor = 0;
        work->versionMinor = 9;
        lineFeed = found < end ? found : nullptr;
        urlEnd = const_cast<char *>(found);
    }
    while (urlEnd > url && IsBlank(urlEnd[-1])) --urlEnd;

    const long urlLength = urlEnd - url;
    if (urlLength > kMaxUrlLength) {
        Dprintf("[parseMsg] URL too long (%d)", static_cast<int>(urlLength));
        return 400;
    }
    // A request line alone is refused: at least one header line must follow
    // (the blank line that ends every head does not count as one).
    const char *rest = lineFeed ? lineFeed + 1 : end;
    while (rest < end && (*rest == '\r' || *rest == '\n')) ++rest;
    if (!lineFeed || rest >= end) {
        REQUEST_DEBUG("[parseREQ] missing token data");
        return 400;
    }
    // Terminated so that the query handed to handlers is a string as well.
    if (urlEnd < end) *urlEnd = '\0';
    if (versionToken)
        StoreItem(work, kTypeVersion, versionToken, static_cast<size_t>(versionEnd - versionToken));

    line.url = url;
    line.urlLength = static_cast<int>(urlLength);
    line.next = lineFeed + 1;
    return 200;
}

void NoteSpecialHeader(WorkObject *work, int type, const char *value, int length,
                       HeadFacts &facts) {
    switch (type) {
        case kTypeConnection: {
            int i = 0;
            while (i < length && IsInlineBlank(value[i])) ++i;
            if (length - i >= 10 && strncasecmp(value + i, "Keep-Alive", 10) == 0)
                work->flags |= kWorkKeepAlive;
            break;
        }
        case kTypeAcceptLanguage:
            facts.acceptLanguage = value;
            facts.acceptLanguageLength = length;
            break;
        case kTypeAuthorization:
            facts.authorization = value;
            facts.authorizationLength = length;
            break;
        case kTypeIfModifiedSince: {
            char date[64];
            const int n = length < static_cast<int>(sizeof date) - 1 ? length : sizeof date - 1;
            std::memcpy(date, value, static_cast<size_t>(n));
            date[n] = '\0';
            convertIfModifiedSinceString(work, date);
            break;
        }
        case kTypeCookie: {
            // The value ends at the line end, which the pair parser treats as the end.
            int size = kLoginCookieSize;
            if (HttpFindNameAndValue(value, kLoginCookieName, facts.cookie, &size) == 0) {
                facts.cookieFound = true;
                facts.cookieLength = size;
            }
            break;
        }
        default:
            break;
    }
}

int ParseHeaderLines(WorkObject *work, const char *p, const char *end, HeadFacts &facts) {
    while (p < end) {
        const int nameLength = CopyWord(p, end, work->scratch);
        if (nameLength < 0) return 414;
        p += nameLength;
        // Blanks up to the line end only: an empty value must not take the next line.
        while (p < end && IsInlineBlank(*p)) ++p;
        if (p >= end) break;

        int type;
        if (mapTokenToQueryInfoType(work->scratch, nameLength, &type)) {
            const char *value = p;
            while (p < end && !IsLineEnd(*p)) ++p;
            const int length = static_cast<int>(p - value);
            StoreItem(work, type, value, static_cast<size_t>(length));
            NoteSpecialHeader(work, type, value, length, facts);
        }
        while (p < end && *p != '\n') ++p;
        while (p < end && IsLineEnd(*p)) ++p;
    }
    StoreItem(work, kTypeRawHeaders, work->requestHeader,
              static_cast<size_t>(p - work->requestHeader));
    return 200;
}

// The keyword that names the service: "/" for the bare root, else the first
// segment of the decoded path.
void ServiceKeyword(const WorkObject *work, const char *&keyword, int &length) {
    if (work->pathLength == 1 && work->path[0] == '/' && work->queryLength == 0) {
        keyword = "/";
        length = 1;
        return;
    }
    const char *k = work->decodedPath;
    if (*k == '/') ++k;
    int n = 0;
    while (k[n] && k[n] != '/' && k[n] != '?' && k[n] != '=') ++n;
    keyword = k;
    length = n;
}

int LoginFromAuthorization(WorkObject *work, const HeadFacts &facts) {
    const char *p = facts.authorization;
    const char *end = p + facts.authorizationLength;
    while (p < end && IsInlineBlank(*p)) ++p;
    const int schemeLength = CopyWord(p, end, work->scratch);
    if (schemeLength < 0) return 414;
    if (schemeLength < 5 || strncasecmp(work->scratch, "BASIC", 5) != 0) return 200;
    p += schemeLength;
    while (p < end && IsInlineBlank(*p)) ++p;
    // The login check may use the scratch area itself, so the credentials get their own copy.
    char credentials[kScratchSize];
    const int length = CopyWord(p, end, credentials);
    if (length < 0) return 414;
    return g_loginCheck(work, credentials, length);
}

int FindServiceAndLogin(WorkObject *work, const RequestLine &line, HeadFacts &facts) {
    if (!CrackUrl(line.url, line.urlLength, 0, work)) {
        REQUEST_DEBUG("[parseREQ] CrackURL(%s) failed", line.url);
        return 400;
    }
    DecodePercent(work->path, work->pathLength, work->decodedPath, kDecodedPathSize);

    const char *keyword;
    int keywordLength;
    ServiceKeyword(work, keyword, keywordLength);
    work->service = FindServiceMethod(keyword, keywordLength);
    if (!work->service) {
        REQUEST_DEBUG("[parseREQ] FindServiceMethod(%.*s) method not found", keywordLength,
                      keyword);
        return 405;
    }

    constexpr size_t kProgressLength = sizeof kProgressPrefix - 1;
    if (static_cast<size_t>(line.urlLength) >= kProgressLength &&
        std::memcmp(line.url, kProgressPrefix, kProgressLength) == 0) {
        work->progressMark = 1;
        return 200;
    }
    work->progressMark = 0;

    if (facts.authorization) return LoginFromAuthorization(work, facts);
    if (facts.cookieFound) return g_loginCheck(work, facts.cookie, facts.cookieLength);
    return 200;
}

void SelectRequestLocale(WorkObject *work, const HeadFacts &facts) {
    const char *locale = nullptr;
    if (facts.acceptLanguage &&
        !MapLocaleString(facts.acceptLanguage, facts.acceptLanguageLength, &locale)) {
        Dprintf("lanternd: Unable to map query language to locale string. Language:%.*s Length:%d",
                facts.acceptLanguageLength, facts.acceptLanguage, facts.acceptLanguageLength);
        locale = nullptr;
    }
    if (!locale) locale = "C";
    const size_t n = strnlen(locale, kLocaleNameSize - 1);
    std::memcpy(work->locale, locale, n);
    work->locale[n] = '\0';
    // The full name is selected; the work object keeps what fits its field.
    SelectThreadLocale(locale);
}

}  // namespace

void SetLoginCheckForTests(LoginCheck check) {
    g_loginCheck = check ? check : DoKVSLocalLogin;
}

const char *MethodName(int index) {
    return index >= 0 && index < kMethodCount ? kMethods[index] : nullptr;
}

bool HeaderValue(const WorkObject *work, int type, const char **value, int *length) {
    if (!IsValidWork(work) || type < 0 || type >= kQueryInfoTypes) return false;
    const uint32_t entry = work->headerTable[type];
    const uint32_t offset = entry & 0xFFFF;
    const uint32_t n = entry >> 16;
    if (n == 0 || offset + n > sizeof work->requestHeader) return false;
    if (value) *value = work->requestHeader + offset;
    if (length) *length = static_cast<int>(n);
    return true;
}

int mapTokenToQueryInfoType(const char *token, int length, int *type) {
    if (!token || length < 4 || length > 20) return 0;
    for (const HeaderName &h : kHeaderNames) {
        if (std::strlen(h.name) == static_cast<size_t>(length) &&
            strncasecmp(h.name, token, static_cast<size_t>(length)) == 0) {
            if (type) *type = h.type;
            return 1;
        }
    }
    return 0;
}

int CrackUrl(char *url, int length, int, WorkObject *work) {
    if (!url || length <= 0 || !work) return 0;
    char *p = url;
    char *end = url + length;
    if (*p != '/') {
        size_t scheme = 0;
        if (length >= 7 && strncasecmp(url, "HTTP://", 7) == 0)
            scheme = 7;
        else if (length >= 8 && strncasecmp(url, "HTTPS://", 8) == 0)
            scheme = 8;
        else
            return 0;
        char *host = url + scheme;
        auto *slash = static_cast<char *>(std::memchr(host, '/', static_cast<size_t>(end - host)));
        if (!slash) return 0;
        StoreItem(work, kTypeHost, host, static_cast<size_t>(slash - host));
        p = slash;
    }
    char *queryStart = nullptr;
    if (p < end && (*p == '?' || *p == '#')) {
        queryStart = p;
    } else {
        for (char *q = p + 1; q < end; ++q) {
            if (*q == '?' || *q == '#') {
                queryStart = q;
                break;
            }
        }
    }
    work->path = p;
    work->pathLength = static_cast<int>((queryStart ? queryStart : end) - p);
    work->query = queryStart;
    work->queryLength = queryStart ? static_cast<int>(end - queryStart) : 0;
    return 1;
}

const char *convertIfModifiedSinceString(WorkObject *work, const char *value) {
    if (!work || !value) return nullptr;
    while (IsBlank(*value)) ++value;
    // The last two are the RFC 1123 and RFC 850 forms that browsers send; the
    // first four alone never match a date with a comma after the day name.
    static const char *const kFormats[] = {
        "%a %d %b %Y %T", "%a %d %b %y %T",  "%a %b %d %T %Y",
        "%a %b %d %T %y", "%a, %d %b %Y %T", "%a, %d-%b-%y %T",
    };
    // Day and month names are English whatever locale the thread has selected.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    const locale_t previous = cLocale ? uselocale(cLocale) : static_cast<locale_t>(0);
    const char *rest = nullptr;
    for (const char *format : kFormats) {
        struct tm tm {};
        rest = strptime(value, format, &tm);
        if (rest) {
            const time_t t = timegm(&tm);
            work->ifModifiedSince = t > 0 ? static_cast<int64_t>(t) : 0;
            break;
        }
    }
    if (cLocale) uselocale(previous);
    return rest;
}

int parseRequestMsg(WorkObject *work) {
    if (!IsValidWork(work)) return 400;
    ResetParsedRequest(work);

    HeadFacts facts;
    RequestLine line;
    // Everything below reads only up to the terminator, which the head must have.
    const size_t headLength = strnlen(work->requestHeader, sizeof work->requestHeader);
    const char *end = work->requestHeader + headLength;
    int status = headLength == sizeof work->requestHeader ? 400 : ParseRequestLine(work, end, line);
    if (status == 200) status = ParseHeaderLines(work, line.next, end, facts);
    if (status == 200) status = FindServiceAndLogin(work, line, facts);

    SelectRequestLocale(work, facts);
    if (ReqDbgFlag > 0) {
        if (status == 200) {
            const char *keyword;
            int keywordLength;
            ServiceKeyword(work, keyword, keywordLength);
            Dprintf("\n[parseREQ] method found '%s' kw='%.*s' url='%s'",
                    work->service ? work->service->displayName : "", keywordLength, keyword,
                    work->decodedPath);
            Dprintf("[parseREQ] pbuf='%.*s' locale='%s'", work->queryLength,
                    work->query ? work->query : "", work->locale);
        } else {
            Dprintf("[parseREQ] failed %d", status);
        }
    }
    return status;
}

}  // namespace lantern
