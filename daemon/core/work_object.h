// The work object: everything one connection (or one outgoing client
// request) needs, allocated once and reused across keep-alive requests.
#pragma once

#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/types.h>

#include <cstdint>
#include <cstdio>

#include "http/connection_states.h"
#include "lantern/lantern.h"

namespace lantern {

struct ThreadRecord;
struct LoginRecord;

inline constexpr int kClientHostNameSize = 257;

inline constexpr char kWorkSignature[4] = {'B', 'J', 'R', 'K'};
inline constexpr char kFreedSignature[4] = {'E', 'E', 'F', 'R'};

inline constexpr int kHeaderReadSize = 4096;
inline constexpr int kReceiveBufferSize =
    kHeaderReadSize;  // header reads are the only reads into it
inline constexpr int kHeaderSpace = 8192;
inline constexpr int kTransmitHeaderPart = 8192;
inline constexpr int kTransmitDataPart = 4096;
inline constexpr int kTransmitArea = kTransmitHeaderPart + kTransmitDataPart;

// Flags word bits.
inline constexpr uint32_t kWorkHeaderComplete = 0x4;
inline constexpr uint32_t kWorkChunkedBody = 0x100;
inline constexpr uint32_t kWorkLargeBody = 0x1000;
inline constexpr uint32_t kWorkReplyParsed = 0x80000;  // client: a reply head has been parsed
inline constexpr uint32_t kWorkKeepAlive = 0x2000000;
inline constexpr uint32_t kWorkInPool = 0x20000000;
inline constexpr uint32_t kWorkClient = 0x40000000;
inline constexpr uint32_t kWorkTLS = 0x80000000;

// Response writer bits of the flags word.
inline constexpr uint32_t kWorkHeaderOpen = 0x200000;
inline constexpr uint32_t kWorkHeaderSent = 0x400000;
inline constexpr uint32_t kWorkResponseEnded = 0x800000;

inline constexpr int32_t kBodyNone = -1;
inline constexpr int32_t kBodyInReceiveBuffer = 0x40000000;
inline constexpr int32_t kBodyInHandle = 0x40000001;
inline constexpr int32_t kBodyPut = static_cast<int32_t>(0x80000000u);

inline constexpr int kQueryInfoTypes = 68;
inline constexpr int kDecodedPathSize = 2048;
inline constexpr int kScratchSize = 2086;
inline constexpr int kLocaleNameSize = 16;

// One piece of a response on its way out: the header, the data, the chunk trailer.
struct SendSegment {
    const char *data;
    int length;
};

// Writer-internal state beside the flags word.
inline constexpr uint32_t kReplyChunked = 0x1;
inline constexpr uint32_t kReplyContentLength = 0x2;
inline constexpr uint32_t kReplySentByFlush = 0x4;
inline constexpr uint32_t kReplyCallerData = 0x8;  // data segment is the caller's buffer
inline constexpr uint32_t kReplyHoldHead = 0x10;   // a completed head waits for data (handlers)
inline constexpr uint32_t kReplyHeadHeld = 0x20;   // the head is complete but not yet written

struct BodyHandle;

}  // namespace lantern

struct lantern_work_object {
    lantern_work_object *queueNext;
    char signature[4];
    int state;
    int previousState;
    int nextState;
    int requestCount;
    uint32_t handleId;
    int socket;
    int method;
    uid_t savedUid;
    gid_t savedGid;
    SSL *tls;
    uint32_t flags;
    uint32_t rights;
    int clientError;
    int status;
    int responseStatus;
    int bytesPending;
    int readSize;
    char *receiveBuffer;
    // Transmit bookkeeping.
    int txQueued;
    char *txArea;
    int txDataBytes;
    char *txSend;
    int bodyReadSize;
    char *bodyWrite;
    char *headerWrite;
    char *receiveRead;
    FILE *captureFile;
    int captureCounter;
    int headerBytesLeft;
    int lineFeedCount;
    HSERVICE service;
    lantern::ThreadRecord *thread;
    uint32_t localAddress;   // network order
    uint16_t localPort;      // network order
    uint16_t clientPort;     // network order
    uint32_t clientAddress;  // network order
    lantern::LoginRecord *user;
    int versionMajor;
    int versionMinor;
    int headerLength;
    int32_t bodyKind;
    uint32_t bodyReceived;
    uint32_t contentLength;
    uint32_t bodyRemaining;
    lantern::BodyHandle *bodyHandle;
    char *bodyData;  // a body that lies whole in the receive buffer
    int txDataOffset;
    int txDataCapacity;
    // Response writer.
    uint32_t replyFlags;
    lantern::SendSegment headerSegment, dataSegment, trailerSegment;
    bool capturePaused;
    // Parsed request: one entry per query-info type, offset (low 16 bits) and
    // length (high 16 bits) of the value in requestHeader.
    uint32_t headerTable[lantern::kQueryInfoTypes];
    int64_t ifModifiedSince;
    char *path;
    int pathLength;
    char *query;
    int queryLength;
    int progressMark;
    uintptr_t handlerContext;
    int64_t requestStart;    // monotonic milliseconds, for time-outs
    int64_t headStart;       // monotonic milliseconds of the head's first byte, 0 before it
    int64_t bodyStart;       // monotonic milliseconds when the body's reading began
    uint64_t bodyBytesSeen;  // body bytes read since then (chunk framing included)
    bool tlsAccepted;        // the TLS handshake has completed
    char locale[lantern::kLocaleNameSize];
    // Outgoing client requests (kWorkClient) only.
    lantern_http_client *client;
    // Sends the request head when the response writer flushes a client
    // object; set by the client, so the writer needs no knowledge of it.
    int (*sendRequestHead)(lantern_work_object *work);
    uint32_t serverAddress;  // network order
    uint16_t serverPort;     // network order
    int sendTimeout;         // seconds, 0 = none
    int receiveTimeout;      // seconds, 0 = RequestHeaderTimeout
    int replyStatus;
    bool userAgentAdded;
    int asyncBusy;  // a pool thread owns the object until its callback returned
    uintptr_t completionContext;
    LanternClientCallback completionCallback;
    const char *requestData;  // the caller's bytes, lent until they are sent
    uint32_t requestDataLength;
    int hostNameLength;
    char hostName[lantern::kClientHostNameSize];
    char decodedPath[lantern::kDecodedPathSize];
    char scratch[lantern::kScratchSize];
    char requestHeader[lantern::kHeaderSpace + 1];  // room for the terminator
    char transmit[lantern::kTransmitArea];
};

namespace lantern {

using WorkObject = lantern_work_object;

bool IsValidWork(const WorkObject *work);

WorkObject *AllocateObjectForWorker(uint32_t flags);
void FreeObjectForWorker(WorkObject *work);
void ReuseObjectForWorker(WorkObject *work);
void WorkerObjectDestruct(WorkObject *work);
uint32_t GenerateUniqueHandleID();

// Drops the work object's reference to its login record (the login service
// owns the records).
void DropUserReference(WorkObject *work);

}  // namespace lantern
