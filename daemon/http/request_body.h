// Request bodies: how they are received and how handlers read them.
#pragma once

#include <cstdint>

#include "core/work_object.h"

namespace lantern {

inline constexpr uint32_t kMaxBodyLength = 0xC0000000u;   // 3 GiB
inline constexpr uint32_t kLargeBodyThreshold = 0x20001;  // 131,073 bytes
inline constexpr uint32_t kLargeFragment = 65536;
inline constexpr uint32_t kBodyReadStep = 8192;
inline constexpr uint32_t kReadToClose = 0xFFFFFFFFu;

struct BodyFragment {
    uint32_t lineOffset;  // chunked bodies: where the chunk's size line sits in the line buffer
    uint32_t length;
    char *buffer;
};

struct BodyHandle {
    uint32_t count;       // fragments in use
    uint32_t nextIndex;   // next fragment to hand out
    uint32_t capacity;    // entries in the fragment table
    BodyFragment *table;  // the two inner entries
    char *lineStart;
    char *lineWrite;
    uint32_t lineCapacity;
    uint32_t lineLeft;
    char *lineBuffer;
    BodyFragment inner[2];
    bool largeDone;         // large body: the connection has nothing more for the handler
    int largeError;         // large body: a recorded read error (ETIMEDOUT: too slow)
    uint64_t chunkTotal;    // chunked: bytes announced so far
    uint32_t lastLineSize;  // chunked: the size on the line scanned last
    uint8_t dataEnd;        // chunked: 1 a chunk's CRLF is due, 2 its LF
    bool inTrailers;        // chunked: the last chunk was seen; trailer lines follow
    uint32_t trailerBytes;  // chunked: bytes of trailer lines read (and dropped)
    uint32_t trailerLine;   // chunked: bytes of the trailer line being read
    bool trailerCR;         // chunked: the trailer line being read ends in CR
    uint64_t dataCapacity;  // chunked: bytes allocated for the data (inner[0])
};

// Sets up receiving the body of a POST. 0, 400 (bad, conflicting or too
// large length), 411 (no length), 413 (longer than the handler may be
// given whole) or 500.
int prepBodyReceiveBuffers(WorkObject *work);
int CreateBodyHandle(WorkObject *work, uint32_t length);
int DestroyBodyHandle(WorkObject *work);
// Scans one chunk-size line from the pending bytes (and the line end of the
// chunk data before it). After the last chunk it reads the trailer lines and
// drops them; the complete flag is set once the line, or the trailer section,
// is whole. 0, 400, 413 (trailers too large) or 500.
int scanChunkHeader(WorkObject *work);
// The size of the chunk whose line was scanned last.
uint32_t LastChunkSize(const WorkObject *work);
// Bytes of a body the handler has not read from the connection (large bodies).
uint32_t UnreadBodyBytes(const WorkObject *work);
// Seconds the next body read may wait, 0 once the body is too slow: a body
// may take RequestBodyTimeout plus the time its bytes so far are worth at
// RequestBodyMinRate, so a body trickled a byte at a time cannot hold its
// worker for ever. The same rule holds for the pieces a handler reads itself.
int BodyReadTimeout(const WorkObject *work);
// A handler's read of a streamed body stopped at that rule.
bool BodyTimedOut(const WorkObject *work);

}  // namespace lantern
