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
inline constexpr int kChunkTableEntriesPerPage = 341;

struct BodyFragment {
    uint32_t lineOffset;  // chunked bodies: where the chunk's size line sits in the line buffer
    uint32_t length;
    char *buffer;
};

struct BodyHandle {
    uint32_t count;       // fragments in use
    uint32_t nextIndex;   // next fragment to hand out
    uint32_t capacity;    // entries in the fragment table
    uint32_t pages;       // 4096-byte pages of a chunked body's table
    BodyFragment *table;  // chunked: its own pages; otherwise the two inner entries
    char *lineStart;
    char *lineWrite;
    uint32_t lineCapacity;
    uint32_t lineLeft;
    char *lineBuffer;
    BodyFragment inner[2];
    bool largeDone;         // large body: the connection has nothing more for the handler
    int largeError;         // large body: a recorded read error
    uint64_t chunkTotal;    // chunked: bytes announced so far
    uint32_t lastLineSize;  // chunked: the size on the line scanned last
};

// Sets up receiving the body of a POST. 0, 400 (bad, conflicting or too
// large length), 411 (no length) or 500.
int prepBodyReceiveBuffers(WorkObject *work);
int CreateBodyHandle(WorkObject *work, uint32_t length);
int DestroyBodyHandle(WorkObject *work);
// Scans one chunk-size line from the pending bytes. 0, 400 or 500.
int scanChunkHeader(WorkObject *work);
// The size of the chunk whose line was scanned last.
uint32_t LastChunkSize(const WorkObject *work);
// Bytes of a body the handler has not read from the connection (large bodies).
uint32_t UnreadBodyBytes(const WorkObject *work);

}  // namespace lantern
