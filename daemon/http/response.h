// The response writer's internals for the state machine and the work object.
// Handlers use the exported Http* functions of lantern.h.
//
// Transmit area: while the header is being built, transmit[0..8192) holds the
// header text and transmit[8192..12288) the data area; once the header has
// been sent the whole 12288 bytes are the data area. Pending data is
// txDataBytes bytes at transmit + txDataOffset.
#pragma once

#include "core/work_object.h"

namespace lantern {

// Sends the header, data and trailer segments (chunk framing added when
// chunked encoding is on, the final zero chunk once the response has ended),
// each written completely, then resets the transmit area to one 12288-byte
// data area with nothing pending, whatever the outcome. 0, or the send error
// (errno; EAGAIN after the socket's send time-out). The data of a failed send
// is dropped.
int SendHTTPAnswerLen(WorkObject *work);

// Sends what is pending, the header first when it has not gone out yet.
// 108 once the response has ended, 13 when no header is open, else 0 or the
// send error (105 when the header has no room for its closing lines).
int FlushResponse(WorkObject *work);

// While hold is on (a handler runs), a head the handler completes before any
// data waits in the transmit area and leaves with the first data, a flush or
// the response's end: a small page goes out in one write. The bytes sent do
// not change.
void HoldResponseHead(WorkObject *work, bool hold);

// Forgets a response whose head is still held (nothing of it written), so
// that an error answer can take its place. False when bytes have left.
bool ForgetHeldResponse(WorkObject *work);

// Empties the transmit area back to the 8192 + 4096 split and clears the
// writer's state (its flag bits, replyFlags, segments, status) for the next
// request on the connection. A capture file a handler left open is closed.
void ResetTransmitForRequest(WorkObject *work);

}  // namespace lantern
