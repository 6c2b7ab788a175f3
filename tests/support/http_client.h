// A raw HTTP/1.x client for tests: exact bytes out, exact bytes in.
#pragma once

#include <openssl/ssl.h>

#include <map>
#include <string>

namespace lantern::test {

struct Response {
    std::string raw;         // every byte of this response as received
    std::string statusLine;  // without CRLF
    int status = 0;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;                            // de-chunked
    bool chunked = false;
    bool complete = false;
};

class RawClient {
  public:
    // Connects to 127.0.0.1:port, with a TLS handshake when tls is set.
    explicit RawClient(int port, bool tls = false);
    ~RawClient();
    RawClient(const RawClient &) = delete;
    RawClient &operator=(const RawClient &) = delete;

    bool connected() const { return fd_ >= 0; }
    bool send(const std::string &bytes);
    // Turns off the coalescing of small sends, so that each send leaves as
    // its own segment (bytes sent one by one).
    void sendAtOnce();
    // Reads one response (framed by Content-length, chunking or close).
    Response readResponse(int timeoutMs = 10000);
    // True when the server closed the connection within timeoutMs (no more bytes).
    bool closedByPeer(int timeoutMs = 5000);
    // True when bytes (or the close) arrived within timeoutMs, or are buffered.
    bool waitReadable(int timeoutMs);
    // Everything until the peer closes (or timeoutMs passes).
    std::string readUntilClose(int timeoutMs = 10000);

  private:
    // Appends received bytes to buffer_; 0 on close, -1 on time-out or error.
    int fill(int timeoutMs);
    bool need(size_t bytes, int timeoutMs);
    int fd_ = -1;
    SSL_CTX *ctx_ = nullptr;
    SSL *ssl_ = nullptr;
    std::string buffer_;
    bool eof_ = false;
};

// The response text with its Date line's value replaced by "*".
std::string MaskDate(const std::string &raw);

}  // namespace lantern::test
