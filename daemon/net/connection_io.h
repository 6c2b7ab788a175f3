// Reading from a connection, over TLS or not, with a time-out.
#pragma once

#include <cstddef>

#include "core/work_object.h"

namespace lantern {

// Reads up to length bytes, waiting at most timeoutSeconds for the first.
// Returns the count, 0 when the peer closed, or a negative error: -ETIMEDOUT,
// -errno, or -(TLS error code).
long ReadConnection(WorkObject *work, char *buffer, size_t length, int timeoutSeconds);

// Completes the server side of the TLS handshake of a new connection by
// deadline (monotonic milliseconds). 0, or a negative error (-ETIMEDOUT,
// -ESHUTDOWN, -EPROTO for a failed handshake).
int AcceptTLS(WorkObject *work, long long deadline);

// Shuts down and frees the TLS session (if any) and closes the socket.
void CloseConnection(WorkObject *work);

// Monotonic milliseconds.
long long NowMilliseconds();

}  // namespace lantern
