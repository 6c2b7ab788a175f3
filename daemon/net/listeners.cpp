#include "net/listeners.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <pthread.h>
#include <strings.h>
#include <sys/socket.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>

#include "config_file.h"
#include "core/printers.h"
#include "core/settings.h"
#include "core/work_object.h"
#include "core/worker_pool.h"
#include "lantern/lantern.h"
#include "net/connection_io.h"
#include "net/tls_profile.h"
#include "paths.h"

extern "C" {
int ListenSocketPortNumber = 81;
int AltListenSocketPortNumber = 8008;
int SSLListenSocketPortNumber = 8009;
int SSLAuthentication = 0;
int SSLAlways = 0;
}

namespace lantern {

AddressTable g_addresses;
PortTable g_ports;
int ListenSocketHandle[kListenEntries];
std::atomic<int> ListenThreadRunning{0};

namespace {

constexpr int kListenBacklog = 128;
constexpr int kLingerSeconds = 60000;

struct ListenThreadEntry {
    std::atomic<bool> live{false};
    pthread_t thread{};
};
ListenThreadEntry g_listenThreads[kListenEntries];
SSL_CTX *g_clientContext = nullptr;

bool SlotUsed(int slot) {
    uint32_t a = g_addresses.addr[slot];
    return a != kFreeAddress && a != kSkippedAddress;
}

struct Octets {
    unsigned a, b, c, d;
};
Octets OctetsOf(uint32_t networkAddress) {
    uint32_t h = ntohl(networkAddress);
    return {h >> 24, (h >> 16) & 0xFF, (h >> 8) & 0xFF, h & 0xFF};
}

void ToStream(FILE *stream, const char *format, ...) __attribute__((format(printf, 2, 3)));
void ToStream(FILE *stream, const char *format, ...) {
    if (!stream) return;
    va_list args;
    va_start(args, format);
    vfprintf(stream, format, args);
    va_end(args);
    fflush(stream);
}

// Names are kept whole: a path cut short would name another file (and with a
// sandbox prefix, ordinary paths exceed any small fixed field).
char *CopyName(const char *name) {
    return strndup(name, kMaxFileNameLength);
}

bool HasName(const char *name) {
    return name && *name;
}

bool SameName(const char *stored, const char *given) {
    return strcasecmp(stored, given) == 0;
}

int FindAddressSlot(uint32_t address) {
    for (int i = 0; i < kAddressSlots; ++i)
        if (g_addresses.addr[i] == address) return i;
    return -1;
}

void ReleaseAddressSlot(int slot) {
    free(g_addresses.keyFile[slot]);
    free(g_addresses.certFile[slot]);
    g_addresses.keyFile[slot] = g_addresses.certFile[slot] = nullptr;
    g_addresses.addr[slot] = kFreeAddress;
    g_addresses.count--;
}

bool SlotHasTLSFiles(int slot) {
    return g_addresses.keyFile[slot] && g_addresses.certFile[slot];
}

void DisplayIPAddress(int addressSlot, int portNumber) {
    Octets o = OctetsOf(g_addresses.addr[addressSlot]);
    ConsolePrintf("... Opened listening socket on %u.%u.%u.%u:%d\n", o.a, o.b, o.c, o.d,
                  portNumber);
}

void CloseListenEntry(int index) {
    int fd = ListenSocketHandle[index];
    if (fd <= 0) return;
    ListenSocketHandle[index] = 0;
    shutdown(fd, SHUT_RDWR);  // wakes the listening thread out of accept()
    if (close(fd) != 0) Dprintf("Error closing Listen socket, %d", errno);
}

// ---- TLS server contexts --------------------------------------------------

void DisableTLS(int error) {
    Dprintf("Error %d enabling SSL services - SSL Disabled.", error);
    SSLAlways = 0;
    SSLAuthentication = 0;
}

SSL_CTX *ServerContext(int addressSlot) {
    ERR_clear_error();
    const SSL_METHOD *method = TLS_server_method();
    if (!method) {
        Dprintf("SSLv23_method() returned NULL!");
        DisableTLS(-1);
        return nullptr;
    }
    SSL_CTX *ctx = SSL_CTX_new(method);
    if (!ctx) {
        Dprintf("SSL_CTX_new() returned NULL!");
        DisableTLS(-1);
        return nullptr;
    }
    if (!ApplyServerTLSProfile(ctx)) {
        Dprintf("SSL_CTX_set_min_proto_version() failed");
        DisableTLS(-1);
        SSL_CTX_free(ctx);
        return nullptr;
    }
    const char *cert = g_addresses.certFile[addressSlot];
    const char *key = g_addresses.keyFile[addressSlot];
    if (SSL_CTX_use_certificate_file(ctx, cert ? cert : "", SSL_FILETYPE_PEM) != 1) {
        int err = static_cast<int>(ERR_get_error());
        Eprintf("ERROR: %d from SSL_CTX_use_certificate_file(). SSLkeyFileName = %s", err,
                cert ? cert : "");
        DisableTLS(err);
        SSL_CTX_free(ctx);
        return nullptr;
    }
    if (SSL_CTX_use_PrivateKey_file(ctx, key ? key : "", SSL_FILETYPE_PEM) != 1) {
        unsigned long err = ERR_get_error();
        char text[256];
        ERR_error_string_n(err, text, sizeof text);
        Eprintf("ERROR: %d from SSL_CTX_use_PrivateKey_file().\n%s\n%s", static_cast<int>(err),
                text, key ? key : "");
        DisableTLS(static_cast<int>(err));
        SSL_CTX_free(ctx);
        return nullptr;
    }
    return ctx;
}

// ---- Listening threads ------------------------------------------------------

// The TLS session of a new connection, not yet negotiated: the handshake
// runs on the worker that serves the connection, so a peer that connects and
// stays silent holds only its own connection, never the listener.
SSL *NewSession(SSL_CTX *ctx, int fd) {
    SSL *ssl = SSL_new(ctx);
    if (!ssl) {
        Dprintf("SSL_new() ERROR: %d", static_cast<int>(ERR_get_error()));
        return nullptr;
    }
    if (SSL_set_fd(ssl, fd) != 1) {
        Dprintf("SSL_set_fd() ERROR: %d", static_cast<int>(ERR_get_error()));
        SSL_free(ssl);
        return nullptr;
    }
    return ssl;
}

void HandOff(int index, int fd, SSL *ssl, const sockaddr_in &client) {
    // Pages often go out as a header write followed by data writes; without
    // this the second write waits for the client's delayed acknowledgement.
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    WorkObject *work = AllocateObjectForWorker(0);
    if (!work) {
        if (ssl) {
            SSL_shutdown(ssl);
            SSL_free(ssl);
        }
        close(fd);
        return;
    }
    work->socket = fd;
    if (ssl) {
        work->flags |= kWorkTLS;
        work->tls = ssl;
        // The head's time-out covers the handshake: it counts from the connect.
        work->headStart = NowMilliseconds();
    }
    const int addressSlot = index % kAddressSlots, portSlot = index / kAddressSlots;
    work->localAddress = g_addresses.addr[addressSlot];
    work->localPort = htons(g_ports.port[portSlot]);
    work->clientAddress = client.sin_addr.s_addr;
    work->clientPort = client.sin_port;
    work->state = kStateReadHeader;
    work->previousState = work->nextState = 0;
    MoveWorkToWorkerThread(work);
}

void EndListeningThread(int index, SSL_CTX *ctx, bool afterError) {
    if (ctx) SSL_CTX_free(ctx);
    if (afterError && ListenSocketHandle[index] > 0) {
        const int addressSlot = index % kAddressSlots, portSlot = index / kAddressSlots;
        Octets o = OctetsOf(g_addresses.addr[addressSlot]);
        Eprintf("LANTERN: ListeningThread() on %u.%u.%u.%u:%d Exiting after Error", o.a, o.b, o.c,
                o.d, g_ports.port[portSlot]);
        CloseListenEntry(index);
    }
    g_listenThreads[index].live.store(false);
}

// Out of descriptors: the listener stays open and accepting pauses briefly,
// until connections that end give descriptors back. Said once per shortage.
void PauseOutOfSockets(bool &reported) {
    if (!reported) Eprintf("LANTERN: Error %d on accept() Out of sockets.", EMFILE);
    reported = true;
    usleep(100 * 1000);
}

void *ListeningThread(void *arg) {
    const int index = static_cast<int>(reinterpret_cast<intptr_t>(arg));
    const int portSlot = index / kAddressSlots, addressSlot = index % kAddressSlots;
    const int fd = ListenSocketHandle[index];
    Dprintf("ListenThread %d addr=%x port=%d, ao=%x po=%x", index,
            ntohl(g_addresses.addr[addressSlot]), g_ports.port[portSlot], addressSlot, portSlot);
    SSL_CTX *ctx = nullptr;
    if (g_ports.tls[portSlot]) {
        Dprintf("ListenThread %d SSL Enabled.", index);
        ctx = ServerContext(addressSlot);
        if (!ctx) {
            EndListeningThread(index, nullptr, true);
            return nullptr;
        }
    }
    if (listen(fd, kListenBacklog) != 0) {
        EndListeningThread(index, ctx, true);
        return nullptr;
    }
    ListenThreadRunning.fetch_add(1);
    if (LanternGoingDown()) {
        EndListeningThread(index, ctx, false);
        return nullptr;
    }
    bool outOfSockets = false;
    for (;;) {
        sockaddr_in client{};
        socklen_t length = sizeof client;
        int conn = accept4(fd, reinterpret_cast<sockaddr *>(&client), &length, SOCK_CLOEXEC);
        if (conn < 0) {
            if (LanternGoingDown() || ListenSocketHandle[index] != fd) break;
            if (errno == EMFILE || errno == ENFILE) {
                PauseOutOfSockets(outOfSockets);
                continue;
            }
            if (errno == ENOBUFS) {
                sleep(1);
                continue;
            }
            if (errno == EINTR || errno == ECONNABORTED) continue;
            Eprintf("LANTERN: Error %d on accept() in listen thread.", errno);
            EndListeningThread(index, ctx, true);
            return nullptr;
        }
        outOfSockets = false;
        // The listening socket's long linger is not for connections: a client
        // that stops reading must not hold a worker in close().
        const linger noLinger{0, 0};
        setsockopt(conn, SOL_SOCKET, SO_LINGER, &noLinger, sizeof noLinger);
        SSL *ssl = nullptr;
        if (ctx) {
            ssl = NewSession(ctx, conn);
            if (!ssl) {
                close(conn);
                continue;
            }
        }
        HandOff(index, conn, ssl, client);
        if (LanternGoingDown()) break;
    }
    EndListeningThread(index, ctx, false);
    return nullptr;
}

// Port 80 may already be served by another web server on this host.
bool SomeoneListensOnPort80(uint32_t address) {
    int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0) return false;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(80);
    sa.sin_addr.s_addr = address;
    bool taken = connect(probe, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0;
    close(probe);
    return taken;
}

// A bound (not yet listening) socket, or -errno.
int OpenBoundSocket(uint32_t address, int portNumber) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) return -errno;
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    linger lg{1, kLingerSeconds};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
    setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(portNumber));
    sa.sin_addr.s_addr = address;
    if (bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) {
        int err = errno;
        close(fd);
        return -err;
    }
    return fd;
}

