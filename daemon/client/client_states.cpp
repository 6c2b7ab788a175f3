// The client side of the connection state machine: send the request, parse
// the reply head, hand the body to the shared read states, and report the end
// of each asynchronous phase to the caller's callback.
#include <cerrno>
#include <cstring>

#include "client/http_client.h"
#include "core/worker_pool.h"
#include "http/connection.h"
#include "http/request_body.h"
#include "lantern/lantern.h"

namespace lantern {
namespace {

// The callback being run on this thread, and what it did to its object.
thread_local WorkObject *t_callbackWork = nullptr;
thread_local bool t_closed = false;
thread_local bool t_rearmed = false;

void ReleaseObject(WorkObject *work) {
    __atomic_store_n(&work->asyncBusy, 0, __ATOMIC_RELEASE);
}

// Reports the end of a phase. True when the callback started the next phase
// on this thread (the machine goes on); false when the object left the machine.
bool Complete(WorkObject *work, int result, int status) {
    LanternClientCallback callback = work->completionCallback;
    work->completionCallback = nullptr;
    if (!callback) {
        ReleaseObject(work);
        return false;
    }
    WorkObject *outer = t_callbackWork;
    const bool outerClosed = t_closed, outerRearmed = t_rearmed;
    t_callbackWork = work;
    t_closed = t_rearmed = false;
    callback(work->completionContext, work, result, status, 0);
    const bool closed = t_closed, rearmed = t_rearmed;
    t_callbackWork = outer;
    t_closed = outerClosed;
    t_rearmed = outerRearmed;
    if (closed) return false;  // freed: not one more touch
    if (rearmed) return true;
    ReleaseObject(work);
    return false;
}

bool Fail(WorkObject *work, int code, int nextState) {
    work->clientError = code;
    work->previousState = work->state;
    work->nextState = nextState;
    work->state = kStateRequestError;
    return Complete(work, code, work->replyStatus);
}

// Ends request data still open (the last chunk of a chunked body).
int EndRequestData(WorkObject *work) {
    if (work->flags & kWorkResponseEnded) return 0;
    int rc = HttpEndDataResponse(work);
    return rc == ESHUTDOWN ? 0 : rc;
}

// Replies that carry no body whatever their headers say.
bool ReplyHasNoBody(const WorkObject *work) {
    const int status = work->replyStatus;
    return work->method == LANTERN_METHOD_HEAD || (status >= 100 && status < 200) ||
           status == 204 || status == 304;
}

bool SendRequestState(WorkObject *work) {
    work->previousState = kStateSendRequest;
    work->state = work->nextState;
    const bool readReply = work->state == kStateReadHeader;
    int rc = 0;
    if (!(work->flags & kWorkHeaderSent)) rc = IntHttpSendRequestHeader(work);
    if (rc == 0 && readReply) rc = EndRequestData(work);
    if (rc != 0) return Fail(work, rc, kStateRequestDone);
    if (readReply) {
        PrepareReplyRead(work);
        return true;
    }
    return Complete(work, 0, 0);
}

bool ProcessReplyState(WorkObject *work) {
    work->progressMark = 0;
    int rc = parseReplyMsg(work);
    if (rc == 0) {
        if (ReplyHasNoBody(work)) {
            work->bodyKind = kBodyNone;
            work->contentLength = work->bodyRemaining = 0;
        } else {
            rc = prepBodyReceiveBuffers(work);
        }
    }
    if (rc != 0) return Fail(work, rc, kStateRequestError);
    work->previousState = kStateProcessReply;
    work->nextState = kStateReplyComplete;
    if (work->flags & kWorkChunkedBody) {
        work->flags &= ~kWorkHeaderComplete;
        work->state = kStateReadChunk;
    } else if (work->bodyKind == kBodyInHandle && work->bodyRemaining > 0) {
        work->flags &= ~kWorkHeaderComplete;
        work->state = kStateReadData;
    } else {
        work->state = kStateReplyComplete;
    }
    return true;
}

}  // namespace

bool IsClientState(int state) {
    switch (state) {
        case kStateSendRequest:
        case kStateProcessReply:
        case kStateReplyComplete:
        case kStateRequestError:
        case kStateRequestDone:
        case kStateKillRequest:
            return true;
        default:
            return false;
    }
}

bool RunClientState(WorkObject *work) {
    switch (work->state) {
        case kStateSendRequest:
            return SendRequestState(work);
        case kStateProcessReply:
            return ProcessReplyState(work);
        case kStateReplyComplete:
            work->previousState = kStateReplyComplete;
            work->state = kStateRequestDone;
            work->clientError = 0;
            return Complete(work, 0, work->replyStatus);
        case kStateKillRequest:
            // A reply head too large for its buffer, or a bad chunk line.
            return Fail(work, work->headerBytesLeft <= 0 ? 413 : 400, kStateRequestError);
        case kStateRequestError:
            // Read errors arrive here; the caller must hear of them too.
            if (work->clientError == 0) work->clientError = -1;
            return Complete(work, work->clientError, work->replyStatus);
        default:
            ReleaseObject(work);
            return false;
    }
}

void PrepareReplyRead(WorkObject *work) {
    work->flags &= ~(kWorkHeaderComplete | kWorkChunkedBody | kWorkLargeBody | kWorkReplyParsed |
                     kWorkKeepAlive);
    work->headerWrite = work->requestHeader;
    work->headerBytesLeft = kHeaderSpace;
    work->lineFeedCount = 0;
    if (work->bytesPending == 0) work->receiveRead = work->receiveBuffer;
    work->previousState = work->state;
    work->state = kStateReadHeader;
    work->nextState = kStateProcessReply;
}

int StartClientPhase(WorkObject *work) {
    if (t_callbackWork == work) {
        t_rearmed = true;  // the thread running this callback goes on with it
        return 0;
    }
    __atomic_store_n(&work->asyncBusy, 1, __ATOMIC_RELEASE);
    int rc = MoveWorkToWorkerThread(work);
    if (rc != 0) ReleaseObject(work);
    return rc;
}

bool InOwnCallback(const WorkObject *work) {
    return t_callbackWork == work;
}

void NoteClosedInCallback() {
    t_closed = true;
}

}  // namespace lantern
