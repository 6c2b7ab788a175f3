#include "net/connection_io.h"

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <ctime>

#include "lantern/lantern.h"

namespace lantern {

long long NowMilliseconds() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void CloseConnection(WorkObject *work) {
    if (work->tls) {
        // A handshake that never finished has no session to close.
        if (SSL_is_init_finished(work->tls)) SSL_shutdown(work->tls);
        ERR_clear_error();
        SSL_free(work->tls);
        work->tls = nullptr;
    }
    if (work->socket > 0) close(work->socket);
    work->socket = 0;
}

namespace {

// Waits until the socket is readable; false on time-out or error.
int WaitReadable(int fd, int timeoutSeconds) {
    pollfd pfd{fd, POLLIN, 0};
    const long long deadline = NowMilliseconds() + static_cast<long long>(timeoutSeconds) * 1000;
    for (;;) {
        long long left = deadline - NowMilliseconds();
        if (left <= 0) return -ETIMEDOUT;
        // Wake once a second so that a shutdown does not wait for idle clients.
        if (LanternGoingDown()) return -ESHUTDOWN;
        int rc = poll(&pfd, 1, static_cast<int>(left > 1000 ? 1000 : left));
        if (rc == 0) continue;
        if (rc > 0) return 0;
        if (errno != EINTR) return -errno;
    }
}

}  // namespace

int AcceptTLS(WorkObject *work, long long deadline) {
    // Non-blocking for the handshake only: a peer that sends part of a
    // record and stops must not hold the thread past the deadline.
    const int fd = work->socket;
    const int fileFlags = fcntl(fd, F_GETFL);
    if (fileFlags < 0 || fcntl(fd, F_SETFL, fileFlags | O_NONBLOCK) != 0) return -errno;
    int result = 0;
    ERR_clear_error();
    for (;;) {
        const int rc = SSL_accept(work->tls);
        if (rc == 1) break;
        const int err = SSL_get_error(work->tls, rc);
        if (err != SSL_ERROR_WANT_READ && err != SSL_ERROR_WANT_WRITE) {
            if (WorkerDebug) {
                char text[256];
                ERR_error_string_n(ERR_peek_error(), text, sizeof text);
                Dprintf("SSL_accept() ERROR: %d: %s", err, text);
            }
            result = -EPROTO;
            break;
        }
        const long long left = deadline - NowMilliseconds();
        if (left <= 0) {
            result = -ETIMEDOUT;
            break;
        }
        if (LanternGoingDown()) {
            result = -ESHUTDOWN;
            break;
        }
        // Wake once a second for a shutdown.
        pollfd pfd{fd, static_cast<short>(err == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT), 0};
        if (poll(&pfd, 1, static_cast<int>(left > 1000 ? 1000 : left)) < 0 && errno != EINTR) {
            result = -errno;
            break;
        }
    }
    ERR_clear_error();
    if (fcntl(fd, F_SETFL, fileFlags) != 0 && result == 0) result = -errno;
    if (result == 0) work->tlsAccepted = true;
    return result;
}

namespace {

// A server's TLS read: one system call per read like a plain one. The
// socket's one-second receive time-out ends a wait, also one inside a record
// that arrives in parts, and each wake-up checks the deadline and a shutdown.
long ReadServerTLS(WorkObject *work, char *buffer, size_t length, int timeoutSeconds) {
    const long long deadline = NowMilliseconds() + static_cast<long long>(timeoutSeconds) * 1000;
    const int chunk = length > INT_MAX ? INT_MAX : static_cast<int>(length);
    for (;;) {
        ERR_clear_error();
        errno = 0;
        int n = SSL_read(work->tls, buffer, chunk);
        if (n > 0) return n;
        int err = SSL_get_error(work->tls, n);
        const bool timedOut = err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE ||
                              (err == SSL_ERROR_SYSCALL &&
                               (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR));
        if (timedOut) {
            if (LanternGoingDown()) return -ESHUTDOWN;
            if (NowMilliseconds() >= deadline) return -ETIMEDOUT;
            continue;
        }
        ERR_clear_error();
        if (err == SSL_ERROR_ZERO_RETURN) return 0;
        if (err == SSL_ERROR_SYSCALL && errno == 0) return 0;  // peer closed without notify
        return -err;
    }
}

}  // namespace

long ReadConnection(WorkObject *work, char *buffer, size_t length, int timeoutSeconds) {
    if (length == 0) return -EINVAL;
    if (work->tls && !(work->flags & kWorkClient))
        return ReadServerTLS(work, buffer, length, timeoutSeconds);
    if (work->tls) {
        for (;;) {
            if (SSL_pending(work->tls) <= 0) {
                int rc = WaitReadable(work->socket, timeoutSeconds);
                if (rc < 0) return rc;
            }
            int chunk = length > INT_MAX ? INT_MAX : static_cast<int>(length);
            int n = SSL_read(work->tls, buffer, chunk);
            if (n > 0) return n;
            int err = SSL_get_error(work->tls, n);
            if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) continue;
            ERR_clear_error();
            if (err == SSL_ERROR_ZERO_RETURN) return 0;
            if (err == SSL_ERROR_SYSCALL && errno == 0) return 0;  // peer closed without notify
            return -err;
        }
    }
    if (!(work->flags & kWorkClient)) {
        // One system call per read: the socket's one-second receive time-out
        // (set when the connection is served) does the waiting, and each
        // wake-up checks the deadline and a shutdown.
        const long long deadline =
            NowMilliseconds() + static_cast<long long>(timeoutSeconds) * 1000;
        for (;;) {
            ssize_t n = recv(work->socket, buffer, length, 0);
            if (n >= 0) return n;
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) return -errno;
            if (LanternGoingDown()) return -ESHUTDOWN;
            if (NowMilliseconds() >= deadline) return -ETIMEDOUT;
        }
    }
    for (;;) {
        int rc = WaitReadable(work->socket, timeoutSeconds);
        if (rc < 0) return rc;
        ssize_t n = recv(work->socket, buffer, length, 0);
        if (n >= 0) return n;
        if (errno == EINTR || errno == EAGAIN) continue;
        return -errno;
    }
}

}  // namespace lantern