int StartListeningThread(int index) {
    g_listenThreads[index].live.store(true);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    int rc = pthread_create(&g_listenThreads[index].thread, &attr, ListeningThread,
                            reinterpret_cast<void *>(static_cast<intptr_t>(index)));
    pthread_attr_destroy(&attr);
    if (rc != 0) g_listenThreads[index].live.store(false);
    return rc;
}

// The reason GetPortSlotNumber found no slot: 22 for a TLS mismatch, 105 for a full table.
int g_lastPortSlotError = 0;

}  // namespace

// ---- Tables -------------------------------------------------------------------

int EvaluateProtocols() {
    for (int i = 0; i < kAddressSlots; ++i) {
        free(g_addresses.keyFile[i]);
        free(g_addresses.certFile[i]);
        g_addresses.keyFile[i] = g_addresses.certFile[i] = nullptr;
        g_addresses.addr[i] = kFreeAddress;
    }
    g_addresses.count = 0;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo *result = nullptr;
    // The GNU resolver reads "*" as no host at all, which gives the loopback address.
    if (getaddrinfo("*", "", &hints, &result) == 0) {
        for (addrinfo *ai = result; ai; ai = ai->ai_next) {
            if (ai->ai_family != AF_INET || ai->ai_socktype != SOCK_STREAM ||
                ai->ai_protocol != IPPROTO_TCP)
                continue;
            g_addresses.addr[0] = reinterpret_cast<sockaddr_in *>(ai->ai_addr)->sin_addr.s_addr;
            g_addresses.count = 1;
            break;
        }
        freeaddrinfo(result);
    }
    return g_addresses.count;
}

