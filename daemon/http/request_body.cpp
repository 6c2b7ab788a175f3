#include "http/request_body.h"

#include <strings.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "core/registry.h"
#include "core/settings.h"
#include "http/request_parser.h"
#include "lantern/lantern.h"
#include "login/login.h"
#include "net/connection_io.h"

namespace lantern {
namespace {

constexpr uint32_t kPage = 4096;
constexpr int kContentLengthType = 5;
constexpr int kTransferEncodingType = 63;
constexpr uint64_t kMaxChunkSize = kMaxBodyLength;

uint32_t RoundUpToPage(uint64_t n) {
    return static_cast<uint32_t>((n + kPage - 1) / kPage * kPage);
}

// Lines of the request head whose name is name (with its colon), any case.
int CountHeaderLines(const WorkObject *work, const char *name) {
    const size_t n = strlen(name);
    // The parser terminates pieces of the head in place: walk it by length.
    const char *line = work->requestHeader;
    const char *end = work->headerWrite;
    int count = 0;
    while (line && line < end) {
        if (static_cast<size_t>(end - line) >= n && strncasecmp(line, name, n) == 0) ++count;
        line = static_cast<const char *>(memchr(line, '\n', static_cast<size_t>(end - line)));
        if (line) ++line;
    }
    return count;
}

// A strict unsigned decimal length: digits only, with optional blanks around.
bool ParseLength(const char *value, int length, uint64_t &out) {
    int i = 0;
    while (i < length && (value[i] == ' ' || value[i] == '\t')) ++i;
    if (i == length) return false;
    uint64_t n = 0;
    int digits = 0;
    for (; i < length && value[i] >= '0' && value[i] <= '9'; ++i, ++digits) {
        n = n * 10 + static_cast<uint64_t>(value[i] - '0');
        if (n > 0xFFFFFFFFull) return false;
    }
    while (i < length && (value[i] == ' ' || value[i] == '\t')) ++i;
    if (digits == 0 || i != length) return false;
    out = n;
    return true;
}

bool LargeBodyAllowed(const WorkObject *work) {
    if (work->flags & kWorkClient) return true;
    return work->service && (ServiceFlags(work->service) & LANTERN_SERVICE_LARGE_BODY);
}

// The largest body held whole for this request's handler.
uint64_t BodyLimit(const WorkObject *work) {
    if (work->flags & kWorkClient) return kMaxBodyLength;
    if (work->service) {
        const std::string_view keyword(work->service->keyword,
                                       static_cast<size_t>(work->service->keywordLength));
        if (keyword == kLoginServiceTag || keyword == kLoginService2Tag)
            return static_cast<uint64_t>(LoginBodyLimit);
    }
    return static_cast<uint64_t>(RequestBodyLimit);
}

// Makes room for a chunked body of total bytes in its one buffer, growing it
// by doubling so that many small chunks cost no more than their data.
bool ReserveChunkData(BodyHandle *h, uint64_t total) {
    if (total <= h->dataCapacity) return true;
    uint64_t capacity = h->dataCapacity ? h->dataCapacity : kPage;
    while (capacity < total) capacity *= 2;
    auto *grown = static_cast<char *>(realloc(h->inner[0].buffer, capacity));
    if (!grown) return false;
    h->inner[0].buffer = grown;
    h->dataCapacity = capacity;
    return true;
}

void FreeHandle(BodyHandle *h) {
    if (!h) return;
    for (uint32_t i = h->count; i-- > 0;) free(h->table[i].buffer);
    if (h->table && h->table != h->inner) free(h->table);
    free(h->lineBuffer);
    free(h);
}

bool GrowLineBuffer(BodyHandle *h) {
    const size_t used = static_cast<size_t>(h->lineWrite - h->lineBuffer);
    const size_t start = static_cast<size_t>(h->lineStart - h->lineBuffer);
    char *grown = static_cast<char *>(realloc(h->lineBuffer, h->lineCapacity + kPage));
    if (!grown) return false;
    h->lineBuffer = grown;
    h->lineCapacity += kPage;
    h->lineLeft += kPage;
    h->lineWrite = grown + used;
    h->lineStart = grown + start;
    return true;
}

}  // namespace

int CreateBodyHandle(WorkObject *work, uint32_t length) {
    auto *h = static_cast<BodyHandle *>(calloc(1, sizeof(BodyHandle)));
    if (!h) return -1;
    work->bodyHandle = h;
    work->bodyKind = kBodyInHandle;
    h->table = h->inner;
    h->capacity = 2;
    auto fail = [&] {
        FreeHandle(h);
        work->bodyHandle = nullptr;
        work->bodyKind = kBodyNone;
        return ENOBUFS;
    };
    if (work->flags & kWorkChunkedBody) {
        // The chunks' data goes into one growing buffer, handed over as one
        // piece; only the size line being scanned is kept.
        h->lineBuffer = static_cast<char *>(malloc(kPage));
        if (!h->lineBuffer) return fail();
        h->lineStart = h->lineWrite = h->lineBuffer;
        h->lineCapacity = h->lineLeft = kPage;
        return 0;
    }
    if (length == 0) return 0;
    // A body read to the close has no known end: it is streamed like a large one.
    if (length >= kLargeBodyThreshold && LargeBodyAllowed(work)) {
        for (int i = 0; i < 2; ++i) {
            h->inner[i].buffer = static_cast<char *>(malloc(kLargeFragment));
            if (!h->inner[i].buffer) return fail();
            h->count = static_cast<uint32_t>(i + 1);
        }
        work->flags |= kWorkLargeBody;
        work->bodyReadSize = kLargeFragment;
        work->bodyWrite = h->inner[0].buffer;
        return 0;
    }
    const uint64_t size = length;
    h->inner[0].buffer = static_cast<char *>(malloc(RoundUpToPage(size)));
    if (!h->inner[0].buffer) return fail();
    h->inner[0].length = static_cast<uint32_t>(size);
    h->count = 1;
    work->bodyReadSize = static_cast<int>(size < kBodyReadStep ? size : kBodyReadStep);
    work->bodyWrite = h->inner[0].buffer;
    return 0;
}

int DestroyBodyHandle(WorkObject *work) {
    if (!work->bodyHandle) {
        work->bodyKind = kBodyNone;
        return EINVAL;
    }
    if (work->bodyKind == kBodyInHandle) {
        FreeHandle(work->bodyHandle);
        work->bodyReadSize = 0;
        work->bodyWrite = nullptr;
    }
    work->bodyHandle = nullptr;
    work->bodyKind = kBodyNone;
    return 0;
}

int prepBodyReceiveBuffers(WorkObject *work) {
    work->bodyKind = kBodyNone;
    const char *value = nullptr;
    int valueLength = 0;
    uint64_t length = 0;
    const bool hasLength = HeaderValue(work, kContentLengthType, &value, &valueLength);
    const bool hasEncoding = CountHeaderLines(work, "transfer-encoding:") > 0;
    // A body framed two ways, or by two lengths, could be read differently by
    // a proxy in front of us: refuse it rather than guess.
    if (CountHeaderLines(work, "content-length:") > 1 || (hasLength && hasEncoding)) return 400;
    if (hasLength) {
        if (!ParseLength(value, valueLength, length)) return 400;
        if (length > kMaxBodyLength) {
            Dprintf(
                "Warning (prepBodyReceiveBuffers), invalid post request.  postLen >  3 * "
                "GIGABYTE    postlen:%ld \n",
                static_cast<long>(length));
            return 400;
        }
        // A body held whole is bounded; one that is streamed is not held.
        if (length > BodyLimit(work) && !(length >= kLargeBodyThreshold && LargeBodyAllowed(work)))
            return 413;
    } else if (HeaderValue(work, kTransferEncodingType, &value, &valueLength)) {
        int i = 0;
        while (i < valueLength && static_cast<signed char>(value[i]) < 33) ++i;
        if (valueLength - i < 7 || strncasecmp(value + i, "CHUNKED", 7) != 0) return 411;
        work->flags |= kWorkChunkedBody;
        length = 0;
    } else if ((work->flags & kWorkClient) && !(work->flags & kWorkKeepAlive)) {
        length = kReadToClose;
    } else {
        return 411;
    }
    if (PostDebug) Dprintf("[PrePost] szBodyData = %d\n", static_cast<int>(length));
    work->contentLength = static_cast<uint32_t>(length);
    work->bodyReceived = 0;
    work->bodyRemaining = static_cast<uint32_t>(length);
    if (CreateBodyHandle(work, static_cast<uint32_t>(length)) != 0) return 400;

    if (work->bytesPending > 0) {
        const uint32_t pending = static_cast<uint32_t>(work->bytesPending);
        if (work->flags & kWorkChunkedBody) return 0;  // the chunk scanner takes them
        if (length <= pending) {
            DestroyBodyHandle(work);
            work->bodyKind = kBodyInReceiveBuffer;
            work->bodyData = work->receiveRead;
            work->receiveRead += length;
            work->bytesPending -= static_cast<int>(length);
            work->bodyReceived = static_cast<uint32_t>(length);
            work->bodyRemaining = 0;
            if (PostDebug) Dprintf("[PrePost] szBodyData = bytesRead\n");
            return 0;
        }
        BodyHandle *h = work->bodyHandle;
        memcpy(h->inner[0].buffer, work->receiveRead, pending);
        work->bodyWrite = h->inner[0].buffer + pending;
        work->bodyReceived = pending;
        if (work->flags & kWorkLargeBody) {
            work->bodyReadSize = static_cast<int>(kLargeFragment - pending);
        } else {
            uint32_t left = static_cast<uint32_t>(length) - pending;
            work->bodyReadSize = static_cast<int>(left < kBodyReadStep ? left : kBodyReadStep);
        }
        if (length != kReadToClose) work->bodyRemaining = static_cast<uint32_t>(length) - pending;
        work->bytesPending = 0;
        if (PostDebug) Dprintf("[PrePost] work->bytesRead = %ld\n", static_cast<long>(pending));
    }
    work->receiveRead = work->receiveBuffer;
    return 0;
}

uint32_t LastChunkSize(const WorkObject *work) {
    return work->bodyHandle ? work->bodyHandle->lastLineSize : 0;
}

namespace {

constexpr uint32_t kMaxTrailerBytes = 8192;
constexpr uint32_t kMaxChunkLine = 8192;

// Reads trailer lines from the pending bytes up to the empty line that ends
// them. Sets the complete flag at that line.
int ScanTrailers(WorkObject *work, BodyHandle *h) {
    while (work->bytesPending > 0) {
        const char c = *work->receiveRead++;
        --work->bytesPending;
        if (++h->trailerBytes > kMaxTrailerBytes) return 413;
        if (c == '\n') {
            if (h->trailerLine == 0) {
                work->flags |= kWorkHeaderComplete;
                return 0;
            }
            h->trailerLine = 0;
            h->trailerCR = false;
            continue;
        }
        if (h->trailerCR) return 400;  // a CR not followed by LF
        if (c == '\r') {
            h->trailerCR = true;
            continue;
        }
        const auto u = static_cast<unsigned char>(c);
        if ((u < 0x20 && u != '\t') || u == 0x7F) return 400;
        // A trailer line starts with a field name; a blank there would be a fold.
        if (h->trailerLine == 0 && (c == ' ' || c == '\t')) return 400;
        ++h->trailerLine;
    }
    work->receiveRead = work->receiveBuffer;
    return 0;
}

}  // namespace

int scanChunkHeader(WorkObject *work) {
    BodyHandle *h = work->bodyHandle;
    if (WorkerDebug)
        Dprintf("(scanChunkHeader) work=%08x bytesread=%d\n", work->handleId, work->bytesPending);
    if (!h || !h->lineBuffer) return 400;

    if (h->inTrailers) return ScanTrailers(work, h);
    // A chunk's data ends with CRLF (a bare LF is taken too); anything else
    // would make the body's end a matter of opinion.
    while (h->dataEnd != 0 && work->bytesPending > 0) {
        const char c = *work->receiveRead++;
        --work->bytesPending;
        if (c == '\n')
            h->dataEnd = 0;
        else if (c == '\r' && h->dataEnd == 1)
            h->dataEnd = 2;
        else
            return 400;
    }
    for (;;) {
        if (work->bytesPending == 0) {
            if (WorkerDebug) Dprintf("(scanChunkHeader) NO end found! off to read more....\n");
            work->receiveRead = work->receiveBuffer;
            return 0;
        }
        if (h->lineLeft <= 1) {
            if (h->lineCapacity >= kMaxChunkLine) return 400;
            if (!GrowLineBuffer(h)) return 500;
        }
        char c = *work->receiveRead++;
        --work->bytesPending;
        if (c == '\n') break;
        *h->lineWrite++ = c;
        --h->lineLeft;
    }
    *h->lineWrite = '\0';
    work->flags |= kWorkHeaderComplete;
    if (WorkerDebug) Dprintf("(scanChunkHeader) end found! chunk=\"%s\"", h->lineStart);

    // The leading hexadecimal number; extensions after ";" are ignored.
    const char *p = h->lineStart;
    while (*p == ' ' || *p == '\t') ++p;
    uint64_t size = 0;
    int digits = 0;
    for (; isxdigit(static_cast<unsigned char>(*p)); ++p, ++digits) {
        size = size * 16 + static_cast<uint64_t>(isdigit(static_cast<unsigned char>(*p))
                                                     ? *p - '0'
                                                     : (tolower(*p) - 'a' + 10));
        if (size > kMaxChunkSize) return 400;  // an overflowing size is refused, not wrapped
    }
    while (*p == ' ' || *p == '\t') ++p;
    if (digits == 0 || (*p && *p != ';' && !(p[0] == '\r' && p[1] == '\0'))) return 400;
    // Extensions are dropped, but must not hide a bare CR or control bytes.
    for (const char *q = p; *q; ++q) {
        const auto c = static_cast<unsigned char>(*q);
        if ((c < 0x20 && c != '\t' && !(c == '\r' && q[1] == '\0')) || c == 0x7F) return 400;
    }
    h->chunkTotal += size;
    h->lastLineSize = static_cast<uint32_t>(size);
    if (h->chunkTotal > kMaxBodyLength) return 400;
    if (h->chunkTotal > BodyLimit(work)) return 413;
    // The line is done with; the next one starts at the buffer's start again.
    h->lineStart = h->lineWrite = h->lineBuffer;
    h->lineLeft = h->lineCapacity;
    if (WorkerDebug) Dprintf("dataLen= %d", static_cast<int>(size));
    if (size == 0) {
        // Trailer lines follow up to an empty line; they are read and dropped
        // so that they are never taken for the next request.
        h->inTrailers = true;
        work->flags &= ~kWorkHeaderComplete;
        return ScanTrailers(work, h);
    }
    h->dataEnd = 1;
    BodyFragment &entry = h->inner[0];
    const uint32_t at = entry.length;
    if (!ReserveChunkData(h, h->chunkTotal)) {
        DestroyBodyHandle(work);
        return 500;
    }
    entry.length = static_cast<uint32_t>(h->chunkTotal);
    h->count = 1;
    char *target = entry.buffer + at;
    const uint32_t pending = static_cast<uint32_t>(work->bytesPending);
    if (size > pending) {
        if (WorkerDebug) Dprintf("  i < dataLen");
        memcpy(target, work->receiveRead, pending);
        work->bodyWrite = target + pending;
        work->bodyRemaining = static_cast<uint32_t>(size) - pending;
        const uint32_t left = work->bodyRemaining;
        work->bodyReadSize = static_cast<int>(left < kBodyReadStep ? left : kBodyReadStep);
        work->bodyReceived += pending;
        work->bytesPending = 0;
        work->receiveRead = work->receiveBuffer;
    } else {
        if (WorkerDebug) Dprintf("  i >= dataLen");
        memcpy(target, work->receiveRead, size);
        work->receiveRead += size;
        work->bytesPending -= static_cast<int>(size);
        work->bodyReceived += static_cast<uint32_t>(size);
        work->bodyReadSize = 0;
        work->bodyWrite = nullptr;
        work->bodyRemaining = 0;
        work->flags &= ~kWorkHeaderComplete;
    }
    return 0;
}

uint32_t UnreadBodyBytes(const WorkObject *work) {
    if (!(work->flags & kWorkLargeBody) || !work->bodyHandle) return 0;
    return work->bodyHandle->largeDone ? 0 : work->bodyRemaining;
}

int BodyReadTimeout(const WorkObject *work) {
    if ((work->flags & kWorkClient) || work->bodyStart == 0) return RequestBodyTimeout;
    const int64_t budget = RequestBodyTimeout * 1000LL +
                           static_cast<int64_t>(work->bodyBytesSeen * 1000 /
                                                static_cast<uint64_t>(RequestBodyMinRate));
    const int64_t left = budget - (NowMilliseconds() - work->bodyStart);
    if (left <= 0) return 0;
    const int64_t seconds = (left + 999) / 1000;
    return seconds < RequestBodyTimeout ? static_cast<int>(seconds) : RequestBodyTimeout;
}

bool BodyTimedOut(const WorkObject *work) {
    return (work->flags & kWorkLargeBody) && work->bodyHandle &&
           work->bodyHandle->largeError == ETIMEDOUT;
}

}  // namespace lantern

