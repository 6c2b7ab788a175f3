// The response writer: header assembly, buffered body data, chunked framing,
// the ready-made answers and the file capture of what a handler sends.
#include "http/response.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string_view>

#include "core/server_name.h"
#include "core/settings.h"
#include "lantern/lantern.h"
#include "login/login.h"
#include "net/listeners.h"

namespace lantern {
namespace {

constexpr int kHeaderLimit = kTransmitHeaderPart;
constexpr int kSprintfFormatMax = 2048;
constexpr int kSprintfLowWater = 2048;
constexpr int kResponseLowWater = 1024;
constexpr int kCookieMax = 512;

struct StatusLine {
    int code;
    std::string_view line;
};

constexpr StatusLine kStatusLines[] = {
    {100, "HTTP/1.1 100 Continue\r\n"},
    {101, "HTTP/1.1 101 Switched Protocols\r\n"},
    {200, "HTTP/1.1 200 OK\r\n"},
    {201, "HTTP/1.1 201 Object Created\r\n"},
    {202, "HTTP/1.1 202 Async Completion\r\n"},
    {203, "HTTP/1.1 203 Partial Completion\r\n"},
    {204, "HTTP/1.1 204 No Data\r\n"},
    {205, "HTTP/1.1 205 Requested Completed\r\n"},
    {206, "HTTP/1.1 206 Partial GET fufilled\r\n"},
    {207, "HTTP/1.1 207 Multi-Status\r\n"},
    {300, "HTTP/1.1 300 Server Indecision\r\n"},
    {301, "HTTP/1.1 301 Object Moved Permanently\r\n"},
    {302, "HTTP/1.1 302 Object Moved Temporarily\r\n"},
    {303, "HTTP/1.1 303 Redirection\r\n"},
    {304, "HTTP/1.1 304 Use Local Copy\r\n"},
    {305, "HTTP/1.1 305 Redirection to proxy\r\n"},
    {306, "HTTP/1.1 306 ???????????\r\n"},
    {307, "HTTP/1.1 307 Keep same verb\r\n"},
    {400, "HTTP/1.1 400 Bad request\r\n"},
    {401, "HTTP/1.1 401 Unauthorized\r\n"},
    {402, "HTTP/1.1 402 Payment Required\r\n"},
    {403, "HTTP/1.1 403 Access denied\r\n"},
    {404, "HTTP/1.1 404 Not found\r\n"},
    {405, "HTTP/1.1 405 Method Not Allowed\r\n"},
    {406, "HTTP/1.1 406 No Response Acceptable to client\r\n"},
    {407, "HTTP/1.1 407 Proxy authentication required\r\n"},
    {408, "HTTP/1.1 408 Server timed out waiting for request\r\n"},
    {409, "HTTP/1.1 409 User should resubmit with more info\r\n"},
    {410, "HTTP/1.1 410 The resource is no longer available\r\n"},
    {411, "HTTP/1.1 411 The server refused to accept request w/o a length\r\n"},
    {412, "HTTP/1.1 412 Precondition given in request failed\r\n"},
    {413, "HTTP/1.1 413 Request entity was too large\r\n"},
    {414, "HTTP/1.1 414 Request URI too long\r\n"},
    {415, "HTTP/1.1 415 Unsupported media type\r\n"},
    {500, "HTTP/1.1 500 Malfunction\r\n"},
    {501, "HTTP/1.1 501 Method or service not implemented\r\n"},
    {502, "HTTP/1.1 502 Error response received from gateway\r\n"},
    {503, "HTTP/1.1 503 Temporarily overloaded\r\n"},
    {504, "HTTP/1.1 504 Timed out waiting for gateway\r\n"},
    {505, "HTTP/1.1 505 HTTP version not supported\r\n"},
};

constexpr const char *kContentTypeLines[] = {
    "Content-type: application/octet-stream\r\n",
    "Content-type: image/jpeg\r\n",
    "Content-type: image/gif\r\n",
    "Content-type: image/png\r\n",
    "Content-type: application/zip\r\n",
    "Content-type: text/html\r\n",
    "Content-type: audio/wav\r\n",
    "Content-type: audio/basic\r\n",
    "Content-type: audio/mid\r\n",
    "Content-type: audio/mpeg\r\n",
    "Content-Type: text/vnd.wap.wml\r\n",
    "Content-type: text/html; charset=utf-8\r\n",
};
constexpr int kTextHtmlLine = 5;

constexpr std::string_view kServerType = "Server: Brellow HTTP Stack\r\n";
constexpr std::string_view kXFrameOption = "X-Frame-Options: sameorigin\r\n";
// Every page: no type guessing by the browser, and no console address (with
// its query) in the Referer sent to other sites.
constexpr std::string_view kNoSniffAndReferrer =
    "X-Content-Type-Options: nosniff\r\nReferrer-Policy: same-origin\r\n";
// Once logins go over TLS, the browser is told to use TLS for a year.
constexpr std::string_view kStrictTransportSecurity =
    "Strict-Transport-Security: max-age=31536000\r\n";
constexpr std::string_view kConnectionKeepAlive = "Connection: Keep-Alive\r\n";
constexpr std::string_view kConnectionClose = "Connection: close\r\n";
constexpr std::string_view kTransferEncodingChunked = "Transfer-Encoding: Chunked\r\n";
constexpr std::string_view kContentTypeString = "Content-type: ";
constexpr std::string_view kLastModified = "Last-modified: ";
constexpr std::string_view kCacheControlNoCache = "Cache-Control: no-cache\r\n";
constexpr std::string_view kCRLF = "\r\n";
constexpr std::string_view kLastChunkAfterData = "\r\n0\r\n\r\n";
constexpr std::string_view kLastChunk = "0\r\n\r\n";

constexpr const char *kWMLPrologue =
    "<?xml version='1.0'?>\r\n"
    "<!DOCTYPE wml PUBLIC \"-//WAPFORUM//DTD WML 1.1//EN\" "
    "\"http://www.wapforum.org/DTD/wml_1.1.xml\">\r\n";

// ---- State errors -----------------------------------------------------------

int StateError(int code, const char *message) {
    if (ReplyDebug) Eprintf("%s", message);
    return code;
}
int ResponseAlreadySent() {
    return StateError(13, "work object response already sent");
}
int HeaderAlreadyOpened() {
    return StateError(114, "work object headers already open");
}
int BadWorkObject() {
    return StateError(22, "bad work object");
}
int HeaderNotOpened() {
    return StateError(13, "work object headers not open");
}
int NoRoom() {
    return StateError(105, "work object header overflow");
}
int DataAlreadySent() {
    return StateError(13, "work object data alreadyed sent");
}
int CookieTooBig() {
    return StateError(75, "cookie too large");
}
int ChunkedAlreadyOn() {
    return StateError(13, "work object chunked encoding already on");
}

bool Has(const WorkObject *work, uint32_t bit) {
    return (work->flags & bit) != 0;
}
bool Chunked(const WorkObject *work) {
    return (work->replyFlags & kReplyChunked) != 0;
}

// The common entry checks of the header functions.
int CheckHeaderWritable(const WorkObject *work) {
    if (Has(work, kWorkHeaderSent)) return ResponseAlreadySent();
    if (!Has(work, kWorkHeaderOpen)) return HeaderNotOpened();
    return 0;
}

// Outside text must never be able to end a header line or start a new one.
bool HasLineBreakOrNul(const char *text, size_t length) {
    for (size_t i = 0; i < length; ++i)
        if (text[i] == '\r' || text[i] == '\n' || text[i] == '\0') return true;
    return false;
}

// ---- Header text -------------------------------------------------------------

// Appends the pieces as one unit: all of them, or (105) none.
int Append(WorkObject *work, std::initializer_list<std::string_view> pieces) {
    size_t total = 0;
    for (auto piece : pieces) total += piece.size();
    if (work->headerLength + total > static_cast<size_t>(kHeaderLimit)) return NoRoom();
    char *start = work->transmit + work->headerLength;
    char *at = start;
    for (auto piece : pieces) {
        if (piece.empty()) continue;
        std::memcpy(at, piece.data(), piece.size());
        at += piece.size();
    }
    work->headerLength += static_cast<int>(total);
    if (ReplyDebug) Dprintf("%.*s", static_cast<int>(total), start);
    return 0;
}

int Append(WorkObject *work, std::string_view text) {
    return Append(work, {text});
}

// "%a, %d %b %Y %T GMT" with English names whatever the thread's locale.
std::string_view HttpDate(int64_t seconds, char (&out)[40]) {
    static constexpr const char *kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char *kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    time_t t = static_cast<time_t>(seconds);
    struct tm tm {};
    if (!gmtime_r(&t, &tm)) std::memset(&tm, 0, sizeof tm);
    int n = std::snprintf(out, sizeof out, "%s, %02d %s %04d %02d:%02d:%02d GMT",
                          kDays[tm.tm_wday % 7], tm.tm_mday, kMonths[tm.tm_mon % 12],
                          tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return {out, n > 0 ? static_cast<size_t>(n) : 0};
}

int AppendStatusLine(WorkObject *work, int status) {
    for (const auto &entry : kStatusLines)
        if (entry.code == status) return Append(work, entry.line);
    char line[64];
    int n = std::snprintf(line, sizeof line, "HTTP/1.1 %d Unknown Error Code\r\n", status);
    return Append(work, std::string_view(line, static_cast<size_t>(n)));
}

int AppendDate(WorkObject *work) {
    char date[40];
    return Append(work, {"Date: ", HttpDate(time(nullptr), date), kCRLF});
}

// ---- Sending -----------------------------------------------------------------

// Maps a failed TLS write to an errno number, so that callers see one kind of
// error whatever the connection.
int TlsWriteError(SSL *tls, int result) {
    int code = SSL_get_error(tls, result);
    if (ReplyDebug) Eprintf("SSL_write() ERROR: %d", code);
    switch (code) {
        case SSL_ERROR_WANT_WRITE:
        case SSL_ERROR_WANT_READ:
            return EAGAIN;  // the send time-out ran out
        case SSL_ERROR_SYSCALL:
            return errno ? errno : EPIPE;
        case SSL_ERROR_ZERO_RETURN:
            return EPIPE;
        default:
            return EIO;
    }
}

// Writes the whole segment; moreFollows lets the kernel coalesce it with the
// next segment instead of sending a short packet.
int WriteSegment(WorkObject *work, const char *data, int length, bool moreFollows) {
    if (length <= 0) return 0;
    while (length > 0) {
        if (work->tls) {
            ERR_clear_error();
            errno = 0;
            int n = SSL_write(work->tls, data, length);
            if (n <= 0) return TlsWriteError(work->tls, n);
            data += n;
            length -= n;
            continue;
        }
        ssize_t n = send(work->socket, data, static_cast<size_t>(length),
                         MSG_NOSIGNAL | (moreFollows ? MSG_MORE : 0));
        if (n < 0) {
            if (errno == EINTR) continue;
            int error = errno;
            if (ReplyDebug) Eprintf("send() ERROR: %d", error);
            return error;
        }
        data += n;
        length -= static_cast<int>(n);
    }
    return 0;
}

// Up to this many bytes of segments are joined into one TLS write: one record
// (a record carries at most 16 KiB) instead of a record per segment. Larger
// answers go out segment by segment, without the copy.
constexpr size_t kTlsJoinLimit = 16384;

// Sends every non-empty segment: one gathered write on a plain socket, and
// one TLS write for small answers.
int WriteSegments(WorkObject *work, const SendSegment *segments, int count) {
    constexpr int kMaxParts = 4;
    iovec parts[kMaxParts];
    int used = 0;
    size_t total = 0;
    for (int i = 0; i < count && used < kMaxParts; ++i) {
        if (segments[i].length <= 0) continue;
        if (ReplyDebug)
            BDump(work->tls ? "SSL_write():" : "send():", segments[i].data, segments[i].length);
        parts[used++] = {const_cast<char *>(segments[i].data),
                         static_cast<size_t>(segments[i].length)};
        total += static_cast<size_t>(segments[i].length);
    }
    if (used == 0) return 0;
    if (work->tls) {
        if (used == 1 || total > kTlsJoinLimit)
            for (int i = 0; i < used; ++i) {
                int rc = WriteSegment(work, static_cast<const char *>(parts[i].iov_base),
                                      static_cast<int>(parts[i].iov_len), false);
                if (rc != 0) return rc;
            }
        else {
            char joined[kTlsJoinLimit];
            size_t at = 0;
            for (int i = 0; i < used; ++i) {
                std::memcpy(joined + at, parts[i].iov_base, parts[i].iov_len);
                at += parts[i].iov_len;
            }
            return WriteSegment(work, joined, static_cast<int>(at), false);
        }
        return 0;
    }
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = static_cast<size_t>(used);
    while (message.msg_iovlen > 0) {
        ssize_t n = sendmsg(work->socket, &message, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            int error = errno;
            if (ReplyDebug) Eprintf("send() ERROR: %d", error);
            return error;
        }
        // Step over what was written; a partial write resumes mid-segment.
        size_t done = static_cast<size_t>(n);
        while (message.msg_iovlen > 0 && done >= message.msg_iov->iov_len) {
            done -= message.msg_iov->iov_len;
            ++message.msg_iov;
            --message.msg_iovlen;
        }
        if (message.msg_iovlen > 0) {
            message.msg_iov->iov_base = static_cast<char *>(message.msg_iov->iov_base) + done;
            message.msg_iov->iov_len -= done;
        }
    }
    return 0;
}

// Points the data segment at the pending bytes unless a caller's buffer is lent.
void LoadDataSegment(WorkObject *work) {
    if (work->replyFlags & kReplyCallerData) return;
    work->dataSegment = {work->transmit + work->txDataOffset, work->txDataBytes};
}

void ResetAfterSend(WorkObject *work) {
    work->headerLength = 0;
    work->txDataOffset = 0;
    work->txDataCapacity = kTransmitArea;
    work->txDataBytes = 0;
    work->headerSegment = {nullptr, 0};
    work->trailerSegment = {nullptr, 0};
    work->dataSegment = {work->transmit, 0};
    work->replyFlags &= ~kReplyCallerData;
}

// Completes the header text (connection handling, the blank line, the first
// chunk's size) and makes it the header segment. Nothing changes on 105.
int CompleteHeader(WorkObject *work) {
    LoadDataSegment(work);
    bool keepAlive = false;
    bool startChunked = false;
    bool http11 = work->versionMajor > 1 || (work->versionMajor == 1 && work->versionMinor > 0);
    int status = work->responseStatus;
    if (http11 && Has(work, kWorkKeepAlive) &&
        (status == 200 || status == 304 || status == 401 || status == 301)) {
        keepAlive = true;
        // Without a length or chunking the client could only find the end of
        // a body by the connection closing; 304 never has a body.
        startChunked = !(work->replyFlags & kReplyContentLength) && !Chunked(work) && status != 304;
    }
    bool chunked = Chunked(work) || startChunked;

    char sizeLine[16] = "";
    if (chunked && work->dataSegment.length > 0)
        std::snprintf(sizeLine, sizeof sizeLine, "%x\r\n",
                      static_cast<unsigned>(work->dataSegment.length));
    std::string_view connection;
    if (work->versionMajor >= 1) connection = keepAlive ? kConnectionKeepAlive : kConnectionClose;
    int rc = Append(work, {connection, startChunked ? kTransferEncodingChunked : std::string_view(),
                           kCRLF, sizeLine});
    if (rc != 0) return rc;

    if (!keepAlive) work->flags &= ~kWorkKeepAlive;
    if (startChunked) work->replyFlags |= kReplyChunked;
    work->flags |= kWorkHeaderSent;
    if (ReplyDebug) Dprintf("Header completed and being sent");
    work->headerSegment = {work->transmit, work->headerLength};
    return 0;
}

// While a handler runs, a completed head with no data yet waits for the
// first data or the response's end, so that a small page leaves in one write.
// It waits in the parser's scratch area (free once the request is parsed);
// the transmit area is left exactly as after a sent head, so every later
// write carries the same bytes as it would have.
int SendResponseHeaderNow(WorkObject *work) {
    int rc = CompleteHeader(work);
    if (rc != 0) return rc;
    if ((work->replyFlags & kReplyHoldHead) && work->dataSegment.length == 0 &&
        !Has(work, kWorkResponseEnded) && work->headerLength <= kScratchSize) {
        const int length = work->headerLength;
        std::memcpy(work->scratch, work->transmit, static_cast<size_t>(length));
        ResetAfterSend(work);
        work->headerSegment = {work->scratch, length};
        work->replyFlags |= kReplyHeadHeld;
        return 0;
    }
    return SendHTTPAnswerLen(work);
}

// Sends what is pending, and a held head even without data.
int FlushEverything(WorkObject *work) {
    int rc = FlushResponse(work);
    if (rc == 0 && (work->replyFlags & kReplyHeadHeld)) rc = SendHTTPAnswerLen(work);
    return rc;
}

// The header goes out by this flush, with whatever data is pending.
int SendHeaderByFlush(WorkObject *work) {
    work->replyFlags |= kReplySentByFlush;
    return SendResponseHeaderNow(work);
}

// ---- Body data ---------------------------------------------------------------

void CaptureCopy(WorkObject *work, const void *bytes, size_t length) {
    if (work->captureFile && !work->capturePaused && length)
        std::fwrite(bytes, 1, length, work->captureFile);
}

int SendData(WorkObject *work, const char *bytes, int length) {
    CaptureCopy(work, bytes, static_cast<size_t>(length));
    while (length > 0) {
        int room = work->txDataCapacity - work->txDataBytes;
        int piece = length < room ? length : room;
        // memmove: the bytes may already sit in the data area (HttpReturnDataAvailBuffer).
        std::memmove(work->transmit + work->txDataOffset + work->txDataBytes, bytes,
                     static_cast<size_t>(piece));
        work->txDataBytes += piece;
        bytes += piece;
        length -= piece;
        if (work->txDataBytes == work->txDataCapacity) {
            int rc = FlushResponse(work);
            if (rc != 0) return rc;
        }
    }
    if (work->txDataCapacity - work->txDataBytes <= kResponseLowWater) return FlushResponse(work);
    return 0;
}

int VSendDataSprintf(WorkObject *work, const char *format, va_list args) {
    int formatLength = static_cast<int>(strnlen(format, kSprintfFormatMax + 1));
    if (formatLength > kSprintfFormatMax) return EOVERFLOW;
    if (work->txDataCapacity - work->txDataBytes - 2 * formatLength < kSprintfLowWater) {
        int rc = FlushResponse(work);
        if (rc != 0) return rc;
    }
    int room = work->txDataCapacity - work->txDataBytes;
    char *at = work->transmit + work->txDataOffset + work->txDataBytes;
    va_list again;
    va_copy(again, args);
    int n = std::vsnprintf(at, static_cast<size_t>(room), format, args);
    if (n < 0) {
        va_end(again);
        return EINVAL;
    }
    if (n >= room) {
        // Too long for the room left: format it whole on the heap and send it
        // through the ordinary path rather than cut it.
        char *whole = static_cast<char *>(std::malloc(static_cast<size_t>(n) + 1));
        if (!whole) {
            va_end(again);
            return ENOMEM;
        }
        std::vsnprintf(whole, static_cast<size_t>(n) + 1, format, again);
        va_end(again);
        int rc = SendData(work, whole, n);
        std::free(whole);
        return rc;
    }
    va_end(again);
    CaptureCopy(work, at, static_cast<size_t>(n));
    work->txDataBytes += n;
    if (work->txDataCapacity - work->txDataBytes < kSprintfLowWater) return FlushResponse(work);
    return 0;
}

// Header open (replacing one a handler left unsent), optional content-type
// line and content length, ready to send.
int OpenPackageHeader(WorkObject *work, int status, int length) {
    int rc = HttpOpenResponseHeaderTag(work, status);
    if (rc != 0) return rc;
    rc = Append(work, kContentTypeLines[kTextHtmlLine]);
    if (rc == 0) rc = HttpAddResponseHeaderContentLengthTag(work, 0, static_cast<uint32_t>(length));
    return rc;
}

int SendPackage(WorkObject *work, int status, const void *bytes, int length) {
    if (!IsValidWork(work)) return BadWorkObject();
    if (!bytes || length <= 0) return EINVAL;
    if (Has(work, kWorkHeaderSent)) return ResponseAlreadySent();
    if (Has(work, kWorkResponseEnded)) return ESHUTDOWN;
    int rc = OpenPackageHeader(work, status, length);
    if (rc != 0) return rc;
    // The package is the whole body its content length announces.
    work->txDataBytes = 0;
    work->replyFlags |= kReplyCallerData;
    work->dataSegment = {static_cast<const char *>(bytes), length};
    rc = CompleteHeader(work);
    if (rc != 0) {
        work->replyFlags &= ~kReplyCallerData;
        LoadDataSegment(work);
        return rc;
    }
    work->flags |= kWorkResponseEnded;
    return SendHTTPAnswerLen(work);
}

// Forgets an unsent header and its pending data so an error answer can replace it.
void DiscardUnsentHeader(WorkObject *work) {
    work->flags &= ~kWorkHeaderOpen;
    work->replyFlags &= ~(kReplyChunked | kReplyContentLength);
    work->headerLength = 0;
    work->txDataBytes = 0;
}

// A client object's head is the request's; its sender belongs to the client.
int SendRequestHead(WorkObject *work) {
    return work->sendRequestHead ? work->sendRequestHead(work) : 22;
}

}  // namespace

// ---- Internal interface --------------------------------------------------------

int SendHTTPAnswerLen(WorkObject *work) {
    LoadDataSegment(work);
    char sizeLine[16];
    SendSegment framing{nullptr, 0};
    bool ended = Has(work, kWorkResponseEnded);
    bool pending = work->dataSegment.length > 0;
    // A head that was held goes out now, ahead of the data's chunk framing.
    const bool held = work->replyFlags & kReplyHeadHeld;
    if (Chunked(work)) {
        if (pending) {
            if (!work->headerSegment.data || held) {
                int n = std::snprintf(sizeLine, sizeof sizeLine, "%x\r\n",
                                      static_cast<unsigned>(work->dataSegment.length));
                framing = {sizeLine, n};
            }
            std::string_view trailer = ended ? kLastChunkAfterData : kCRLF;
            work->trailerSegment = {trailer.data(), static_cast<int>(trailer.size())};
        } else if (ended) {
            work->trailerSegment = {kLastChunk.data(), static_cast<int>(kLastChunk.size())};
        }
    }
    const SendSegment segments[] = {work->headerSegment, framing, work->dataSegment,
                                    work->trailerSegment};
    int rc = WriteSegments(work, segments, 4);
    work->replyFlags &= ~kReplyHeadHeld;
    ResetAfterSend(work);
    return rc;
}

bool ForgetHeldResponse(WorkObject *work) {
    if (!(work->replyFlags & kReplyHeadHeld) || Has(work, kWorkResponseEnded)) return false;
    work->replyFlags &= ~(kReplyHeadHeld | kReplyCallerData);
    work->flags &= ~kWorkHeaderSent;
    work->headerSegment = {nullptr, 0};
    DiscardUnsentHeader(work);
    work->txDataOffset = kTransmitHeaderPart;
    work->txDataCapacity = kTransmitDataPart;
    LoadDataSegment(work);
    return true;
}

void HoldResponseHead(WorkObject *work, bool hold) {
    if (hold)
        work->replyFlags |= kReplyHoldHead;
    else
        work->replyFlags &= ~kReplyHoldHead;
}

int FlushResponse(WorkObject *work) {
    if (Has(work, kWorkResponseEnded)) return ESHUTDOWN;
    if (!Has(work, kWorkHeaderOpen) && !Has(work, kWorkClient)) return HeaderNotOpened();
    if (Has(work, kWorkHeaderSent)) return SendHTTPAnswerLen(work);
    if (Has(work, kWorkClient)) return SendRequestHead(work);
    return SendHeaderByFlush(work);
}

void ResetTransmitForRequest(WorkObject *work) {
    work->txQueued = 0;
    work->txArea = work->transmit;
    work->txSend = work->transmit;
    work->txDataBytes = 0;
    work->txDataOffset = kTransmitHeaderPart;
    work->txDataCapacity = kTransmitDataPart;
    work->headerLength = 0;
    work->headerSegment = {nullptr, 0};
    work->dataSegment = {work->transmit + kTransmitHeaderPart, 0};
    work->trailerSegment = {nullptr, 0};
    work->replyFlags = 0;
    work->flags &= ~(kWorkHeaderOpen | kWorkHeaderSent | kWorkResponseEnded);
    work->responseStatus = 0;
    if (work->captureFile) std::fclose(work->captureFile);
    work->captureFile = nullptr;
    work->capturePaused = false;
}

}  // namespace lantern

using lantern::WorkObject;
using namespace std::string_view_literals;

// ---- Header functions ------------------------------------------------------------

extern "C" int HttpOpenResponseHeaderTag(HWORK work, int status) {
    using namespace lantern;
    if (!IsValidWork(work)) return BadWorkObject();
    if (Has(work, kWorkHeaderSent)) return ResponseAlreadySent();
    if (Has(work, kWorkHeaderOpen)) return HeaderAlreadyOpened();
    work->flags |= kWorkHeaderOpen;
    work->headerLength = 0;
    if (ReplyDebug) Dprintf("Header opened");
    int rc = AppendStatusLine(work, status);
    if (rc == 0) rc = Append(work, kServerType);
    if (rc == 0) rc = AppendDate(work);
    if (rc == 0) rc = Append(work, kXFrameOption);
    if (rc == 0) rc = Append(work, kNoSniffAndReferrer);
    if (rc == 0 && (work->flags & kWorkTLS) && SSLAuthentication)
        rc = Append(work, kStrictTransportSecurity);
    work->responseStatus = status;
    return rc;
}

extern "C" int HttpAddResponseHeaderTags(HWORK work, const char *bytes, int length) {
    using namespace lantern;
    if (!IsValidWork(work)) return BadWorkObject();
    if (int rc = CheckHeaderWritable(work)) return rc;
    if (!bytes || length <= 0) return EINVAL;
    return Append(work, std::string_view(bytes, static_cast<size_t>(length)));
}

extern "C" int HttpAddResponseHeaderDateTag(HWORK work) {
    using namespace lantern;
    if (!IsValidWork(work)) return BadWorkObject();
    if (int rc = CheckHeaderWritable(work)) return rc;
    return AppendDate(work);
}

extern "C" int HttpAddResponseHeaderLocationTag(HWORK work, const char *hostAndPath) {
    using namespace lantern;
    if (!IsValidWork(work)) return BadWorkObject();
    if (int rc = CheckHeaderWritable(work)) return rc;
    if (!hostAndPath) return EINVAL;
    std::string_view target(hostAndPath);
    if (HasLineBreakOrNul(target.data(), target.size())) return EINVAL;
    auto scheme = (work->flags & kWorkTLS) ? "Location: https://"sv : "Location: http://"sv;
    return Append(work, {scheme, target, kCRLF});
}

extern "C" int HttpAddResponseHeaderContentLengthTag(HWORK work, uint32_t high, uint32_t low) {
    using namespace lantern;
    if (!IsValidWork(work)) return BadWorkObject();
    if (int rc = CheckHeaderWritable(work)) return rc;
    // The length is high x 10^8 + low; computed, not pasted, so a low part of
    // nine digits still gives the right number.
    uint64_t length = static_cast<uint64_t>(high) * 100000000u + low;
    char line[48];
    int n = std::snprintf(line, sizeof line, "Content-length: %" PRIu64 "\r\n", length);
    int rc = Append(work, std::string_view(line, static_cast<size_t>(n)));
    if (rc == 0) work->replyFlags |= kReplyContentLength;
    return rc;
}

extern "C" int HttpAddResponseHeaderLastModifiedTag(HWORK work, int64_t secondsSinceEpoch) {
    using namespace lantern;
    if (!IsValidWork(work)) return BadWorkObject();
    if (int rc = CheckHeaderWritable(work)) return rc;
    char date[40];
    return Append(work, {kLastModified, HttpDate(secondsSinceEpoch, date), kCRLF});
}

extern "C" int HttpAddResponseHeaderContentTypeTag(HWORK work, const char *nameOrExtension,
                                                   int length, int *notHtml) {
    using namespace lantern;
    if (!IsValidWork(work)) return BadWorkObject();
    if (int rc = CheckHeaderWritable(work)) return rc;
    if (!nameOrExtension || length < 0) return EINVAL;
    std::string_view name(nameOrExtension, static_cast<size_t>(length));
    if (HasLineBreakOrNul(name.data(), name.size())) return EINVAL;
    // A file name gives its extension; ".ext" and "ext" stand for themselves.
    if (auto dot = name.rfind('.'); dot != std::string_view::npos) name.remove_prefix(dot + 1);
    const char *type = returnFileType(name.data(), static_cast<int>(name.size()), notHtml);
    return Append(work, {kContentTypeString, type, kCRLF});
}

extern "C" int HttpAddResponseHeaderStringContentType(HWORK work, const char *line) {
    using namespace lantern;
    if (!IsValidWork(work)) return BadWorkObject();
    if (int rc = CheckHeaderWritable(work)) return rc;
    if (!line) return EINVAL;
    return Append(work, line);
}

extern "C" int HttpAddResponseHeaderSetCookieTag(HWORK work, const char *cookie, int length) {
    using namespace lantern;
    if (!IsValidWork(work)) return BadWorkObject();
    if (Has(work, kWorkResponseEnded)) return DataAlreadySent();
    if (!cookie || length < 0) return EINVAL;
    if (length > kCookieMax) return CookieTooBig();
    if (int rc = CheckHeaderWritable(work)) return rc;
    if (HasLineBreakOrNul(cookie, static_cast<size_t>(length))) return EINVAL;
    std::string_view text(cookie, static_cast<size_t>(length));
    auto suffix = HttpOnlyEnabledFlag ? "; HttpOnly; Secure\r\n"sv : "\r\n"sv;
    return Append(work, {"Set-Cookie: "sv, text, suffix});
}

extern "C" int HttpAddResponseHeaderTransferEncodingChunked(HWORK work) {
    using namespace lantern;
    if (!IsValidWork(work)) return BadWorkObject();
    if (int rc = CheckHeaderWritable(work)) return rc;
    if (Chunked(work)) return ChunkedAlreadyOn();
    int rc = Append(work, kTransferEncodingChunked);
    if (rc == 0) work->replyFlags |= kReplyChunked;
    return rc;
}

extern "C" int HttpSendResponseHeader(HWORK work) {
    using namespace lantern;
    if (!IsValidWork(work)) return BadWorkObject();
    if (int rc = CheckHeaderWritable(work)) return rc;
    return SendResponseHeaderNow(work);
}

extern "C" int HttpResetReply(HWORK work) {
    using namespace lantern;
    if (!IsValidWork(work)) return BadWorkObject();
    if (Has(work, kWorkHeaderSent) || Has(work, kWorkResponseEnded)) return DataAlreadySent();
    work->headerLength = 0;
    work->txDataOffset = kTransmitHeaderPart;
    work->txDataCapacity = kTransmitDataPart;
    work->txDataBytes = 0;
    // The lines that announced chunking or a length went with the header text.
    work->replyFlags &= ~(kReplyChunked | kReplyContentLength | kReplyCallerData);
    LoadDataSegment(work);
    if (ReplyDebug) Dprintf("Header cleaned and reset");
    return 0;
}

extern "C" const char *HttpReturnString(int index) {
    if (index < 0 || index > 11) index = 0;
    return lantern::kContentTypeLines[index];
}

// ---- Body data -------------------------------------------------------------------------

extern "C" int HttpSendDataSprintf(HWORK work, const char *format, ...) {
    using namespace lantern;
    if (!IsValidWork(work)) return BadWorkObject();
    if (!format) return EINVAL;
    if (Has(work, kWorkResponseEnded)) return DataAlreadySent();
    va_list args;
    va_start(args, format);
    int rc = VSendDataSprintf(work, format, args);
    va_end(args);
    return rc;
}

extern "C" int HttpSendDataResponse(HWORK work, const void *bytes, int length) {
    using namespace lantern;
    if (!IsValidWork(work)) return BadWorkObject();
    if (!bytes || length <= 0) return EINVAL;
    // Data after the end would sit in the buffer until it is dropped.
    if (Has(work, kWorkResponseEnded)) return ESHUTDOWN;
    return SendData(work, static_cast<const char *>(bytes), length);
}

extern "C" int HttpSendDataResponseNoCopy(HWORK work, const void *bytes, int length) {
    using namespace lantern;
    if (!IsValidWork(work)) return BadWorkObject();
    if (!bytes || length <= 0) return EINVAL;
    if (Has(work, kWorkResponseEnded)) return ESHUTDOWN;
    CaptureCopy(work, bytes, static_cast<size_t>(length));
    // A held head leaves with the caller's bytes, in one write and no copy.
    int rc = 0;
    if (!(work->replyFlags & kReplyHeadHeld) || work->txDataBytes > 0) rc = FlushResponse(work);
    if (rc != 0) return rc;
    work->replyFlags |= kReplyCallerData;
    work->dataSegment = {static_cast<const char *>(bytes), length};
    rc = FlushResponse(work);
    // A client object sends nothing here; the caller's buffer must not outlive the call.
    work->replyFlags &= ~kReplyCallerData;
    LoadDataSegment(work);
    return rc;
}

extern "C" int HttpSendDataFlush(HWORK work) {
    using namespace lantern;
    if (!IsValidWork(work)) return BadWorkObject();
    return FlushEverything(work);
}

extern "C" int HttpEndDataResponse(HWORK work) {
    using namespace lantern;
    if (!IsValidWork(work)) return BadWorkObject();
    if (Has(work, kWorkResponseEnded)) return ESHUTDOWN;
    if (!Has(work, kWorkHeaderOpen) && work->txDataBytes == 0 && !Chunked(work)) return 0;
    bool client = Has(work, kWorkClient);
    // Data without a header cannot be answered; the caller still can.
    if (!client && !Has(work, kWorkHeaderOpen)) return HeaderNotOpened();
    work->flags |= kWorkResponseEnded;
    int rc;
    if (Has(work, kWorkHeaderSent))
        rc = SendHTTPAnswerLen(work);
    else if (client)
        rc = SendRequestHead(work);
    else
        rc = SendHeaderByFlush(work);
    work->dataSegment = {work->transmit + work->txDataOffset, 0};
    return rc;
}

extern "C" int HttpSendWMLDocumentPrologue(HWORK work) {
    return HttpSendDataSprintf(work, "%s", lantern::kWMLPrologue);
}

// ---- Ready-made answers ------------------------------------------------------------------

extern "C" int HttpSendSuccessfulResponse(HWORK work, const char *contentTypeLine) {
    using namespace lantern;
    if (!IsValidWork(work)) return BadWorkObject();
    if (Has(work, kWorkHeaderSent)) return ResponseAlreadySent();
    int rc = HttpOpenResponseHeaderTag(work, 200);
    if (rc == 0) rc = HttpAddResponseHeaderStringContentType(work, contentTypeLine);
    if (rc == 0) rc = HttpSendResponseHeader(work);
    return rc;
}

extern "C" int HttpSendSuccessfulResponseNoCache(HWORK work, const char *contentTypeLine) {
    using namespace lantern;
    if (!IsValidWork(work)) return BadWorkObject();
    if (Has(work, kWorkHeaderSent)) return ResponseAlreadySent();
    int rc = HttpOpenResponseHeaderTag(work, 200);
    if (rc == 0) rc = HttpAddResponseHeaderStringContentType(work, contentTypeLine);
    if (rc == 0) rc = Append(work, kCacheControlNoCache);
    if (rc == 0) rc = HttpSendResponseHeader(work);
    return rc;
}

extern "C" int HttpSendPackage(HWORK work, const void *bytes, int length) {
    return lantern::SendPackage(work, 200, bytes, length);
}

extern "C" int HttpSendErrorPackageResponse(HWORK work, int status, const void *bytes, int length) {
    return lantern::SendPackage(work, status, bytes, length);
}

extern "C" int HttpSendErrorResponse(HWORK work, int status) {
    using namespace lantern;
    if (!IsValidWork(work)) return BadWorkObject();
    if (Has(work, kWorkHeaderSent)) return ResponseAlreadySent();
    if (Has(work, kWorkResponseEnded)) return ESHUTDOWN;
    DiscardUnsentHeader(work);
    if (status == 401) {
        ProcessAuthorizationFailure(work);
        // The refusal may have been prepared but left open for us to send.
        if (Has(work, kWorkHeaderOpen) && !Has(work, kWorkHeaderSent))
            return HttpSendResponseHeader(work);
        return 0;
    }
    int rc = HttpOpenResponseHeaderTag(work, status);
    if (rc == 0 && status == 404) {
        rc = HttpAddResponseHeaderTransferEncodingChunked(work);
        if (rc == 0)
            rc = HttpSendDataSprintf(work,
                                     "<HTML><HEAD><TITLE>Brellow Server %s</TITLE></HEAD>\n"
                                     "<BODY><font size=+2><p>Page not found.</font></BODY>"
                                     "</HTML>\r\n\r\n",
                                     ServerNodeName());
    }
    if (rc == 0) rc = HttpSendResponseHeader(work);
    return rc;
}

// ---- Transmit area lent to handlers --------------------------------------------------------

extern "C" char *HttpReturnDataAvailBuffer(HWORK work, uint32_t *length) {
    using namespace lantern;
    if (length) *length = 0;
    if (!IsValidWork(work) || Has(work, kWorkResponseEnded)) return nullptr;
    if (length) *length = static_cast<uint32_t>(work->txDataCapacity - work->txDataBytes);
    return work->transmit + work->txDataOffset + work->txDataBytes;
}

extern "C" char *HttpReturnDataTxBuffer(HWORK work, uint32_t *length) {
    using namespace lantern;
    if (length) *length = 0;
    if (!IsValidWork(work) || Has(work, kWorkResponseEnded)) return nullptr;
    // A held head waits on for the bytes the caller puts in the area.
    const bool headWaits = (work->replyFlags & kReplyHeadHeld) && work->txDataBytes == 0;
    if (!headWaits && FlushResponse(work) != 0) return nullptr;
    if (length) *length = kTransmitArea;
    return work->transmit;
}

extern "C" int HttpSendDataTxBuffer(HWORK work, uint32_t length) {
    using namespace lantern;
    if (!IsValidWork(work)) return BadWorkObject();
    if (!Has(work, kWorkHeaderOpen) || !Has(work, kWorkHeaderSent)) return HeaderNotOpened();
    if (Has(work, kWorkResponseEnded)) return ESHUTDOWN;
    if (length > static_cast<uint32_t>(kTransmitArea)) return EINVAL;
    // Once the header is out the data area starts at the area's first byte.
    work->txDataOffset = 0;
    work->txDataCapacity = kTransmitArea;
    work->txDataBytes = static_cast<int>(length);
    return SendHTTPAnswerLen(work);
}

// ---- File capture ---------------------------------------------------------------------------

extern "C" int HttpFileOn(HWORK work, const char *path) {
    using namespace lantern;
    if (!IsValidWork(work)) return BadWorkObject();
    if (!path) return EINVAL;
    if (work->captureFile || FileOffFlag) return 0;
    FILE *file = std::fopen(path, "w+e");
    if (!file) return errno ? errno : EIO;
    work->captureFile = file;
    work->capturePaused = false;
    return 0;
}

extern "C" int HttpFileOff(HWORK work) {
    using namespace lantern;
    if (!IsValidWork(work)) return BadWorkObject();
    if (work->captureFile) std::fclose(work->captureFile);
    work->captureFile = nullptr;
    work->capturePaused = false;
    return 0;
}

extern "C" int HttpFilePause(HWORK work, int pause) {
    using namespace lantern;
    if (!IsValidWork(work)) return BadWorkObject();
    work->capturePaused = pause != 0;
    return 0;
}

extern "C" int HttpFileWrite(HWORK work, const void *bytes, int length) {
    using namespace lantern;
    if (!IsValidWork(work)) return BadWorkObject();
    if (!bytes || length < 0) return EINVAL;
    if (!work->captureFile || length == 0) return 0;
    if (std::fwrite(bytes, 1, static_cast<size_t>(length), work->captureFile) !=
        static_cast<size_t>(length))
        return errno ? errno : EIO;
    return 0;
}

extern "C" int HttpFileSprintf(HWORK work, const char *format, ...) {
    using namespace lantern;
    if (!IsValidWork(work)) return BadWorkObject();
    if (!format) return EINVAL;
    if (!work->captureFile) return 0;
    // Straight to the file: a long report line is written whole.
    va_list args;
    va_start(args, format);
    int n = std::vfprintf(work->captureFile, format, args);
    va_end(args);
    return n < 0 ? (errno ? errno : EIO) : 0;
}