void ClearPortTable() {
    for (int i = 0; i < kPortSlots; ++i) {
        g_ports.port[i] = 0;
        g_ports.tls[i] = 0;
    }
    g_ports.nextSlot = 0;
}

int GetPortSlotNumber(int portNumber, uint32_t flags, FILE *stream, int *newSlot) {
    const int tls = (flags & LANTERN_BIND_TLS) ? 1 : 0;
    if (newSlot) *newSlot = 0;
    for (int i = 0; i < kPortSlots; ++i) {
        if (g_ports.port[i] != portNumber) continue;
        if (g_ports.tls[i] == tls) return i;
        if (tls)
            ToStream(stream,
                     "ERROR: SSL services cannot be used on this port. Port %d already setup "
                     "without SSL on another IP address of this machine.\n",
                     portNumber);
        else
            ToStream(stream,
                     "ERROR: This port cannot be used without SSL services.\nPort %d already "
                     "setup with SSL on another IP address of this machine.\n",
                     portNumber);
        g_lastPortSlotError = 22;
        return -1;
    }
    for (int n = 0; n < kPortSlots; ++n) {
        int slot = (g_ports.nextSlot + n) % kPortSlots;
        if (g_ports.port[slot] != 0) continue;
        g_ports.port[slot] = static_cast<uint16_t>(portNumber);
        g_ports.tls[slot] = tls;
        g_ports.nextSlot = (g_ports.nextSlot + 1) % kPortSlots;
        if (newSlot) *newSlot = 1;
        return slot;
    }
    g_ports.nextSlot = (g_ports.nextSlot + 1) % kPortSlots;
    ToStream(stream, "ERROR: No space left in port table.\n");
    g_lastPortSlotError = 105;
    return -1;
}

