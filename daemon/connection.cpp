// A worker's handling of one accepted connection.
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "worker_pool.h"

namespace lantern {

// Closes the connection and releases its work object.
void CloseWorkObject(WorkObject *work) {
    if (work->tls) {
        SSL_shutdown(work->tls);
        SSL_free(work->tls);
        work->tls = nullptr;
    }
    if (work->socket > 0) close(work->socket);
    work->socket = 0;
    FreeObjectForWorker(work);
}

// Requests are not read yet: the connection is accepted (and its TLS
// handshake done) by the listener, then closed here.
void ServeWorkObject(WorkObject *work) { CloseWorkObject(work); }

}  // namespace lantern