using lantern::BodyHandle;
using lantern::WorkObject;

extern "C" int HttpReturnPostDataBuffer(HWORK work, char **buffer, uint32_t *length) {
    using namespace lantern;
    if (!IsValidWork(work) || !buffer || !length) return EINVAL;
    if (work->bodyKind == kBodyInReceiveBuffer) {
        if (work->contentLength == 0) return ENODATA;
        *buffer = work->bodyData;
        *length = work->contentLength;
        work->contentLength = 0;
        return 0;
    }
    if (work->bodyKind != kBodyInHandle || !work->bodyHandle) return ENODATA;
    BodyHandle *h = work->bodyHandle;
    if (!(work->flags & kWorkLargeBody)) {
        if (h->nextIndex >= h->count) {
            h->nextIndex = 0;  // the body can be walked again
            return ENODATA;
        }
        const lantern::BodyFragment &f = h->table[h->nextIndex++];
        *buffer = f.buffer;
        *length = f.length;
        return 0;
    }
    if (h->nextIndex == 0) {
        h->nextIndex = 1;
        *buffer = h->inner[0].buffer;
        *length = h->inner[0].length;
        return 0;
    }
    if (h->largeError) return h->largeError;
    // Never read past the body: the bytes after it belong to the next request.
    if (h->largeDone || work->bodyRemaining == 0) {
        h->largeDone = true;
        return ENODATA;
    }
    const uint32_t want =
        work->bodyRemaining < kLargeFragment ? work->bodyRemaining : kLargeFragment;
    const int timeout = BodyReadTimeout(work);
    long n = timeout > 0 ? ReadConnection(work, h->inner[1].buffer, want, timeout) : -ETIMEDOUT;
    if (n > 0) work->bodyBytesSeen += static_cast<uint64_t>(n);
    if (n == 0) {
        h->largeDone = true;
        return ENODATA;
    }
    if (n < 0) {
        h->largeDone = true;
        h->largeError = static_cast<int>(-n);
        return h->largeError;
    }
    work->bodyRemaining -= static_cast<uint32_t>(n);
    work->bodyReceived += static_cast<uint32_t>(n);
    h->inner[1].length = static_cast<uint32_t>(n);
    *buffer = h->inner[1].buffer;
    *length = static_cast<uint32_t>(n);
    return 0;
}

extern "C" int HttpReturnPutDataBuffer(HWORK work, uint32_t *contentLength, uint32_t *remaining,
                                       char **data, uint32_t *received) {
    using namespace lantern;
    if (!IsValidWork(work) || !contentLength || !remaining || !data || !received) return EINVAL;
    if (work->bodyKind != kBodyPut || work->contentLength == 0 || !work->bodyData) return ENODATA;
    *contentLength = work->contentLength;
    *remaining = work->bodyRemaining;
    *data = work->bodyData;
    *received = work->bodyReceived;
    return 0;
}