int InitializePort(int count, int firstAddressSlot, int portSlot) {
    ConsolePrintf("InitializePort started....\n");
    if (portSlot < 0 || portSlot >= kPortSlots || firstAddressSlot < 0) return EINVAL;
    const int portNumber = g_ports.port[portSlot];
    const bool single = count == 1;  // only a single request reports "already open"
    int opened[kAddressSlots];
    int openedCount = 0;
    int result = 0;
    for (int slot = firstAddressSlot; slot < kAddressSlots && count > 0; ++slot) {
        if (!SlotUsed(slot)) continue;
        const int index = portSlot * kAddressSlots + slot;
        --count;
        if (ListenSocketHandle[index] > 0) {
            if (single) return EADDRINUSE;
            continue;
        }
        if (SSLAuthentication && g_ports.tls[portSlot] && !SlotHasTLSFiles(slot)) {
            Octets o = OctetsOf(g_addresses.addr[slot]);
            ConsolePrintf(
                "ERROR initing OpenSSL port, path to server certificate or key file not "
                "supplied for IP address %u.%u.%u.%u\n",
                o.a, o.b, o.c, o.d);
            g_ports.tls[portSlot] = 0;
        }
        if (portNumber == 80 && SomeoneListensOnPort80(g_addresses.addr[slot])) {
            result = 98;
            break;
        }
        int fd = OpenBoundSocket(g_addresses.addr[slot], portNumber);
        if (fd < 0) {
            result = -fd;
            break;
        }
        ListenSocketHandle[index] = fd;
        int rc = StartListeningThread(index);
        if (rc != 0) {
            ListenSocketHandle[index] = 0;
            close(fd);
            result = rc;
            break;
        }
        opened[openedCount++] = slot;
        DisplayIPAddress(slot, portNumber);
    }
    if (result != 0)
        for (int i = 0; i < openedCount; ++i) DeinitializePort(portSlot, opened[i]);
    return result;
}

