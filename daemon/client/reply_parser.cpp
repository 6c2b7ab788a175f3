// Parsing the head of a reply to one of the client's requests into the same
// header table that request heads use, so that HttpQueryInfo reads both.
#include <strings.h>

#include <cstring>

#include "client/http_client.h"
#include "http/request_parser.h"
#include "lantern/lantern.h"

namespace lantern {
namespace {

constexpr int kTypeVersion = 18;
constexpr int kTypeStatusCode = 19;
constexpr int kTypeStatusText = 20;
constexpr int kTypeRawHeaders = 22;
constexpr int kTypeConnection = 23;

bool IsLineEnd(char c) {
    return c == '\r' || c == '\n';
}
bool IsInlineBlank(char c) {
    return c == ' ' || c == '\t';
}

void Store(WorkObject *work, int type, const char *value, size_t length) {
    const size_t offset = static_cast<size_t>(value - work->requestHeader);
    if (offset > 0xFFFF || length > 0xFFFF) return;
    work->headerTable[type] = static_cast<uint32_t>(offset) | static_cast<uint32_t>(length) << 16;
}

// Decimal number at p (advanced past it); false without a digit or on overflow.
bool Number(const char *&p, const char *end, int &value) {
    if (p >= end || *p < '0' || *p > '9') return false;
    long v = 0;
    while (p < end && *p >= '0' && *p <= '9') {
        v = v * 10 + (*p++ - '0');
        if (v > 0x7FFFFFFF) return false;
    }
    value = static_cast<int>(v);
    return true;
}

const char *LineEnd(const char *p, const char *end) {
    while (p < end && !IsLineEnd(*p)) ++p;
    return p;
}

const char *NextLine(const char *p, const char *end) {
    while (p < end && *p != '\n') ++p;
    return p < end ? p + 1 : end;
}

}  // namespace

int parseReplyMsg(WorkObject *work) {
    const char *p = work->requestHeader;
    const char *end = work->headerWrite;
    // Line ends left over from the previous reply's chunk trailer.
    while (p < end && IsLineEnd(*p)) ++p;
    if (p >= end) return 400;

    const char *lineEnd = LineEnd(p, end);
    const char *version = nullptr;
    for (const char *q = p; q + 5 <= lineEnd; ++q)
        if (std::memcmp(q, "HTTP/", 5) == 0) {
            version = q;
            break;
        }
    if (!version) return 400;
    const char *v = version + 5;
    int major = 0, minor = 0;
    if (!Number(v, lineEnd, major) || v >= lineEnd || *v != '.') return 400;
    ++v;
    if (!Number(v, lineEnd, minor)) return 400;

    std::memset(work->headerTable, 0, sizeof work->headerTable);
    work->flags &= ~kWorkKeepAlive;
    work->versionMajor = major;
    work->versionMinor = minor;
    Store(work, kTypeVersion, version, static_cast<size_t>(v - version));
    while (v < lineEnd && IsInlineBlank(*v)) ++v;
    const char *code = v;
    int status = 0;
    if (!Number(v, lineEnd, status)) return 400;
    work->replyStatus = status;
    Store(work, kTypeStatusCode, code, static_cast<size_t>(v - code));
    while (v < lineEnd && IsInlineBlank(*v)) ++v;
    Store(work, kTypeStatusText, v, static_cast<size_t>(lineEnd - v));

    p = NextLine(lineEnd, end);
    while (p < end && !IsLineEnd(*p)) {
        int n = 0;
        while (p + n<end &&static_cast<unsigned char>(p[n])> 32) {
            if (n == kScratchSize - 1) return 414;
            work->scratch[n] = p[n];
            ++n;
        }
        work->scratch[n] = '\0';
        const char *value = p + n;
        while (value < end && IsInlineBlank(*value)) ++value;
        const char *valueEnd = LineEnd(value, end);
        int type = 0;
        if (mapTokenToQueryInfoType(work->scratch, n, &type)) {
            Store(work, type, value, static_cast<size_t>(valueEnd - value));
            if (type == kTypeConnection && valueEnd - value >= 5 &&
                strncasecmp(value, "Keep-", 5) == 0)
                work->flags |= kWorkKeepAlive;
        } else if (ReplyDebug) {
            Dprintf("Error Encountered unknown header type (%s).\n", work->scratch);
        }
        p = NextLine(valueEnd, end);
    }
    Store(work, kTypeRawHeaders, work->requestHeader, static_cast<size_t>(p - work->requestHeader));
    work->flags |= kWorkReplyParsed;
    return 0;
}

}  // namespace lantern
