// Client of the local services' request protocol: one request per connection
// to an abstract-namespace Unix socket. Request header: magic 0xFEDCBA98,
// code, body length; reply header: magic, reply length, status (all 32-bit
// little-endian). Results: 0, an errno value for transport failures (107 for
// a short or failed exchange, 53 for a wrong reply magic, 36 for a name too
// long, 12 out of memory, 71 for a reply too large to accept), or the
// server's nonzero status. On success *replyData is a malloc'ed block the
// caller frees (null when the reply is empty).
#pragma once

#include <atomic>
#include <cstdint>

struct Logger;

enum : uint32_t { IPC_REQUEST_MAGIC = 0xFEDCBA98u };
/* Replies above this are refused rather than allocated on a peer's word. */
enum : uint32_t { IPC_MAXIMUM_REPLY = 16u << 20 };

class IPCClientBase {
  public:
    IPCClientBase() = default;
    IPCClientBase(const IPCClientBase &) = delete;
    IPCClientBase &operator=(const IPCClientBase &) = delete;

    /* Stores socketName on first use (a name of 108 characters or more is 36);
     * attaches the logger to logFile at level when given; applies "LOG_LEVEL"
     * of configFile (default WARNING) when that file exists. 0 or the error of
     * reading LOG_LEVEL. */
    int Init(const char *socketName, const char *configFile, const char *logFile,
             int level) noexcept;
    int Request(uint32_t code, uint32_t length, const void *data, uint32_t *replyLength,
                void **replyData) noexcept;
    /* Waits for this client's requests in flight, then forgets the name and
     * releases the logger it attached. */
    void Close() noexcept;

    uint32_t RequestsSent() const { return sent_.load(); }
    uint32_t RequestsFailed() const { return failed_.load(); }

  protected:
    char socketName_[4096] = {};
    int connection_ = -1;
    bool initialised_ = false;
    std::atomic<uint32_t> sent_{0}, failed_{0}, inFlight_{0};
    Logger *logger_ = nullptr;
    int requiredPeerUid_ = -1;  // the server's user id when only one is trusted
};

extern "C" {

/* Process-wide socket name for IPCServRequest and IPCServFragRequest.
 * 22 for an empty name, 12 out of memory. */
int OpenIPCServLib(const char *socketName);
/* Waits until no request of the process is in flight, then forgets the name. */
void CloseIPCServLib(void);
int IPCServRequest(uint32_t code, uint32_t length, const void *data, uint32_t *replyLength,
                   void **replyData);
int IPCServRequestEx(const char *socketName, uint32_t code, uint32_t length, const void *data,
                     uint32_t *replyLength, void **replyData);
/* As IPCServRequestEx, giving up on a reply after timeoutMilliseconds. */
int IPCServRequestExWRecvTO(const char *socketName, uint32_t code, uint32_t length,
                            const void *data, uint32_t *replyLength, void **replyData,
                            int timeoutMilliseconds);
/* Sends the two parts as one body of length1 + length2 bytes. */
int IPCServFragRequest(uint32_t code, uint32_t length1, const void *data1, uint32_t length2,
                       const void *data2, uint32_t *replyLength, void **replyData);

}  // extern "C"