int DeinitializePort(int portSlot, int addressSlot) {
    if (portSlot < 0 || portSlot >= kPortSlots || addressSlot < -1 || addressSlot >= kAddressSlots)
        return EINVAL;
    for (int slot = 0; slot < kAddressSlots; ++slot)
        if (addressSlot == -1 || slot == addressSlot)
            CloseListenEntry(portSlot * kAddressSlots + slot);
    bool portEmpty = true;
    for (int slot = 0; slot < kAddressSlots; ++slot)
        if (ListenSocketHandle[portSlot * kAddressSlots + slot] > 0) portEmpty = false;
    if (portEmpty) {
        g_ports.port[portSlot] = 0;
        g_ports.tls[portSlot] = 0;
    }
    if (addressSlot >= 0 && SlotUsed(addressSlot)) {
        bool addressEmpty = true;
        for (int p = 0; p < kPortSlots; ++p)
            if (ListenSocketHandle[p * kAddressSlots + addressSlot] > 0) addressEmpty = false;
        if (addressEmpty) ReleaseAddressSlot(addressSlot);
    }
    return 0;
}

int DeinitializeAddress(uint32_t address) {
    int slot = FindAddressSlot(address);
    if (slot < 0 || !SlotUsed(slot)) return EINVAL;
    for (int p = 0; p < kPortSlots; ++p) {
        CloseListenEntry(p * kAddressSlots + slot);
        bool portEmpty = g_ports.port[p] != 0;
        for (int s = 0; s < kAddressSlots && portEmpty; ++s)
            if (ListenSocketHandle[p * kAddressSlots + s] > 0) portEmpty = false;
        if (portEmpty) {
            g_ports.port[p] = 0;
            g_ports.tls[p] = 0;
        }
    }
    ReleaseAddressSlot(slot);
    return 0;
}

void CloseAllListeningSockets() {
    for (int i = 0; i < kListenEntries; ++i) CloseListenEntry(i);
}

int LiveListeningThreads() {
    int live = 0;
    for (auto &entry : g_listenThreads)
        if (entry.live.load()) ++live;
    return live;
}

void FreeAddressFileNames() {
    for (int i = 0; i < kAddressSlots; ++i) {
        free(g_addresses.keyFile[i]);
        free(g_addresses.certFile[i]);
        g_addresses.keyFile[i] = g_addresses.certFile[i] = nullptr;
    }
}

void ResetListenerTablesForTests() {
    CloseAllListeningSockets();
    EvaluateProtocols();
    for (int i = 0; i < kAddressSlots; ++i) g_addresses.addr[i] = kFreeAddress;
    g_addresses.count = 0;
    ClearPortTable();
    SSLAuthentication = SSLAlways = 0;
}

