#include "core/work_object.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core/registry.h"
#include "http/request_body.h"
#include "http/response.h"
#include "login/login.h"

namespace lantern {
namespace {

std::mutex g_handleIdMutex;
uint32_t g_nextHandleId = 0;

void ResetTransmit(WorkObject *work) {
    ResetTransmitForRequest(work);
}

void DropServiceReference(WorkObject *work) {
    if (work->service) ReleaseServiceMethod(work->service);
    work->service = nullptr;
}

void DestroyBody(WorkObject *work) {
    DestroyBodyHandle(work);
    work->bodyData = nullptr;
    work->bodyWrite = nullptr;
    work->bodyReadSize = 0;
    work->contentLength = work->bodyReceived = work->bodyRemaining = 0;
}

}  // namespace

bool IsValidWork(const WorkObject *work) {
    return work && std::memcmp(work->signature, kWorkSignature, 4) == 0;
}

uint32_t GenerateUniqueHandleID() {
    std::lock_guard lock(g_handleIdMutex);
    return g_nextHandleId++;
}

void DropUserReference(WorkObject *work) {
    if (work->user) ReleaseLoginRecord(work->user);
    work->user = nullptr;
}

WorkObject *AllocateObjectForWorker(uint32_t flags) {
    auto *work = static_cast<WorkObject *>(std::calloc(1, sizeof(WorkObject)));
    if (!work) return nullptr;
    work->receiveBuffer = static_cast<char *>(std::calloc(1, kReceiveBufferSize));
    if (!work->receiveBuffer) {
        std::free(work);
        return nullptr;
    }
    work->handleId = GenerateUniqueHandleID();
    work->readSize = kHeaderReadSize;
    ResetTransmit(work);
    work->bodyKind = kBodyNone;
    work->receiveRead = work->receiveBuffer;
    work->headerBytesLeft = kHeaderSpace;
    work->flags = flags;
    work->headerWrite = work->requestHeader;
    std::memcpy(work->signature, kWorkSignature, 4);
    work->socket = 0;
    return work;
}

void WorkerObjectDestruct(WorkObject *work) {
    if (!IsValidWork(work)) return;
    DropUserReference(work);
    DropServiceReference(work);
    DestroyBody(work);
    std::memcpy(work->signature, kFreedSignature, 4);
}

void FreeObjectForWorker(WorkObject *work) {
    if (!work) return;
    if (work->captureFile) fclose(work->captureFile);  // a handler left its capture open
    work->captureFile = nullptr;
    std::free(work->receiveBuffer);
    work->receiveBuffer = nullptr;
    DropUserReference(work);
    DropServiceReference(work);
    DestroyBody(work);
    std::memset(static_cast<void *>(work), 0, sizeof(WorkObject));
    std::memcpy(work->signature, kFreedSignature, 4);
    std::free(work);
}

void ReuseObjectForWorker(WorkObject *work) {
    if (!(work->flags & kWorkResponseEnded)) HttpEndDataResponse(work);
    DropUserReference(work);
    DropServiceReference(work);
    DestroyBody(work);
    ResetTransmit(work);
    // Bytes of a pipelined next request stay where they are.
    if (work->bytesPending == 0) work->receiveRead = work->receiveBuffer;
    work->lineFeedCount = 0;
    work->status = work->responseStatus = work->clientError = 0;
    work->headerBytesLeft = kHeaderSpace;
    work->headerWrite = work->requestHeader;
    work->previousState = work->state;
    work->state = kStateReadHeader;
    work->flags &= kWorkTLS;
    work->requestCount++;
}

}  // namespace lantern

extern "C" uint32_t HttpGetHandleID(HWORK work) {
    return lantern::IsValidWork(work) ? work->handleId : 0;
}

namespace lantern {

HSERVICE WorkServiceMethod(HWORK work) {
    return IsValidWork(work) ? work->service : nullptr;
}

void SetWorkServiceMethod(HWORK work, HSERVICE service) {
    if (IsValidWork(work)) work->service = service;
}

}  // namespace lantern
