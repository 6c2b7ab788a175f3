#include "request_client.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>

#include "config_files.h"
#include "logger.h"

namespace {

constexpr int kShortExchange = 107, kBadMagic = 53, kTooLarge = 71;

std::atomic<int> g_active{0};
std::mutex g_nameLock;
std::string *g_socketName = nullptr;  // OpenIPCServLib's copy

struct Part {
    const void *data;
    uint32_t length;
};

struct Socket {
    int fd = -1;
    ~Socket() {
        if (fd >= 0) close(fd);
    }
};

void PutWord(unsigned char *p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
uint32_t GetWord(const unsigned char *p) {
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Sends everything, however the kernel splits it; no SIGPIPE if the server
// has gone.
bool SendAll(int fd, const void *data, size_t length) {
    const auto *p = static_cast<const char *>(data);
    while (length > 0) {
        ssize_t n = send(fd, p, length, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

// Receives exactly length bytes; false when the peer closes early or a read
// fails (including the receive time-out).
bool ReceiveAll(int fd, void *data, size_t length) {
    auto *p = static_cast<char *>(data);
    while (length > 0) {
        ssize_t n = recv(fd, p, length, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

int Connect(const char *name, int timeoutMilliseconds, Socket &s) {
    size_t length = std::strlen(name);
    sockaddr_un address{};
    if (length == 0) return EINVAL;
    if (length > sizeof address.sun_path - 1) return ENAMETOOLONG;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, name, length);  // leading NUL: abstract namespace
    s.fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s.fd < 0) return errno;
    int on = 1;
    setsockopt(s.fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (timeoutMilliseconds > 0) {
        timeval tv{timeoutMilliseconds / 1000, (timeoutMilliseconds % 1000) * 1000};
        setsockopt(s.fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    auto addressLength = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length);
    if (connect(s.fd, reinterpret_cast<sockaddr *>(&address), addressLength) != 0) return errno;
    return 0;
}

// One exchange; the status word of the reply goes to *status.
// A peer other than requiredPeer (-1: any) is refused with EACCES: anyone may
// bind an abstract name.
int Exchange(const char *name, uint32_t code, Part first, Part second, int timeoutMilliseconds,
             uint32_t *status, uint32_t *replyLength, void **replyData, int requiredPeer) {
    *status = 0;
    if (replyLength) *replyLength = 0;
    if (replyData) *replyData = nullptr;
    if (!name) return EINVAL;
    if ((first.length && !first.data) || (second.length && !second.data)) return EINVAL;
    if (first.length > UINT32_MAX - second.length) return EINVAL;
    Socket s;
    if (int rc = Connect(name, timeoutMilliseconds, s)) return rc;
    if (requiredPeer >= 0) {
        ucred peer{};
        socklen_t size = sizeof peer;
        if (getsockopt(s.fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 ||
            peer.uid != static_cast<uid_t>(requiredPeer))
            return EACCES;
    }

    unsigned char header[12];
    PutWord(header, IPC_REQUEST_MAGIC);
    PutWord(header + 4, code);
    PutWord(header + 8, first.length + second.length);
    if (!SendAll(s.fd, header, sizeof header) || !SendAll(s.fd, first.data, first.length) ||
        !SendAll(s.fd, second.data, second.length))
        return kShortExchange;

    if (!ReceiveAll(s.fd, header, sizeof header)) return kShortExchange;
    if (GetWord(header) != IPC_REQUEST_MAGIC) return kBadMagic;
    uint32_t length = GetWord(header + 4);
    *status = GetWord(header + 8);
    if (length == 0) return 0;
    if (length > IPC_MAXIMUM_REPLY) return kTooLarge;
    void *reply = std::malloc(length);
    if (!reply) return ENOMEM;
    // A reply cut short is an error: its tail would be garbage.
    if (!ReceiveAll(s.fd, reply, length)) {
        std::free(reply);
        return kShortExchange;
    }
    if (replyLength && replyData) {
        *replyLength = length;
        *replyData = reply;
    } else {
        std::free(reply);
    }
    return 0;
}

// Counts the request process-wide, runs it and turns a nonzero status into
// the result (freeing its reply).
int CountedRequest(const char *name, uint32_t code, Part first, Part second, int timeout,
                   uint32_t *replyLength, void **replyData, uint32_t *serverStatus,
                   int requiredPeer = -1) {
    g_active.fetch_add(1);
    uint32_t status = 0;
    int rc =
        Exchange(name, code, first, second, timeout, &status, replyLength, replyData, requiredPeer);
    g_active.fetch_sub(1);
    *serverStatus = 0;
    if (rc == 0 && status != 0) {
        if (replyData && *replyData) {
            std::free(*replyData);
            *replyData = nullptr;
            if (replyLength) *replyLength = 0;
        }
        *serverStatus = status;
        return static_cast<int>(status);
    }
    return rc;
}

void WaitForZero(const std::atomic<int> &count) {
    while (count.load() != 0) std::this_thread::sleep_for(std::chrono::microseconds(100));
}

int NamedRequest(uint32_t code, Part first, Part second, uint32_t *replyLength, void **replyData) {
    std::string name;
    {
        std::lock_guard<std::mutex> hold(g_nameLock);
        if (!g_socketName) return EINVAL;
        name = *g_socketName;
    }
    uint32_t status;
    return CountedRequest(name.c_str(), code, first, second, 0, replyLength, replyData, &status);
}

}  // namespace

int IPCClientBase::Init(const char *socketName, const char *configFile, const char *logFile,
                        int level) noexcept {
    if (!initialised_) {
        if (!socketName) return EINVAL;
        size_t length = std::strlen(socketName);
        if (length > sizeof(sockaddr_un::sun_path) - 2) return ENAMETOOLONG;
        std::memcpy(socketName_, socketName, length + 1);
        initialised_ = true;
    }
    if (logFile && !logger_) {
        logger_ = Logger_init(nullptr, LOG_LEVEL_ERROR);
        logger_->op.setLevel(level);
        logger_->op.openFile(logFile);
    }
    int exists = 0;
    if (configFile && ConfigFileExists(configFile, &exists) == 0 && exists) {
        char value[64];
        int size = sizeof value;
        int rc = ReadConfigFileValue(configFile, "LOG_LEVEL", value, &size, "WARNING");
        if (rc != 0) return rc;
        ProcessLogLevel(value[0] ? value : "WARNING");
        if (logger_) {
            char stamp[32];
            time_t now = time(nullptr);
            struct tm local;
            localtime_r(&now, &local);
            strftime(stamp, sizeof stamp, "%F %T", &local);
            logger_->op.info("libvexil started %s", stamp);
            logger_->op.info("log level = %d", logger_->level);
        }
    }
    return 0;
}

int IPCClientBase::Request(uint32_t code, uint32_t length, const void *data, uint32_t *replyLength,
                           void **replyData) noexcept {
    sent_.fetch_add(1);
    inFlight_.fetch_add(1);
    uint32_t status = 0;
    int rc = initialised_ ? CountedRequest(socketName_, code, {data, length}, {nullptr, 0}, 0,
                                           replyLength, replyData, &status, requiredPeerUid_)
                          : EINVAL;
    inFlight_.fetch_sub(1);
    if (rc != 0) {
        failed_.fetch_add(1);
        if (logger_) {
            if (status)
                logger_->op.error("IPCServRequestEx clientErr=%d", rc);
            else
                logger_->op.error("IPCServRequestEx open/send/received failed rc=%d", rc);
        }
    }
    return rc;
}

void IPCClientBase::Close() noexcept {
    initialised_ = false;
    while (inFlight_.load() != 0) std::this_thread::sleep_for(std::chrono::microseconds(100));
    connection_ = -1;
    socketName_[0] = '\0';
    if (logger_) {
        logger_->op.deinit();
        logger_ = nullptr;
    }
}

extern "C" int OpenIPCServLib(const char *socketName) {
    if (!socketName || !*socketName) return EINVAL;
    auto *copy = new (std::nothrow) std::string;
    if (!copy) return ENOMEM;
    try {
        *copy = socketName;
    } catch (...) {
        delete copy;
        return ENOMEM;
    }
    std::lock_guard<std::mutex> hold(g_nameLock);
    delete g_socketName;
    g_socketName = copy;
    return 0;
}

extern "C" void CloseIPCServLib(void) {
    WaitForZero(g_active);
    std::lock_guard<std::mutex> hold(g_nameLock);
    delete g_socketName;
    g_socketName = nullptr;
}

extern "C" int IPCServRequest(uint32_t code, uint32_t length, const void *data,
                              uint32_t *replyLength, void **replyData) {
    try {
        return NamedRequest(code, {data, length}, {nullptr, 0}, replyLength, replyData);
    } catch (...) {
        return ENOMEM;
    }
}

extern "C" int IPCServRequestEx(const char *socketName, uint32_t code, uint32_t length,
                                const void *data, uint32_t *replyLength, void **replyData) {
    uint32_t status;
    return CountedRequest(socketName, code, {data, length}, {nullptr, 0}, 0, replyLength, replyData,
                          &status);
}

extern "C" int IPCServRequestExWRecvTO(const char *socketName, uint32_t code, uint32_t length,
                                       const void *data, uint32_t *replyLength, void **replyData,
                                       int timeoutMilliseconds) {
    uint32_t status;
    return CountedRequest(socketName, code, {data, length}, {nullptr, 0}, timeoutMilliseconds,
                          replyLength, replyData, &status);
}

extern "C" int IPCServFragRequest(uint32_t code, uint32_t length1, const void *data1,
                                  uint32_t length2, const void *data2, uint32_t *replyLength,
                                  void **replyData) {
    try {
        return NamedRequest(code, {data1, length1}, {data2, length2}, replyLength, replyData);
    } catch (...) {
        return ENOMEM;
    }
}