// ---- Binding ------------------------------------------------------------------

namespace {

struct AddressLine {
    uint32_t address;  // network order
    int port;
    std::string keyFile, certFile;
    bool tls;
};

// The value of a "keyfile=" or "certfile=" item: up to the next byte at or
// below 32 or the next "=".
bool ItemValue(const std::string &line, const char *item, std::string &value) {
    size_t pos = line.find(item);
    if (pos == std::string::npos) return false;
    size_t begin = pos + strlen(item), end = begin;
    while (end < line.size() && static_cast<unsigned char>(line[end]) > 32 && line[end] != '=')
        ++end;
    value = line.substr(begin, end - begin);
    return true;
}

bool ParseAddressLine(const std::string &value, AddressLine &out) {
    int a, b, c, d, port;
    char tail;
    int n = sscanf(value.c_str(), "%d.%d.%d.%d:%d%c", &a, &b, &c, &d, &port, &tail);
    if (n < 5) return false;
    if (n == 6 && static_cast<unsigned char>(tail) > 32) return false;
    for (int octet : {a, b, c, d})
        if (octet < 0 || octet > 255) return false;
    if (port < 0 || port > 65535) return false;
    out.address = htonl((static_cast<uint32_t>(a) << 24) | (static_cast<uint32_t>(b) << 16) |
                        (static_cast<uint32_t>(c) << 8) | static_cast<uint32_t>(d));
    out.port = port;
    bool hasKey = ItemValue(value, "keyfile=", out.keyFile);
    bool hasCert = ItemValue(value, "certfile=", out.certFile);
    out.tls = hasKey || hasCert;
    if (!out.keyFile.empty()) out.keyFile = SystemPath(out.keyFile);
    if (!out.certFile.empty()) out.certFile = SystemPath(out.certFile);
    return true;
}

}  // namespace

int InitializeSockets(int count) {
    int bound = 0, boundTLS = 0;
    ForEachConfigValue("addr", [&](const std::string &value, int lineNumber) {
        AddressLine line;
        if (!ParseAddressLine(value, line)) {
            printf("Error parsing IP address on line %d of config file.", lineNumber);
            fflush(stdout);
            return true;
        }
        int rc = HttpBind(line.address, line.port, line.tls ? LANTERN_BIND_TLS : 0,
                          line.keyFile.c_str(), line.certFile.c_str(), nullptr);
        if (rc == 0) {
            ++bound;
            if (line.tls) ++boundTLS;
        }
        return true;
    });
    Dprintf("%d configured address lines bound, %d with TLS", bound, boundTLS);
    if (bound > 0) return 0;

    const int plain = ListenSocketPortNumber, alt = AltListenSocketPortNumber,
              secure = SSLListenSocketPortNumber;
    if (plain == alt || plain == secure || alt == secure) return EINVAL;
    g_ports.port[0] = static_cast<uint16_t>(plain);
    g_ports.port[1] = static_cast<uint16_t>(alt);
    if (SSLAuthentication == 1) {
        g_ports.port[2] = static_cast<uint16_t>(secure);
        g_ports.tls[2] = 1;
    }
    g_ports.nextSlot = 0;
    int rc = InitializePort(count, 0, 1);
    if (rc == 0) rc = InitializePort(count, 0, 0);
    if (rc != 0) return rc;
    int result = 0;
    if (g_addresses.keyFile[0]) {
        result = InitializePort(count, 0, 2);
        if (result != 0) ConsolePrintf("ERROR %d initing OpenSSL port\n", result);
    } else if (SSLAuthentication == 1) {
        ConsolePrintf("ERROR initing OpenSSL port, path to server certificate not supplied\n");
        ConsolePrintf("ERROR %d initing OpenSSL port\n", -1);
        SSLAlways = 0;
        SSLAuthentication = 0;
        result = -1;
    }
    g_ports.nextSlot = 3;
    return result;
}

// ---- Client TLS context ---------------------------------------------------------

