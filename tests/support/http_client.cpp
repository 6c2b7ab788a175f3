#include "http_client.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>

#include "sandbox.h"

namespace lantern::test {

RawClient::RawClient(int port, bool tls) {
    fd_ = ConnectLoopback(port);
    if (fd_ < 0 || !tls) return;
    ctx_ = SSL_CTX_new(TLS_client_method());
    ssl_ = SSL_new(ctx_);
    SSL_set_fd(ssl_, fd_);
    if (SSL_connect(ssl_) != 1) {
        ERR_clear_error();
        close(fd_);
        fd_ = -1;
    }
}

void RawClient::sendAtOnce() {
    const int on = 1;
    if (fd_ >= 0) setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

RawClient::~RawClient() {
    if (ssl_) SSL_free(ssl_);
    if (ctx_) SSL_CTX_free(ctx_);
    if (fd_ >= 0) close(fd_);
}

bool RawClient::send(const std::string &bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        long n = ssl_ ? SSL_write(ssl_, bytes.data() + done, static_cast<int>(bytes.size() - done))
                      : ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

int RawClient::fill(int timeoutMs) {
    if (eof_ || fd_ < 0) return 0;
    if (!(ssl_ && SSL_pending(ssl_) > 0)) {
        pollfd pfd{fd_, POLLIN, 0};
        if (poll(&pfd, 1, timeoutMs) <= 0) return -1;
    }
    char chunk[65536];
    long n = ssl_ ? SSL_read(ssl_, chunk, sizeof chunk) : recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) {
        eof_ = true;
        ERR_clear_error();
        return 0;
    }
    buffer_.append(chunk, static_cast<size_t>(n));
    return 1;
}

bool RawClient::need(size_t bytes, int timeoutMs) {
    while (buffer_.size() < bytes)
        if (fill(timeoutMs) <= 0) return false;
    return true;
}

Response RawClient::readResponse(int timeoutMs) {
    Response r;
    size_t headEnd;
    while ((headEnd = buffer_.find("\r\n\r\n")) == std::string::npos)
        if (fill(timeoutMs) <= 0) return r;
    std::string head = buffer_.substr(0, headEnd + 4);
    size_t pos = head.find("\r\n");
    r.statusLine = head.substr(0, pos);
    if (r.statusLine.size() > 12) r.status = std::atoi(r.statusLine.c_str() + 9);
    for (size_t line = pos + 2; line < headEnd;) {
        size_t end = head.find("\r\n", line);
        std::string text = head.substr(line, end - line);
        size_t colon = text.find(':');
        if (colon != std::string::npos) {
            std::string name = text.substr(0, colon);
            std::transform(name.begin(), name.end(), name.begin(), ::tolower);
            size_t v = colon + 1;
            while (v < text.size() && text[v] == ' ') ++v;
            r.headers[name] = text.substr(v);
        }
        line = end + 2;
    }
    size_t at = headEnd + 4;
    auto te = r.headers.find("transfer-encoding");
    auto cl = r.headers.find("content-length");
    if (te != r.headers.end()) {
        r.chunked = true;
        for (;;) {
            size_t lineEnd;
            while ((lineEnd = buffer_.find("\r\n", at)) == std::string::npos)
                if (fill(timeoutMs) <= 0) return r;
            size_t size = std::strtoul(buffer_.c_str() + at, nullptr, 16);
            at = lineEnd + 2;
            if (!need(at + size + 2, timeoutMs)) return r;
            r.body += buffer_.substr(at, size);
            at += size + 2;
            if (size == 0) break;
        }
    } else if (cl != r.headers.end()) {
        size_t size = std::strtoul(cl->second.c_str(), nullptr, 10);
        if (!need(at + size, timeoutMs)) return r;
        r.body = buffer_.substr(at, size);
        at += size;
    } else if (r.status == 200) {
        // Neither length nor chunks: the body runs to the close.
        while (fill(timeoutMs) > 0) {
        }
        r.body = buffer_.substr(at);
        at = buffer_.size();
    }
    r.raw = buffer_.substr(0, at);
    buffer_.erase(0, at);
    r.complete = true;
    return r;
}

bool RawClient::closedByPeer(int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!eof_) {
        int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        deadline - std::chrono::steady_clock::now())
                                        .count());
        if (left <= 0) return false;
        if (fill(left) < 0) return false;
    }
    return true;
}

bool RawClient::waitReadable(int timeoutMs) {
    if (!buffer_.empty() || eof_) return true;
    return fill(timeoutMs) >= 0;
}

std::string RawClient::readUntilClose(int timeoutMs) {
    while (fill(timeoutMs) > 0) {
    }
    std::string all = buffer_;
    buffer_.clear();
    return all;
}

std::string MaskDate(const std::string &raw) {
    const size_t pos = raw.find("\r\nDate: ");
    if (pos == std::string::npos) return raw;
    const size_t begin = pos + 8, end = raw.find("\r\n", begin);
    if (end == std::string::npos) return raw;
    return raw.substr(0, begin) + "*" + raw.substr(end);
}

}  // namespace lantern::test
