// The chunked-body scanner fed with arbitrary bytes, arriving in reads of
// varying size as they would from a connection.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/work_object.h"
#include "http/request_body.h"

using namespace lantern;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    const size_t step = 1 + data[0] % 64;  // the size of each simulated read
    ++data;
    --size;
    WorkObject *work = AllocateObjectForWorker(0);
    if (!work) return 0;
    work->flags |= kWorkChunkedBody;
    if (CreateBodyHandle(work, 0) != 0) {
        FreeObjectForWorker(work);
        return 0;
    }
    size_t at = 0;
    while (at < size) {
        if (work->bodyWrite && work->bodyRemaining > 0) {
            // Chunk data goes straight to the chunk's buffer.
            size_t n = std::min<size_t>({size - at, step, static_cast<size_t>(work->bodyReadSize)});
            memcpy(work->bodyWrite, data + at, n);
            at += n;
            work->bodyWrite += n;
            work->bodyRemaining -= static_cast<uint32_t>(n);
            if (work->bodyRemaining == 0) {
                work->bodyWrite = nullptr;
                work->flags &= ~kWorkHeaderComplete;
            } else {
                work->bodyReadSize =
                    static_cast<int>(std::min<uint32_t>(work->bodyRemaining, kBodyReadStep));
            }
            continue;
        }
        size_t n = std::min<size_t>({size - at, step, static_cast<size_t>(kHeaderReadSize)});
        memcpy(work->receiveBuffer, data + at, n);
        at += n;
        work->receiveRead = work->receiveBuffer;
        work->bytesPending = static_cast<int>(n);
        bool done = false;
        while (work->bytesPending > 0 && !done) {
            int rc = scanChunkHeader(work);
            if (rc != 0) {
                done = true;
                at = size;
                break;
            }
            if ((work->flags & kWorkHeaderComplete) && LastChunkSize(work) == 0) done = true;
            if (work->bodyWrite) break;
        }
        if (done) break;
    }
    FreeObjectForWorker(work);
    return 0;
}