int InitializeOpenSSL() {
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    ERR_clear_error();
    const SSL_METHOD *method = TLS_client_method();
    if (!method) {
        syslog(LOG_USER | LOG_ERR, "%s", "SSLv23_method() returned NULL!\n");
        return static_cast<int>(ERR_get_error());
    }
    g_clientContext = SSL_CTX_new(method);
    if (!g_clientContext) {
        syslog(LOG_USER | LOG_ERR, "%s", "SSL_CTX_new() returned NULL!\n");
        return static_cast<int>(ERR_get_error());
    }
    if (allowSSLV2Certs == 1) {
        // The library's bug-compatibility set.
        SSL_CTX_set_options(g_clientContext, SSL_OP_ALL);
        Dprintf("Allowing all Certs");
    } else {
        SSL_CTX_set_options(g_clientContext, SSL_OP_NO_SSLv2);
    }
    // Other consoles serve self-signed certificates.
    SSL_CTX_set_verify(g_clientContext, SSL_VERIFY_NONE, nullptr);
    return 0;
}

void DeinitializeOpenSSL() {
    if (g_clientContext) SSL_CTX_free(g_clientContext);
    g_clientContext = nullptr;
}

SSL_CTX *ClientTLSContext() {
    return g_clientContext;
}

}  // namespace lantern

// ---- HttpBind -------------------------------------------------------------------

namespace lantern {
namespace {

int BindGivenPort(int slot, bool newAddress, int portNumber, uint32_t flags, FILE *stream) {
    const bool tls = flags & LANTERN_BIND_TLS;
    if (tls && !SlotHasTLSFiles(slot)) {
        ToStream(stream,
                 "ERROR: SSL services requested, but no server certificate or key is available "
                 "for this IP address.\n");
        if (newAddress) ReleaseAddressSlot(slot);
        return EINVAL;
    }
    int newPort = 0;
    g_lastPortSlotError = 0;
    int portSlot = GetPortSlotNumber(portNumber, flags, stream, &newPort);
    if (portSlot < 0) {
        // Reported as an error, not as a bound port: the caller counts binds.
        if (newAddress) ReleaseAddressSlot(slot);
        return g_lastPortSlotError ? g_lastPortSlotError : 105;
    }
    int rc = InitializePort(1, slot, portSlot);
    if (rc == EADDRINUSE && ListenSocketHandle[portSlot * kAddressSlots + slot] > 0) {
        Octets o = OctetsOf(g_addresses.addr[slot]);
        ToStream(stream, "ERROR: Port %d on address %u.%u.%u.%u already open by LANTERN.\n",
                 portNumber, o.a, o.b, o.c, o.d);
        rc = 0;
    }
    if (rc == 0) {
        if (g_ports.tls[portSlot]) SSLAuthentication = 1;
        return 0;
    }
    Octets o = OctetsOf(g_addresses.addr[slot]);
    ToStream(stream, "ERROR %d binding to port %d on address %u.%u.%u.%u\n", rc, portNumber, o.a,
             o.b, o.c, o.d);
    if (newPort) {
        g_ports.port[portSlot] = 0;
        g_ports.tls[portSlot] = 0;
    }
    if (newAddress) ReleaseAddressSlot(slot);
    return rc;
}

// Opens one of the default ports; 0 when it is open (now or already).
int OpenDefaultPort(int slot, int portNumber, uint32_t flags, FILE *stream) {
    int newPort = 0;
    g_lastPortSlotError = 0;
    int portSlot = GetPortSlotNumber(portNumber, flags, stream, &newPort);
    if (portSlot < 0) return g_lastPortSlotError ? g_lastPortSlotError : 105;
    int rc = InitializePort(1, slot, portSlot);
    if (rc == EADDRINUSE && ListenSocketHandle[portSlot * kAddressSlots + slot] > 0) {
        Octets o = OctetsOf(g_addresses.addr[slot]);
        ToStream(stream, "ERROR: Port %d on address %u.%u.%u.%u already open by LANTERN.\n",
                 portNumber, o.a, o.b, o.c, o.d);
        return 0;
    }
    if (rc != 0 && newPort) {
        g_ports.port[portSlot] = 0;
        g_ports.tls[portSlot] = 0;
    }
    return rc;
}

int BindDefaultPorts(int slot, bool newAddress, uint32_t address, uint32_t flags, FILE *stream) {
    const bool tlsAsked = flags & LANTERN_BIND_TLS;
    if ((SSLAuthentication == 1 || tlsAsked) && !SlotHasTLSFiles(slot)) {
        ToStream(stream,
                 "ERROR: SSL currently enabled on LANTERN. A server certificate and key are "
                 "required.\n");
        if (newAddress) ReleaseAddressSlot(slot);
        return EINVAL;
    }
    int rc = OpenDefaultPort(slot, ListenSocketPortNumber, 0, stream);
    int failedPort = ListenSocketPortNumber;
    if (rc == 0) {
        rc = OpenDefaultPort(slot, AltListenSocketPortNumber, 0, stream);
        failedPort = AltListenSocketPortNumber;
    }
    if (rc == 0 && (SSLAuthentication == 1 || tlsAsked)) {
        rc = OpenDefaultPort(slot, SSLListenSocketPortNumber, LANTERN_BIND_TLS, stream);
        failedPort = SSLListenSocketPortNumber;
        if (rc == 0) SSLAuthentication = 1;
    }
    if (rc == 0) return 0;
    Octets o = OctetsOf(address);
    ToStream(stream, "ERROR %d binding to port %d on address %u.%u.%u.%u\n", rc, failedPort, o.a,
             o.b, o.c, o.d);
    DeinitializeAddress(address);
    return rc;
}

}  // namespace
}  // namespace lantern

