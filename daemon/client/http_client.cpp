// The exported HTTP client: client records, connections (client work
// objects), the request header and its sending. Replies are read by the
// connection state machine (client_states.cpp).
#include "client/http_client.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <pthread.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>
#include <string_view>
#include <thread>

#include "core/settings.h"
#include "core/worker_pool.h"
#include "credential_token.h"
#include "http/connection.h"
#include "http/request_body.h"
#include "http/request_parser.h"
#include "http/response.h"
#include "lantern/lantern.h"
#include "net/connection_io.h"
#include "net/listeners.h"

namespace lantern {
namespace {

constexpr char kClientSignature[4] = {'T', 'L', 'C', 'H'};
constexpr int kClientNameMax = 63;
constexpr int kRequestHeaderMax = 8191;
constexpr int kCredentialsMax = 512;
constexpr std::string_view kCRLF = "\r\n";

pthread_rwlock_t g_clientListLock = PTHREAD_RWLOCK_INITIALIZER;
ClientRecord *g_clients = nullptr;

int StateError(int code, const char *message) {
    if (ReplyDebug) Eprintf("%s", message);
    return code;
}

bool IsClientWork(const WorkObject *work) {
    return IsValidWork(work) && (work->flags & kWorkClient);
}

bool Busy(const WorkObject *work) {
    return __atomic_load_n(&work->asyncBusy, __ATOMIC_ACQUIRE) != 0;
}

// False while an asynchronous phase runs. Once its state says it has ended,
// the thread that ran its callback lets go of the object a moment later:
// a caller woken by that callback waits for it rather than being refused.
bool Settled(const WorkObject *work) {
    if (InOwnCallback(work)) return true;
    while (Busy(work)) {
        const int state = __atomic_load_n(&work->state, __ATOMIC_ACQUIRE);
        if (state != kStateRequestDone && state != kStateRequestError) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

bool IsListedClient(const ClientRecord *client) {
    if (!client) return false;
    pthread_rwlock_rdlock(&g_clientListLock);
    bool found = false;
    for (ClientRecord *c = g_clients; c; c = c->next)
        if (c == client) {
            found = std::memcmp(c->signature, kClientSignature, 4) == 0;
            break;
        }
    pthread_rwlock_unlock(&g_clientListLock);
    return found;
}

bool HasLineBreak(std::string_view text) {
    return text.find_first_of("\r\n") != std::string_view::npos;
}

// Appends the pieces to the request header as one unit: all of them or (105) none.
int Append(WorkObject *work, std::initializer_list<std::string_view> pieces,
           int limit = kTransmitHeaderPart) {
    size_t total = 0;
    for (auto piece : pieces) total += piece.size();
    if (work->headerLength + total > static_cast<size_t>(limit))
        return StateError(105, "work object header overflow");
    char *at = work->transmit + work->headerLength;
    for (auto piece : pieces) {
        if (piece.empty()) continue;
        std::memcpy(at, piece.data(), piece.size());
        at += piece.size();
    }
    work->headerLength += static_cast<int>(total);
    return 0;
}

int HeaderWritable(const WorkObject *work) {
    if (work->flags & kWorkHeaderSent) return StateError(13, "work object response already sent");
    if (!(work->flags & kWorkHeaderOpen)) return StateError(13, "work object headers not open");
    return 0;
}

int NotIdle() {
    Eprintf("work thread not idle");
    return EACCES;
}

void CloseSocket(WorkObject *work) {
    CloseConnection(work);
    work->bytesPending = 0;
    work->receiveRead = work->receiveBuffer;
}

void ApplySendTimeout(const WorkObject *work) {
    timeval tv{work->sendTimeout, 0};
    setsockopt(work->socket, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// A backstop for TLS reads too, which wait inside the library for a whole record.
void ApplyReceiveTimeout(const WorkObject *work) {
    const int seconds = work->receiveTimeout > 0   ? work->receiveTimeout
                        : RequestHeaderTimeout > 0 ? RequestHeaderTimeout
                                                   : 60;
    timeval tv{seconds, 0};
    setsockopt(work->socket, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

int OpenClientSocket(WorkObject *work) {
    // Close-on-exec: commands run by modules must not inherit the connection.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        int err = errno;
        Eprintf("IntHttpSendRequestHeader WSASocket() err %d; work->socketHandle:%d errno:%d\n",
                err, fd, err);
        return err;
    }
    work->socket = fd;
    if (work->sendTimeout > 0) {
        // On Linux the send time-out also bounds the connect.
        timeval tv{work->sendTimeout, 0};
        if (setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0) {
            int err = errno;
            Eprintf("IntHttpSendRequestHeader SetSockOpt() error; work->socketHandle:%d errno:%d\n",
                    fd, err);
            CloseSocket(work);
            return err;
        }
    }
    ApplyReceiveTimeout(work);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = work->serverAddress;
    sa.sin_port = work->serverPort;
    while (connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) {
        int err = errno;
        if (ReplyDebug) Dprintf("WSAConnect error %s, %d\n", strerror(err), err);
        if (err == EINTR) continue;
        Eprintf("IntHttpSendRequestHeader connect() error; work->socketHandle:%d errno:%d\n", fd,
                err);
        if (ReplyDebug) Dprintf("Closing the socket %d\n", fd);
        CloseSocket(work);
        return err;
    }
    return 0;
}

int StartClientTLS(WorkObject *work) {
    SSL_CTX *context = ClientTLSContext();
    SSL *tls = context ? SSL_new(context) : nullptr;
    int code = 0;
    if (!tls) {
        code = static_cast<int>(ERR_get_error());
        Eprintf("SSL_new() ERROR: %d", code);
    } else if (SSL_set_fd(tls, work->socket) != 1) {
        code = static_cast<int>(ERR_get_error());
        Eprintf("SSL_set_fd() ERROR: %d", code);
    } else {
        in_addr ignored;
        if (inet_aton(work->hostName, &ignored) == 0) SSL_set_tlsext_host_name(tls, work->hostName);
        ERR_clear_error();
        int rc = SSL_connect(tls);
        if (rc != 1) {
            code = SSL_get_error(tls, rc);
            char text[256] = "";
            ERR_error_string_n(ERR_get_error(), text, sizeof text);
            Eprintf("SSL_connect() ERROR: %d: %s", code, text);
        }
    }
    if (code == 0) {
        work->tls = tls;
        return 0;
    }
    if (code == 0) code = EPROTO;
    Eprintf("(ListenThread) Error %d initing SSL\n", code);
    if (tls) {
        SSL_shutdown(tls);
        SSL_free(tls);
    }
    CloseSocket(work);
    return code ? code : EPROTO;
}

int MethodIndex(const char *method) {
    for (int i = 0; i < kMethodCount; ++i)
        if (strcasecmp(MethodName(i), method) == 0) return i;
    return -1;
}

// Makes a connection whose request and reply are done ready for the next request.
void ResetForNextRequest(WorkObject *work) {
    // A server that did not keep the connection has closed it (or will).
    // So has one whose large body the caller left unread.
    if (!(work->flags & kWorkKeepAlive) || UnreadBodyBytes(work) > 0) CloseSocket(work);
    ResetTransmitForRequest(work);
    DestroyBodyHandle(work);
    work->bodyData = nullptr;
    work->contentLength = work->bodyReceived = work->bodyRemaining = 0;
    work->flags &= ~(kWorkReplyParsed | kWorkChunkedBody | kWorkLargeBody | kWorkHeaderComplete);
    work->userAgentAdded = false;
    work->replyStatus = 0;
    work->clientError = 0;
    work->flags |= kWorkHeaderOpen;
}

int ResolveHost(const char *host, uint32_t *address) {
    in_addr a{};
    if (inet_aton(host, &a) != 0) {
        *address = a.s_addr;
        return 0;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *result = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &result) != 0 || !result) return EINVAL;
    *address = reinterpret_cast<sockaddr_in *>(result->ai_addr)->sin_addr.s_addr;
    freeaddrinfo(result);
    return 0;
}

}  // namespace

int IntHttpSendRequestHeader(WorkObject *work) {
    if (!IsClientWork(work)) return StateError(22, "bad work object");
    if (int rc = HeaderWritable(work)) return rc;
    if (work->socket <= 0) {
        if (int rc = OpenClientSocket(work)) return rc;
    }
    if ((work->flags & kWorkTLS) && !work->tls) {
        if (int rc = StartClientTLS(work)) return rc;
    }
    // A second request on the connection is its last.
    if (work->versionMajor > 0) {
        if (int rc = Append(work, {"Connection: close\r\n"})) return rc;
        work->flags &= ~kWorkKeepAlive;
    }
    if (!work->userAgentAdded) {
        if (int rc = Append(work, {"User-Agent: ", LANTERN_CLIENT_USER_AGENT, kCRLF})) return rc;
        work->userAgentAdded = true;
    }
    // The caller's data goes out without a copy unless data is already buffered.
    const bool lend = work->requestData && work->txDataBytes == 0;
    const uint32_t pending =
        lend ? work->requestDataLength : static_cast<uint32_t>(work->txDataBytes);
    char sizeLine[16] = "";
    if ((work->replyFlags & kReplyChunked) && pending > 0)
        std::snprintf(sizeLine, sizeof sizeLine, "%x\r\n", pending);
    if (int rc = Append(work, {kCRLF, sizeLine})) return rc;
    work->flags |= kWorkHeaderSent;
    work->flags &= ~kWorkHeaderOpen;
    work->headerSegment = {work->transmit, work->headerLength};
    if (lend) {
        work->replyFlags |= kReplyCallerData;
        work->dataSegment = {work->requestData, static_cast<int>(work->requestDataLength)};
    }
    int rc = SendHTTPAnswerLen(work);
    if (rc == 0 && work->requestData && !lend) {
        work->replyFlags |= kReplyCallerData;
        work->dataSegment = {work->requestData, static_cast<int>(work->requestDataLength)};
        rc = SendHTTPAnswerLen(work);
    }
    work->requestData = nullptr;
    work->requestDataLength = 0;
    return rc;
}

}  // namespace lantern

using namespace lantern;

extern "C" HCLIENT HttpClientOpen(const char *name, uint32_t accessType, const void *,
                                  void *service, uintptr_t reserved1, uintptr_t reserved2,
                                  int *error) {
    auto fail = [&](int code) -> HCLIENT {
        if (error) *error = code;
        return nullptr;
    };
    if (!name || accessType != 0 || !service || reserved1 != 0 || reserved2 != 0) return fail(22);
    auto *client = new (std::nothrow) ClientRecord{};
    if (!client) return fail(105);
    std::memcpy(client->signature, kClientSignature, 4);
    client->service = service;
    std::snprintf(client->name, sizeof client->name, "%.*s", kClientNameMax, name);
    pthread_rwlock_wrlock(&g_clientListLock);
    client->next = g_clients;
    if (g_clients) g_clients->previous = client;
    g_clients = client;
    pthread_rwlock_unlock(&g_clientListLock);
    if (error) *error = 0;
    return client;
}

extern "C" int HttpClientClose(HCLIENT client, const void *tag, uint32_t) {
    // The flag carries nothing; callers pass 0 for it.
    if (!tag || !IsListedClient(client)) return EINVAL;
    client->closing.store(true);
    while (client->connections.load() > 0) sleep(1);
    pthread_rwlock_wrlock(&g_clientListLock);
    if (client->previous)
        client->previous->next = client->next;
    else if (g_clients == client)
        g_clients = client->next;
    if (client->next) client->next->previous = client->previous;
    pthread_rwlock_unlock(&g_clientListLock);
    std::memset(client->signature, 0, 4);
    delete client;
    return 0;
}

extern "C" HWORK HttpConnect(HCLIENT client, const char *host, uint32_t port, uint32_t flags,
                             int *error) {
    auto fail = [&](int code) -> HWORK {
        if (error) *error = code;
        return nullptr;
    };
    if (!IsListedClient(client) || client->closing.load() || !host || port == 0 || port > 0xFFFF)
        return fail(22);
    const size_t hostLength = strnlen(host, kClientHostNameSize);
    if (hostLength == 0 || hostLength >= static_cast<size_t>(kClientHostNameSize)) return fail(22);
    uint32_t address = 0;
    if (ResolveHost(host, &address) != 0) return fail(22);
    uint32_t workFlags = kWorkClient | kWorkHeaderOpen;
    if (flags & LANTERN_CONNECT_TLS) workFlags |= kWorkTLS;
    WorkObject *work = AllocateObjectForWorker(workFlags);
    if (!work) return fail(105);
    work->flags = workFlags;  // the allocator's transmit reset must not clear the header bit
    work->client = client;
    work->sendRequestHead = IntHttpSendRequestHeader;
    std::memcpy(work->hostName, host, hostLength);
    work->hostName[hostLength] = '\0';
    work->hostNameLength = static_cast<int>(hostLength);
    work->serverAddress = address;
    work->serverPort = htons(static_cast<uint16_t>(port));
    work->state = work->previousState = work->nextState = kStateRequestDone;
    work->method = -1;
    client->connections.fetch_add(1);
    if (error) *error = 0;
    return work;
}

extern "C" int HttpOpenRequest(HWORK work, const char *method, const char *path,
                               const char *version, const char *referer,
                               const char *const *accept) {
    if (!IsClientWork(work) || !method || !path || !*method || !*path)
        return StateError(22, "bad work object");
    if (!Settled(work) || work->state != kStateRequestDone) return NotIdle();
    if (!version) version = "HTTP/1.1";
    // Nothing from the caller may end a header line early.
    if (HasLineBreak(method) || HasLineBreak(path) || HasLineBreak(version) ||
        (referer && HasLineBreak(referer)))
        return EINVAL;
    for (const char *const *a = accept; a && *a; ++a)
        if (HasLineBreak(*a)) return EINVAL;
    if (work->flags & kWorkHeaderSent)
        ResetForNextRequest(work);
    else if (!(work->flags & kWorkHeaderOpen))
        return StateError(13, "work object headers not open");
    else if (work->headerLength > 0)
        return StateError(13, "work object headers already open");

    const int start = work->headerLength;
    auto undo = [&](int rc) {
        work->headerLength = start;
        return rc;
    };
    if (int rc = Append(work, {method, " ", path, " ", version, kCRLF}, kRequestHeaderMax))
        return undo(rc);
    if (referer)
        if (int rc = Append(work, {"Referer: ", referer, kCRLF}, kRequestHeaderMax))
            return undo(rc);
    if (accept && *accept) {
        if (int rc = Append(work, {"Accept: "}, kRequestHeaderMax - 2)) return undo(rc);
        for (const char *const *a = accept; *a; ++a) {
            std::string_view separator = a == accept ? "" : ", ";
            if (int rc = Append(work, {separator, *a}, kRequestHeaderMax - 2)) return undo(rc);
        }
        if (int rc = Append(work, {kCRLF}, kRequestHeaderMax)) return undo(rc);
    }
    if (int rc = Append(work, {"Host: ", work->hostName, kCRLF}, kRequestHeaderMax))
        return undo(rc);
    work->method = MethodIndex(method);
    return 0;
}

extern "C" int HttpAddRequestHeaderUserAgentTag(HWORK work, const char *agent) {
    if (!IsClientWork(work)) return StateError(22, "bad work object");
    if (int rc = HeaderWritable(work)) return rc;
    if (work->userAgentAdded) return EACCES;
    if (!agent) agent = LANTERN_CLIENT_USER_AGENT;
    if (HasLineBreak(agent)) return EINVAL;
    if (int rc = Append(work, {"User-Agent: ", agent, kCRLF})) return rc;
    work->userAgentAdded = true;
    return 0;
}

extern "C" int HttpAddRequestHeaderAuthorizationBasic(HWORK work, const char *user,
                                                      const char *password) {
    if (!IsClientWork(work)) return StateError(22, "bad work object");
    if (!user || !password) return EINVAL;
    if (int rc = HeaderWritable(work)) return rc;
    const size_t userLength = strnlen(user, kCredentialsMax + 1);
    const size_t passwordLength = strnlen(password, kCredentialsMax + 1);
    if (userLength + 1 + passwordLength > static_cast<size_t>(kCredentialsMax)) return ENOBUFS;
    char plain[kCredentialsMax + 1];
    const int n = std::snprintf(plain, sizeof plain, "%s:%s", user, password);
    char token[4 * 256 / 3 + 8];
    const int tokenLength = uuencode(reinterpret_cast<const unsigned char *>(plain), n, token);
    WipeCredentials(plain, sizeof plain);
    // The token holds at most 255 bytes of text.
    if (tokenLength <= 0) return ENOBUFS;
    int rc = Append(work, {"Authorization: Basic ",
                           std::string_view(token, static_cast<size_t>(tokenLength)), kCRLF});
    WipeCredentials(token, sizeof token);
    return rc;
}

extern "C" int HttpAddRequestHeaderTransferEncodingChunked(HWORK work) {
    if (!IsClientWork(work)) return StateError(22, "bad work object");
    return HttpAddResponseHeaderTransferEncodingChunked(work);
}

extern "C" int HttpSendRequest(HWORK work, const void *data, uint32_t length, uintptr_t context,
                               LanternClientCallback callback) {
    if (!IsClientWork(work)) return StateError(22, "bad work object");
    if (int rc = HeaderWritable(work)) return rc;
    if (!Settled(work)) return NotIdle();
    if (work->state != kStateRequestDone) return NotIdle();
    if (data && length > 0) {
        if (length > 0x7FFFFFFFu) return EINVAL;
        // A body the server could not find the end of would hang the exchange.
        if (!(work->replyFlags & (kReplyChunked | kReplyContentLength))) {
            if (int rc = HttpAddResponseHeaderContentLengthTag(work, 0, length)) return rc;
        }
        work->requestData = static_cast<const char *>(data);
        work->requestDataLength = length;
    }
    if (!callback) {
        int rc = IntHttpSendRequestHeader(work);
        work->requestData = nullptr;  // never kept past the call
        return rc;
    }
    work->completionContext = context;
    work->completionCallback = callback;
    work->previousState = work->state;
    work->state = kStateSendRequest;
    work->nextState = kStateRequestDone;
    return StartClientPhase(work);
}

extern "C" int HttpGetReply(HWORK work, int *status, uintptr_t context,
                            LanternClientCallback callback) {
    if (!IsClientWork(work)) return StateError(22, "bad work object");
    if (!(work->flags & (kWorkHeaderOpen | kWorkHeaderSent)) || (work->flags & kWorkReplyParsed))
        return EACCES;
    if (!Settled(work)) return NotIdle();
    if (work->state != kStateRequestDone) return NotIdle();
    if (callback) {
        work->completionContext = context;
        work->completionCallback = callback;
        if (work->flags & kWorkHeaderSent) {
            if (!(work->flags & kWorkResponseEnded)) {
                int rc = HttpEndDataResponse(work);
                if (rc != 0 && rc != ESHUTDOWN) {
                    work->completionCallback = nullptr;
                    return rc;
                }
            }
            PrepareReplyRead(work);
        } else {
            work->previousState = work->state;
            work->state = kStateSendRequest;
            work->nextState = kStateReadHeader;
        }
        return StartClientPhase(work);
    }
    int rc = 0;
    if (!(work->flags & kWorkHeaderSent)) rc = IntHttpSendRequestHeader(work);
    if (rc == 0 && !(work->flags & kWorkResponseEnded)) {
        rc = HttpEndDataResponse(work);
        if (rc == ESHUTDOWN) rc = 0;
    }
    if (rc != 0) {
        work->clientError = rc;
        return rc;
    }
    work->completionCallback = nullptr;
    PrepareReplyRead(work);
    ServeWorkObject(work);
    if (work->state != kStateRequestDone) return work->clientError ? work->clientError : -1;
    if (status) *status = work->replyStatus;
    return 0;
}

extern "C" int HttpReadResponseData(HWORK work, char **buffer, uint32_t *length,
                                    uintptr_t reserved1, uintptr_t reserved2) {
    if (!IsClientWork(work) || reserved1 != 0 || reserved2 != 0 || !buffer || !length)
        return EINVAL;
    if (!(work->flags & kWorkReplyParsed) || !Settled(work)) return EACCES;
    if (work->state != kStateRequestDone) return EACCES;
    return HttpReturnPostDataBuffer(work, buffer, length);
}

namespace {

bool TimeoutOption(uint32_t option) {
    return option == LANTERN_CLIENT_OPTION_SEND_TIMEOUT ||
           option == LANTERN_CLIENT_OPTION_RECEIVE_TIMEOUT;
}

}  // namespace

extern "C" int HttpQueryOption(HWORK work, uint32_t option, void *value, uint32_t *size) {
    if (!IsClientWork(work) || !TimeoutOption(option) || !value || !size || *size < 4)
        return EINVAL;
    const uint32_t seconds = static_cast<uint32_t>(
        option == LANTERN_CLIENT_OPTION_SEND_TIMEOUT ? work->sendTimeout : work->receiveTimeout);
    std::memcpy(value, &seconds, 4);
    *size = 4;
    return 0;
}

extern "C" int HttpSetOption(HWORK work, uint32_t option, const void *value, uint32_t size) {
    if (!IsClientWork(work) || !TimeoutOption(option) || !value || size != 4) return EINVAL;
    uint32_t seconds = 0;
    std::memcpy(&seconds, value, 4);
    if (seconds > 0x7FFFFFFFu) return EINVAL;
    if (option == LANTERN_CLIENT_OPTION_RECEIVE_TIMEOUT) {
        work->receiveTimeout = static_cast<int>(seconds);
        if (work->socket > 0) ApplyReceiveTimeout(work);
        return 0;
    }
    work->sendTimeout = static_cast<int>(seconds);
    if (work->socket > 0) ApplySendTimeout(work);
    return 0;
}

extern "C" int HttpWriteRequestData(HWORK work, const void *data, uint32_t length,
                                    uintptr_t context, LanternClientCallback callback) {
    if (!IsClientWork(work) || !data || length == 0 || length > 0x7FFFFFFFu) return EINVAL;
    if (!(work->flags & kWorkHeaderSent) || (work->flags & kWorkResponseEnded)) return EACCES;
    if (!Settled(work)) return NotIdle();
    if (work->state != kStateRequestDone) return NotIdle();
    if (callback) {
        work->completionContext = context;
        work->completionCallback = callback;
    }
    // Buffered data goes first, so that the body keeps its order.
    if (work->txDataBytes > 0)
        if (int rc = SendHTTPAnswerLen(work)) return rc;
    work->replyFlags |= kReplyCallerData;
    work->dataSegment = {static_cast<const char *>(data), static_cast<int>(length)};
    return SendHTTPAnswerLen(work);
}

extern "C" int HttpCloseConnection(HWORK work) {
    if (!IsClientWork(work)) return StateError(22, "bad work object");
    if (InOwnCallback(work)) {
        NoteClosedInCallback();
    } else {
        // An asynchronous phase owns the object until its callback has returned.
        while (Busy(work)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    CloseSocket(work);
    ClientRecord *client = work->client;
    FreeObjectForWorker(work);
    if (client) client->connections.fetch_sub(1);
    return 0;
}
