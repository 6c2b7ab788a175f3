// The connection state machine a worker runs for each work object: read the
// request head, parse and authorise it, read any body, run the handler under
// the user's identity, log, then keep the connection or close it.
#include "http/connection.h"

#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "client/http_client.h"
#include "core/registry.h"
#include "core/settings.h"
#include "core/worker_pool.h"
#include "http/request_body.h"
#include "http/request_framing.h"
#include "http/request_log.h"
#include "http/request_parser.h"
#include "http/response.h"
#include "lang/thread_locale.h"
#include "lantern/lantern.h"
#include "login/access.h"
#include "login/identity.h"
#include "login/login.h"
#include "net/address_filter.h"
#include "net/connection_io.h"
#include "net/idle_connections.h"

namespace lantern {
namespace {

constexpr int kPasswordExpired = 12;

enum class Step { Continue, Left };

void CloseDebug(const WorkObject *work, const char *where) {
    if (WorkerDebug)
        Dprintf("(%s)Closing Socket %0x for Work Hdr 0x%0x from thread 0x%0lx\n", where,
                static_cast<unsigned>(work->socket), work->handleId,
                reinterpret_cast<unsigned long>(work->thread));
}

Step Close(WorkObject *work, int code, const char *where) {
    if (where) CloseDebug(work, where);
    CleanupWorkerObjectOnError(work, code);
    return Step::Left;
}

bool KeepAlive(const WorkObject *work) {
    return work->flags & kWorkKeepAlive;
}

// Keeps the connection for the next request, or closes it.
Step ReuseOrClose(WorkObject *work, int code, const char *where) {
    // A large body the handler left unread would be taken for the next request.
    if (KeepAlive(work) && UnreadBodyBytes(work) == 0) {
        ReuseObjectForWorker(work);
        work->requestStart = NowMilliseconds();
        return Step::Continue;
    }
    return Close(work, code, where);
}

// The one way to refuse a request that cannot go on (its bytes may still be
// on the connection): answer status, log it, close.
Step RefuseAndClose(WorkObject *work, int status, const char *method, const char *where) {
    if (work->flags & kWorkClient) return Close(work, status, where);  // a reply: nobody to answer
    work->flags &= ~kWorkKeepAlive;
    HttpSendErrorResponse(work, status);
    LogRequestResult(work, status, method, false, false);
    return Close(work, status, where);
}

// Answers status and logs it; the connection is kept when the request asked so.
Step Refuse(WorkObject *work, int status, const char *method, const char *where) {
    HttpSendErrorResponse(work, status);
    LogRequestResult(work, status, method, false, false);
    return ReuseOrClose(work, status, where);
}

// Seconds the next read may wait; 0 when the head's (or the body's) time is
// up. The head's time-out counts from its first byte, so a head trickled in
// line by line cannot restart it with every read.
int ReadTimeoutFor(const WorkObject *work) {
    // A module's client waits for its reply as long as its owner allows.
    if ((work->flags & kWorkClient) && work->receiveTimeout > 0) return work->receiveTimeout;
    if (work->state != kStateReadHeader) return BodyReadTimeout(work);
    const bool nothingYet = work->headerWrite == work->requestHeader && work->bytesPending == 0;
    if (nothingYet && work->requestCount > 0) return KeepAliveTimeout;
    if (work->headStart == 0) return RequestHeaderTimeout;
    const int64_t left = RequestHeaderTimeout * 1000LL - (NowMilliseconds() - work->headStart);
    return left <= 0 ? 0 : static_cast<int>((left + 999) / 1000);
}

// Seconds a kept-alive connection keeps its worker while it waits for its
// next request; after that it waits in the idle set.
constexpr int kIdleBeforeParking = 1;

// A server connection between requests, with nothing of the next one yet.
bool WaitsForNextRequest(const WorkObject *work) {
    return !(work->flags & kWorkClient) && work->state == kStateReadHeader &&
           work->requestCount > 0 && work->bytesPending == 0 &&
           work->headerWrite == work->requestHeader;
}

// Copies pending bytes into the request head until its blank line. 0 or 413.
int scanLine(WorkObject *work) {
    if (WorkerDebug)
        Dprintf("(ScanLine) work=%08x bytesread=%d reqCnt=%d\n", work->handleId, work->bytesPending,
                work->requestCount);
    while (work->bytesPending > 0) {
        // Only the head counts against its space: body or pipelined bytes
        // that follow the blank line in the same read do not.
        if (work->headerBytesLeft <= 0) {
            Eprintf("(ScanLine) work=%08x too large of header received\n", work->handleId);
            return 413;
        }
        const char c = *work->receiveRead++;
        --work->bytesPending;
        *work->headerWrite++ = c;
        --work->headerBytesLeft;
        if (c == '\n')
            ++work->lineFeedCount;
        else if (c != '\r')
            work->lineFeedCount = 0;
        if (work->lineFeedCount == 2) {
            *work->headerWrite = '\0';
            work->flags |= kWorkHeaderComplete;
            if (WorkerDebug)
                Dprintf("(ScanLine-END-MSGCMPL) work=%08x bytesread=%d reqCnt=%d\n", work->handleId,
                        work->bytesPending, work->requestCount);
            return 0;
        }
    }
    work->receiveRead = work->receiveBuffer;
    if (WorkerDebug)
        Dprintf("(ScanLine-END) work=%08x hdrBytesLeft=%d reqCnt=%d\n", work->handleId,
                work->headerBytesLeft, work->requestCount);
    return 0;
}

// The body has all arrived (or the peer closed a large body).
void FinishBody(WorkObject *work) {
    work->bodyReadSize = 0;
    work->bodyWrite = nullptr;
    work->flags |= kWorkHeaderComplete;
    work->previousState = work->state;
    work->state = work->nextState;
}

Step AfterBodyBytes(WorkObject *work, long n, bool peerClosed) {
    if (work->flags & kWorkLargeBody) {
        BodyHandle *h = work->bodyHandle;
        work->bodyReceived += static_cast<uint32_t>(n);
        work->bodyRemaining -= static_cast<uint32_t>(n);
        work->bodyReadSize -= static_cast<int>(n);
        work->bodyWrite += n;
        if (WorkerDebug)
            Dprintf("(FD_READ_DATA) bytesRead = %ld frag[3].len = %d \n", n, work->bodyReadSize);
        if (work->bodyReadSize <= 0 || peerClosed || work->bodyRemaining == 0) {
            h->inner[0].length = work->bodyReceived;
            if (peerClosed) {
                work->bodyRemaining = 0;
                h->largeDone = true;
            }
            FinishBody(work);
        }
        return Step::Continue;
    }
    work->bodyWrite += n;
    work->bodyReceived += static_cast<uint32_t>(n);
    work->bodyRemaining -= static_cast<uint32_t>(n);
    if (work->bodyRemaining == 0) {
        work->bodyReadSize = 0;
        work->bodyWrite = nullptr;
        if (work->flags & kWorkChunkedBody) {
            work->previousState = kStateReadData;
            work->state = kStateReadChunk;
            work->flags &= ~kWorkHeaderComplete;
        } else {
            FinishBody(work);
        }
        return Step::Continue;
    }
    work->bodyReadSize =
        static_cast<int>(work->bodyRemaining < kBodyReadStep ? work->bodyRemaining : kBodyReadStep);
    return Step::Continue;
}

Step ScanPendingChunks(WorkObject *work) {
    while (work->bytesPending > 0) {
        int rc = scanChunkHeader(work);
        if (rc != 0) return RefuseAndClose(work, rc, MethodName(work->method), "KILL_REQUEST");
        if (!(work->flags & kWorkHeaderComplete)) continue;  // a whole chunk was pending
        work->previousState = kStateReadChunk;
        if (LastChunkSize(work) == 0) {
            work->state = work->nextState;
        } else {
            work->state = kStateReadData;
        }
        return Step::Continue;
    }
    return Step::Continue;
}

// FD_READ, FD_READ_DATA and FD_READ_CHUNK.
Step ReadPhase(WorkObject *work) {
    if (!IsValidWork(work)) {
        if (WorkerDebug)
            Dprintf("(FD_READ)Bad Work Hdr 0x%0lx from thread 0x%0lx\n",
                    reinterpret_cast<unsigned long>(work),
                    reinterpret_cast<unsigned long>(work->thread));
        return Step::Left;
    }
    long n = 0;
    bool peerClosed = false;
    const bool intoBody = work->bodyWrite != nullptr && work->state == kStateReadData;
    if (work->bytesPending == 0 || intoBody) {
        char *target = intoBody ? work->bodyWrite : work->receiveBuffer;
        size_t room = intoBody ? static_cast<size_t>(work->bodyReadSize) : kHeaderReadSize;
        if (!intoBody) work->receiveRead = work->receiveBuffer;
        const int timeout = ReadTimeoutFor(work);
        if (timeout > kIdleBeforeParking && WaitsForNextRequest(work)) {
            // A kept-alive connection quiet for a moment waits without a
            // thread; one that is busy keeps its worker and its one read.
            n = ReadConnection(work, target, room, kIdleBeforeParking);
            if (n == -ETIMEDOUT) {
                if (ParkIdleConnection(work)) return Step::Left;
                n = ReadConnection(work, target, room, timeout - kIdleBeforeParking);
            }
        } else {
            n = timeout > 0 ? ReadConnection(work, target, room, timeout) : -ETIMEDOUT;
        }
        if (n > 0 && work->state == kStateReadHeader && work->headStart == 0)
            work->headStart = NowMilliseconds();
        if (n > 0 && work->state != kStateReadHeader)
            work->bodyBytesSeen += static_cast<uint64_t>(n);
        // A body too slow (or stalled) is answered, so the client learns why.
        if (n == -ETIMEDOUT && work->state != kStateReadHeader && !(work->flags & kWorkClient))
            return RefuseAndClose(work, 408, MethodName(work->method), "FD_READ_DATA");
        if (WorkerDebug)
            Dprintf(
                "(FD_READ) recv(): readBytes=%0lx for Work Hdr 0x%0x from thread 0x%0lx, err=%d\n",
                n, work->handleId, reinterpret_cast<unsigned long>(work->thread),
                n < 0 ? static_cast<int>(-n) : 0);
        if (n == 0 && intoBody && (work->flags & kWorkLargeBody)) {
            peerClosed = true;
        } else if (n <= 0) {
            const int err = n == 0 ? -1 : static_cast<int>(-n);
            if (WorkerDebug)
                Dprintf(
                    "(FD_READ) Closing Socket %0x for Work Hdr 0x%0x from thread 0x%0lx, err=%d\n",
                    static_cast<unsigned>(work->socket), work->handleId,
                    reinterpret_cast<unsigned long>(work->thread), err);
            CleanupWorkerObjectOnError(work, err);
            return Step::Left;
        }
        if (!intoBody) work->bytesPending = static_cast<int>(n);
    }
    switch (work->state) {
        case kStateReadHeader: {
            if (scanLine(work) == 413) return RefuseAndClose(work, 413, nullptr, "KILL_REQUEST");
            work->nextState =
                (work->flags & kWorkClient) ? kStateProcessReply : kStateProcessRequest;
            if (work->flags & kWorkHeaderComplete) {
                work->headStart = 0;
                work->previousState = work->state;
                work->state = work->nextState;
            }
            return Step::Continue;
        }
        case kStateReadData:
            if (intoBody) return AfterBodyBytes(work, n, peerClosed);
            return Step::Continue;
        case kStateReadChunk:
            return ScanPendingChunks(work);
        default:
            return Step::Continue;
    }
}

// The handler under the user's identity and the request's locale.
int RunHandler(WorkObject *work, const char *query, int queryLength) {
    if (int rc = httpSetProcessEUIDToUser(work); rc != 0) {
        httpRestoreProcessEUID(work);
        Eprintf("Cannot take on the user's identity (errno %d); request refused", rc);
        return 500;
    }
    HoldResponseHead(work, true);
    int status = ServiceHandler(work->service)(work, query, queryLength, work->rights);
    // A head still held leaves with the response's end, which always follows.
    HoldResponseHead(work, false);
    httpRestoreProcessEUID(work);
    return status == 0 ? 200 : status;
}

// A handler that answered nothing must not leave the client waiting.
void AnswerIfSilent(WorkObject *work, int status) {
    if (work->flags & (kWorkHeaderOpen | kWorkHeaderSent | kWorkResponseEnded)) return;
    if (work->txDataBytes > 0) return;
    if (status != 200) {
        HttpSendErrorResponse(work, status);
    } else {
        work->flags &= ~kWorkKeepAlive;  // nothing to say: end the exchange
    }
}

bool SuppressedLog(int status) {
    return HttpIgnoreErrorsLogger && (status == 200 || status == 302);
}

Step DispatchGet(WorkObject *work) {
    if (!work->service) return Refuse(work, 405, MethodName(work->method), "PROCESS_REQUEST_MSG@2");
    if (WorkerDebug)
        Dprintf("pre pServiceFunction() Error = %d, work=%x.\n", work->status, work->handleId);
    int status = RunHandler(work, work->query, work->queryLength);
    work->progressMark = 0;
    AnswerIfSilent(work, status);
    HttpEndDataResponse(work);
    if (WorkerDebug)
        Dprintf("called pServiceFunction() Error = %d, work=%x.\n", status, work->handleId);
    if (!SuppressedLog(status)) LogRequestResult(work, status, "GET", true, false);
    return ReuseOrClose(work, status, "PROCESS_REQUEST_MSG@2");
}

Step DispatchPost(WorkObject *work) {
    // Another site's page must not act with this user's cookie.
    if (CrossSitePost(work)) return RefuseAndClose(work, 403, "POST", "PROCESS_REQUEST_MSG@3");
    // The body's bytes are still on the connection.
    if (int rc = prepBodyReceiveBuffers(work); rc != 0)
        return RefuseAndClose(work, rc, "POST", "PROCESS_REQUEST_MSG@3");
    work->nextState = kStateProcessPost;
    work->previousState = work->state;
    work->bodyStart = NowMilliseconds();
    work->bodyBytesSeen = 0;
    if (work->flags & kWorkChunkedBody) {
        work->flags &= ~kWorkHeaderComplete;
        work->state = kStateReadChunk;
    } else if (work->bodyRemaining > 0 && work->bodyKind == kBodyInHandle) {
        if (WorkerDebug)
            Dprintf("[POST] do FD_READ, szBodyDataRx (%d) != szBodyData (%d)\n",
                    static_cast<int>(work->bodyReceived), static_cast<int>(work->contentLength));
        work->flags &= ~kWorkHeaderComplete;
        work->state = kStateReadData;
        // A large body's first fragment is handed over once it is full.
        if ((work->flags & kWorkLargeBody) && work->bodyReadSize <= 0) FinishBody(work);
    } else {
        work->state = kStateProcessPost;
    }
    return Step::Continue;
}

Step Dispatch(WorkObject *work) {
    switch (work->method) {
        case LANTERN_METHOD_HEAD:
            work->flags &= ~kWorkHeaderComplete;
            return Refuse(work, 405, "HEAD", "PROCESS_REQUEST_MSG@5");
        case LANTERN_METHOD_GET:
            return DispatchGet(work);
        case LANTERN_METHOD_POST:
            return DispatchPost(work);
        case LANTERN_METHOD_PUT:
            if (WorkerDebug) Dprintf("PutVerb err = %d\n", 405);
            return RefuseAndClose(work, 405, "PUT", "PROCESS_REQUEST_MSG@4");
        default:
            // Other methods are not served; say so before closing. A verb the
            // parser could not read gets the parse status instead.
            work->flags &= ~kWorkHeaderComplete;
            if (work->method < 0) {
                work->flags &= ~kWorkKeepAlive;
                HttpSendErrorResponse(work, work->status);
                return Close(work, work->status, "PROCESS_REQUEST_MSG@5");
            }
            return RefuseAndClose(work, 405, MethodName(work->method), "PROCESS_REQUEST_MSG@5");
    }
}

// Checks the credentials the head carried and attaches their login record:
// 200 (also without credentials), 12 (password expired), 401 or 500.
int Authenticate(WorkObject *work, const RequestCredentials &credentials) {
    if (credentials.source == RequestCredentials::Source::None) return 200;
    return DoKVSLocalLogin(work, credentials.token, credentials.length);
}

void SendPasswordExpiredPage(WorkObject *work) {
    static const char *const kPage[] = {
        "<HTML><HEAD><TITLE>Password Expired!</TITLE>\n",
        "<BASE TARGET=\"_top\">",
        "<SCRIPT LANGUAGE='JavaScript'>\n",
        ("alert(\"Your password has expired! Change your password before your grace logins are "
         "exhausted.\")\n"),
        "if (top.frames.length > 0)\n top.location = document.location;\n",
        "function hardReload() {\n",
        "        location.reload()\n",
        "}\n",
        "hardReload()\n",
        "</SCRIPT></HEAD>",
        "<BODY>\n",
        "</BODY>\n",
    };
    HttpSendSuccessfulResponseNoCache(work, HttpReturnString(5));
    for (const char *text : kPage) HttpSendDataResponse(work, text, static_cast<int>(strlen(text)));
    HttpEndDataResponse(work);
}

Step ProcessRequest(WorkObject *work) {
    work->txDataOffset = kTransmitHeaderPart;
    work->txDataCapacity = kTransmitDataPart;
    work->progressMark = 0;
    if (!ValidateAddressFromFilters(work)) {
        work->flags &= ~kWorkKeepAlive;
        BuildFilterResponse(work);
        return Close(work, 403, "PROCESS_GET, FILTER");
    }
    // One sequence: parse; select the browser's language (error pages speak
    // it too); check the credentials the head carried; decide the status and
    // the rights word. The user's identity is taken on around the handler.
    RequestCredentials credentials;
    // A NUL byte would hide the rest of the head from the parser.
    const size_t headLength = static_cast<size_t>(work->headerWrite - work->requestHeader);
    int rc =
        memchr(work->requestHeader, '\0', headLength) ? 400 : parseRequestMsg(work, &credentials);
    if (rc == 200)
        if (int framing = CheckBodyFraming(work); framing != 0) rc = framing;
    // A body this method does not read would be taken for the next request.
    if (rc == 200 && work->method != LANTERN_METHOD_POST && DeclaresBody(work))
        work->flags &= ~kWorkKeepAlive;
    SelectThreadLocale(work->locale);
    if (rc != 200 && WorkerDebug)
        Dprintf("parseRequestMsg() Error = %d, work=%x\n", rc, work->handleId);
    // A request whose framing is in doubt leaves the connection in doubt too.
    if (rc == 400 || rc == 501 || rc == 505)
        return RefuseAndClose(work, rc, nullptr, "PROCESS_REQUEST_MSG@6");
    if (rc == 200) rc = Authenticate(work, credentials);
    if (rc == 200) {
        const bool tls = work->flags & kWorkTLS;
        AccessDecision d = DecideAccess(work->service ? ServiceFlags(work->service) : 0, work->user,
                                        tls, work->progressMark != 0);
        work->status = d.status;
        work->rights = d.rights;
        if (d.status == 200) return Dispatch(work);
    } else {
        work->status = rc;
    }
    if (work->status == kPasswordExpired && work->method == LANTERN_METHOD_GET) {
        SendPasswordExpiredPage(work);
        return ReuseOrClose(work, kPasswordExpired, "PROCESS_REQUEST_MSG@1");
    }
    if (work->method == LANTERN_METHOD_GET)
        return Refuse(work, work->status, nullptr, "PROCESS_REQUEST_MSG@1");
    if (work->status != kPasswordExpired)
        LogRequestResult(work, work->status, nullptr, false, false);
    return Dispatch(work);
}

Step ProcessPost(WorkObject *work) {
    if (WorkerDebug) Dprintf("[ProcessPostMsg] Ent, Wrkr = %x\n", work->handleId);
    if (!work->service || work->status != 200) {
        if (WorkerDebug) Dprintf("[ProcessPostMsg] ERR\n");
        return Refuse(work, work->status == 200 ? 405 : work->status, "POST", "PROCESS_POST");
    }
    int status = RunHandler(work, work->query, work->queryLength);
    // A streamed body that fell below the minimum rate: the client is told
    // why, unless the handler's answer has already begun to leave.
    if (BodyTimedOut(work)) {
        ForgetHeldResponse(work);
        return RefuseAndClose(work, 408, "POST", "PROCESS_POST");
    }
    AnswerIfSilent(work, status);
    HttpEndDataResponse(work);
    if (WorkerDebug) Dprintf("[ProcessPostMsg] Back, Wrkr = %x\n", work->handleId);
    if (!SuppressedLog(status)) LogRequestResult(work, 200, "POST", true, true);
    return ReuseOrClose(work, status, "PROCESS_POST");
}

Step ProcessPut(WorkObject *work) {
    if (WorkerDebug) Dprintf("[ProcessPutMsg]\n");
    int status = work->service ? RunHandler(work, nullptr, 0) : 405;
    work->bodyRemaining = 0;
    work->flags &= ~kWorkHeaderComplete;
    AnswerIfSilent(work, status);
    HttpEndDataResponse(work);
    if (!SuppressedLog(status)) LogRequestResult(work, status, "PUT", true, false);
    return ReuseOrClose(work, status, "PROCESS_PUT");
}

void ApplySocketTimeouts(WorkObject *work) {
    timeval send{SendTimeout, 0};
    setsockopt(work->socket, SOL_SOCKET, SO_SNDTIMEO, &send, sizeof send);
    // Reads wait in the kernel a second at a time (see ReadConnection), also
    // within a TLS record that arrives in parts.
    timeval receive{1, 0};
    setsockopt(work->socket, SOL_SOCKET, SO_RCVTIMEO, &receive, sizeof receive);
}

}  // namespace

void CleanupWorkerObjectOnError(WorkObject *work, int code) {
    if (work->flags & kWorkClient) {
        if (code != 0) work->clientError = code;
        work->previousState = work->state;
        work->state = kStateRequestError;
        return;
    }
    work->state = kStateRequestDone;
    CloseConnection(work);
    FreeObjectForWorker(work);
}

void ServeWorkObject(WorkObject *work) {
    if (!(work->flags & kWorkClient)) ApplySocketTimeouts(work);
    // A connection back from the idle set keeps its idle clock.
    if (work->requestStart == 0) work->requestStart = NowMilliseconds();
    // A new TLS connection negotiates here, under the head's time-out.
    if (!(work->flags & kWorkClient) && work->tls && !work->tlsAccepted) {
        const long long deadline = work->headStart + RequestHeaderTimeout * 1000LL;
        if (int rc = AcceptTLS(work, deadline); rc != 0) {
            if (WorkerDebug)
                Dprintf("(TLS) handshake failed (%d) on socket %d\n", -rc, work->socket);
            CleanupWorkerObjectOnError(work, -rc);
            return;
        }
    }
    for (;;) {
        work->flags |= kWorkInPool;
        if ((work->flags & kWorkClient) && IsClientState(work->state)) {
            if (!RunClientState(work)) return;
            continue;
        }
        Step step;
        switch (work->state) {
            case kStateReadHeader:
            case kStateReadData:
            case kStateReadChunk:
                step = ReadPhase(work);
                break;
            case kStateProcessRequest:
                step = ProcessRequest(work);
                break;
            case kStateProcessPost:
                step = ProcessPost(work);
                break;
            case kStateProcessPut:
                step = ProcessPut(work);
                break;
            case kStateKillRequest:
                if (PostDebug)
                    Dprintf(
                        "(KILL_REQUEST)Closing Socket %0x for Work Hdr 0x%0x from thread 0x%0lx\n",
                        static_cast<unsigned>(work->socket), work->handleId,
                        reinterpret_cast<unsigned long>(work->thread));
                CleanupWorkerObjectOnError(work, 0);
                step = Step::Left;
                break;
            default:
                CloseDebug(work, "default");
                if (!(work->flags & kWorkClient)) CleanupWorkerObjectOnError(work, 0);
                step = Step::Left;
                break;
        }
        if (step == Step::Left) return;
        // A client object keeps no identity and ends through its own states.
        if (work->flags & kWorkClient) continue;
        // A thread that could not restore its identity must not serve again.
        if (ThreadIdentityBroken()) {
            CleanupWorkerObjectOnError(work, 500);
            return;
        }
        if (LanternGoingDown() && work->state == kStateReadHeader && work->bytesPending == 0 &&
            work->headerWrite == work->requestHeader) {
            CleanupWorkerObjectOnError(work, 0);
            return;
        }
    }
}

}  // namespace lantern