extern "C" int HttpBind(uint32_t address, int port, uint32_t flags, const char *keyFile,
                        const char *certFile, FILE *stream) {
    using namespace lantern;
    if (port < 0 || port > 65535 || address == kFreeAddress || address == kSkippedAddress)
        return EINVAL;
    int slot = FindAddressSlot(address);
    bool newAddress = false;
    if (slot >= 0) {
        if (HasName(keyFile) && g_addresses.keyFile[slot] &&
            !SameName(g_addresses.keyFile[slot], keyFile)) {
            ToStream(stream, "ERROR: the server key has already been set for this IP address.\n");
            return EINVAL;
        }
        if (HasName(certFile) && g_addresses.certFile[slot] &&
            !SameName(g_addresses.certFile[slot], certFile)) {
            ToStream(stream,
                     "ERROR: the server certificate has already been set for this IP address.\n");
            return EINVAL;
        }
    } else {
        for (int i = 0; i < kAddressSlots && slot < 0; ++i)
            if (g_addresses.addr[i] == kFreeAddress) slot = i;
        if (slot < 0) {
            ToStream(stream, "ERROR: LAN table full.\n");
            return ENOBUFS;
        }
        g_addresses.addr[slot] = address;
        g_addresses.count++;
        newAddress = true;
    }
    if (HasName(keyFile) && !g_addresses.keyFile[slot]) {
        g_addresses.keyFile[slot] = CopyName(keyFile);
        if (!g_addresses.keyFile[slot]) {
            if (newAddress) ReleaseAddressSlot(slot);
            return ENOBUFS;
        }
    }
    if (HasName(certFile) && !g_addresses.certFile[slot]) {
        g_addresses.certFile[slot] = CopyName(certFile);
        if (!g_addresses.certFile[slot]) {
            if (newAddress) ReleaseAddressSlot(slot);
            return ENOBUFS;
        }
    }
    if (port != 0) return BindGivenPort(slot, newAddress, port, flags, stream);
    return BindDefaultPorts(slot, newAddress, address, flags, stream);
}
