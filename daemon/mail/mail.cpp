// Mail services: the mail servers and recipients from the configuration, the
// queue of messages, the four mail threads that drain it, and SMTPSendMailgram.
#include "mail/mail.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "config_file.h"
#include "core/server_name.h"
#include "lantern/lantern.h"

namespace lantern {
namespace {

constexpr int kMailThreads = 4;
constexpr int kMaxActiveForHandOff = 3;
constexpr int kNodeCacheMax = 32;
constexpr int kDefaultMailPort = 25;
constexpr int kConfiguredRecipientMax = 62;
constexpr char kMailSignature[4] = {'m', 'a', 'i', 'l'};
constexpr char kListSignature[4] = {'l', 'i', 's', 't'};
constexpr char kThreadSignature[4] = {'p', 'o', 'p', '3'};

#define MAIL_DEBUG(...)                        \
    do {                                       \
        if (mailDBGFlag) Dprintf(__VA_ARGS__); \
    } while (0)

struct MailThread {
    char signature[4];
    int index;
    MailThread *next;
    MailThread *previous;
    pthread_t threadId;
    MailNode *node;
    bool exitRequested;
    pthread_mutex_t mutex;
    pthread_cond_t condition;
};

// Settings: the two servers (resolved once, re-read while none is usable).
std::mutex g_resolveMutex;
MailServer g_servers[2];

// The configured recipients.
std::mutex g_listMutex;
char g_mailTo[kMailRecipients][kConfiguredRecipientMax + 1];
int g_mailToCount = 0;

// Threads, queue and node cache, all under g_mailMutex.
std::mutex g_mailMutex;
MailThread *g_idle = nullptr;
MailThread *g_active = nullptr;
int g_idleCount = 0, g_activeCount = 0;
int g_running = 0;
MailNode *g_queueHead = nullptr, *g_queueTail = nullptr;
MailNode *g_cache = nullptr;
int g_cacheCount = 0;
bool g_started = false;
bool g_shutdown = false;

void LinkNoLock(MailThread *&list, int &count, MailThread *t) {
    t->previous = nullptr;
    t->next = list;
    if (list) list->previous = t;
    list = t;
    ++count;
}

void UnlinkNoLock(MailThread *&list, int &count, MailThread *t) {
    if (t->previous)
        t->previous->next = t->next;
    else if (list == t)
        list = t->next;
    if (t->next) t->next->previous = t->previous;
    t->next = t->previous = nullptr;
    --count;
}

void EnqueueNoLock(MailNode *node) {
    node->next = nullptr;
    if (g_queueTail)
        g_queueTail->next = node;
    else
        g_queueHead = node;
    g_queueTail = node;
}

MailNode *DequeueNoLock() {
    MailNode *node = g_queueHead;
    if (!node) return nullptr;
    g_queueHead = node->next;
    if (!g_queueHead) g_queueTail = nullptr;
    node->next = nullptr;
    return node;
}

void RecycleNoLock(MailNode *node) {
    if (g_cacheCount < kNodeCacheMax) {
        std::memcpy(node->signature, kListSignature, 4);
        node->next = g_cache;
        g_cache = node;
        ++g_cacheCount;
    } else {
        std::free(node);
    }
}

bool AnyServerActive() {
    std::lock_guard lock(g_resolveMutex);
    return g_servers[0].active || g_servers[1].active;
}

// Primary first; the alternate when the primary fails or is not usable.
int Deliver(MailNode *node) {
    MailServer ignored;
    const bool primary = MailServerFor(false, &ignored);
    const bool alternate = MailServerFor(true, &ignored);
    if (!primary && !alternate) return 14;
    int rc = primary ? ProcessMailNode(node, false) : -1;
    if ((rc != 0 && alternate) || !primary) rc = ProcessMailNode(node, true);
    return rc;
}

// With no node, waits for one (or for shutdown). False when the thread must end.
bool WaitForNode(MailThread *t) {
    pthread_mutex_lock(&t->mutex);
    while (!t->node && !t->exitRequested) pthread_cond_wait(&t->condition, &t->mutex);
    const bool haveNode = t->node != nullptr;
    pthread_mutex_unlock(&t->mutex);
    return haveNode;
}

void *MailThreadMain(void *arg) {
    auto *t = static_cast<MailThread *>(arg);
    pthread_setname_np(pthread_self(), "lanternMail");
    {
        std::lock_guard lock(g_mailMutex);
        std::memcpy(t->signature, kThreadSignature, 4);
        ++g_running;
        LinkNoLock(g_idle, g_idleCount, t);
    }
    for (;;) {
        if (!WaitForNode(t)) break;
        MailNode *node = t->node;
        try {
            Deliver(node);  // a failure is reported by the delivery itself
        } catch (...) {
            Eprintf("Mail connection failed, err = %d.", 105);
        }
        std::unique_lock lock(g_mailMutex);
        RecycleNoLock(node);
        pthread_mutex_lock(&t->mutex);
        t->node = g_shutdown ? nullptr : DequeueNoLock();
        const bool haveNext = t->node != nullptr;
        if (!haveNext && !g_shutdown) {
            UnlinkNoLock(g_active, g_activeCount, t);
            LinkNoLock(g_idle, g_idleCount, t);
        }
        pthread_mutex_unlock(&t->mutex);
        if (g_shutdown) break;
    }
    {
        std::lock_guard lock(g_mailMutex);
        // Shutdown moved every thread to the active list before waking it.
        UnlinkNoLock(g_active, g_activeCount, t);
        --g_running;
    }
    MAIL_DEBUG("POP3 Mail Thread at 0x%lx committing suicide!\n",
               reinterpret_cast<unsigned long>(t));
    pthread_cond_destroy(&t->condition);
    pthread_mutex_destroy(&t->mutex);
    std::free(t);
    return nullptr;
}

int StartMailThread(int index) {
    auto *t = static_cast<MailThread *>(std::calloc(1, sizeof(MailThread)));
    if (!t) return ENOMEM;
    t->index = index;
    pthread_mutex_init(&t->mutex, nullptr);
    pthread_cond_init(&t->condition, nullptr);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    int rc = pthread_create(&t->threadId, &attr, MailThreadMain, t);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        pthread_cond_destroy(&t->condition);
        pthread_mutex_destroy(&t->mutex);
        std::free(t);
    }
    return rc;
}

bool HasLineBreak(const char *text) {
    return text && std::strpbrk(text, "\r\n") != nullptr;
}

bool TooLong(const char *text, size_t max) {
    return text && strnlen(text, max + 1) > max;
}

// Parses "host[:port]" into server. 0, or 1 when it does not scan, 2 when
// the host does not resolve.
int ParseServer(const std::string &value, MailServer &server) {
    char host[kMailFieldSize] = "";
    if (std::sscanf(value.c_str(), "%127[^: \t]", host) != 1) return 1;
    int port = kDefaultMailPort;
    if (const char *colon = std::strchr(value.c_str(), ':')) {
        char *end = nullptr;
        long p = std::strtol(colon + 1, &end, 10);
        if (end == colon + 1 || p <= 0 || p > 65535) return 1;
        port = static_cast<int>(p);
    }
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    // A dotted address is used as it is: it needs no name to be reachable.
    if (inet_aton(host, &sa.sin_addr) == 0) {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo *result = nullptr;
        if (getaddrinfo(host, nullptr, &hints, &result) != 0 || !result) return ENOENT;
        sa.sin_addr = reinterpret_cast<sockaddr_in *>(result->ai_addr)->sin_addr;
        freeaddrinfo(result);
    }
    std::snprintf(server.name, sizeof server.name, "%s", value.c_str());
    server.address = sa;
    server.active = true;
    return 0;
}

}  // namespace

bool MailShuttingDown() {
    std::lock_guard lock(g_mailMutex);
    return g_shutdown;
}

bool MailServerFor(bool alternate, MailServer *out) {
    std::lock_guard lock(g_resolveMutex);
    *out = g_servers[alternate ? 1 : 0];
    return out->active;
}

int InitializeMailServerService() {
    MailServer found[2]{};
    int count = 0;
    ForEachConfigValue("mailserver", [&](const std::string &value, int line) {
        MailServer server{};
        int rc = ParseServer(value, server);
        if (rc == 1) {
            Eprintf("Error parsing mailserver IP address on line %d of config file.", line);
        } else if (rc == ENOENT) {
            Eprintf("Error validating mailserver IP address on line %d of config file.", line);
        } else {
            found[count++] = server;
        }
        return count < 2;
    });
    std::lock_guard lock(g_resolveMutex);
    g_servers[0] = found[0];
    g_servers[1] = found[1];
    if (!g_servers[0].active && !g_servers[1].active) {
        MAIL_DEBUG("Mail server info not available.");
        return 14;
    }
    return 0;
}

void SetupMailToList() {
    char list[kMailRecipients][kConfiguredRecipientMax + 1]{};
    int count = 0;
    ForEachConfigValue("mailto", [&](const std::string &value, int line) {
        if (value.empty() || value.size() > kConfiguredRecipientMax) {
            Eprintf("Ignoring mailto value on line %d of config file.", line);
        } else {
            std::memcpy(list[count++], value.c_str(), value.size() + 1);
        }
        return count < kMailRecipients;
    });
    std::lock_guard lock(g_listMutex);
    std::memcpy(g_mailTo, list, sizeof list);
    g_mailToCount = count;
}

int InitMailServices() {
    {
        std::lock_guard lock(g_mailMutex);
        if (g_started) return 0;
        g_shutdown = false;
    }
    InitializeMailServerService();
    SetupMailToList();
    for (int i = 0; i < kMailThreads; ++i) {
        if (StartMailThread(i) != 0) {
            ShutdownMailServices();
            sleep(1);
            return 1001;
        }
    }
    for (;;) {
        {
            std::lock_guard lock(g_mailMutex);
            if (g_running == kMailThreads) {
                g_started = true;
                break;
            }
        }
        usleep(10000);
    }
    MAIL_DEBUG("SMTP Outbound mail threads started.\r\n");
    return 0;
}

int ShutdownMailServices() {
    {
        std::lock_guard lock(g_mailMutex);
        g_shutdown = true;
    }
    for (;;) {
        {
            std::lock_guard lock(g_mailMutex);
            if (g_running == 0) break;
            while (MailThread *t = g_idle) {
                UnlinkNoLock(g_idle, g_idleCount, t);
                LinkNoLock(g_active, g_activeCount, t);
                pthread_mutex_lock(&t->mutex);
                t->exitRequested = true;
                pthread_cond_signal(&t->condition);
                pthread_mutex_unlock(&t->mutex);
            }
        }
        usleep(100000);
    }
    std::lock_guard lock(g_mailMutex);
    // Messages still queued are not delivered; their memory is given back.
    while (MailNode *node = DequeueNoLock()) std::free(node);
    while (MailNode *node = g_cache) {
        g_cache = node->next;
        std::free(node);
    }
    g_cacheCount = 0;
    g_started = false;
    return 0;
}

}  // namespace lantern

using namespace lantern;

namespace {

int SendMailgram(int synchronous, int recipientCount, const char *const *recipients,
                 const char *from, const char *sender, const char *subject, const char *message) {
    MAIL_DEBUG("Calling SMTPSendMailGram");
    {
        std::lock_guard lock(g_mailMutex);
        if (g_shutdown) return EINVAL;
        if (!g_started && !synchronous) return 1001;
    }
    if (!AnyServerActive()) InitializeMailServerService();

    constexpr size_t kField = kMailFieldSize - 1;
    if (recipientCount < 0 || recipientCount > kMailRecipients) return EINVAL;
    if (recipientCount > 0 && !recipients) return EINVAL;
    if (recipients && recipientCount == 0) return EINVAL;
    for (int i = 0; recipients && i < recipientCount; ++i)
        if (!recipients[i] || !recipients[i][0] || TooLong(recipients[i], kField) ||
            HasLineBreak(recipients[i]))
            return EINVAL;
    if (!message || TooLong(message, kMailTextSize - 1)) return EINVAL;
    for (const char *field : {from, sender, subject})
        if (TooLong(field, kField) || HasLineBreak(field)) return EINVAL;

    MailNode *node = nullptr;
    std::unique_ptr<MailNode> own;
    if (synchronous) {
        own.reset(new (std::nothrow) MailNode{});
        node = own.get();
    } else {
        std::lock_guard lock(g_mailMutex);
        if ((node = g_cache)) {
            g_cache = node->next;
            --g_cacheCount;
        }
    }
    if (!node) node = static_cast<MailNode *>(std::calloc(1, sizeof(MailNode)));
    if (!node) return ENOBUFS;
    std::memset(static_cast<void *>(node), 0, sizeof *node);
    std::memcpy(node->signature, kMailSignature, 4);
    node->fileDescriptor = -1;
    auto release = [&](int rc) {
        if (!own) std::free(node);
        return rc;
    };

    if (recipients) {
        for (int i = 0; i < recipientCount; ++i)
            std::snprintf(node->recipients[i], kMailFieldSize, "%s", recipients[i]);
        node->recipientCount = recipientCount;
    } else {
        std::lock_guard lock(g_listMutex);
        for (int i = 0; i < g_mailToCount; ++i)
            std::snprintf(node->recipients[i], kMailFieldSize, "%s", g_mailTo[i]);
        node->recipientCount = g_mailToCount;
    }
    if (node->recipientCount == 0) return release(22);  // nobody to send to

    MAIL_DEBUG("Reading mailfrom parameter");
    if (auto configured = ConfigValue("mailfrom");
        configured && !configured->empty() && configured->size() < kMailFieldSize) {
        MAIL_DEBUG("Found from name %s", configured->c_str());
        std::snprintf(node->from, kMailFieldSize, "%s", configured->c_str());
    } else if (from && *from) {
        std::snprintf(node->from, kMailFieldSize, "%s", from);
    } else {
        std::snprintf(node->from, kMailFieldSize, "%s", ServerNodeName());
    }
    if (sender) std::snprintf(node->sender, kMailFieldSize, "%s", sender);
    if (subject) std::snprintf(node->subject, kMailFieldSize, "%s", subject);
    std::snprintf(node->message, kMailTextSize, "%s", message);
    if (node->message[0] == '@') node->attachment = kMailAttachment;

    if (synchronous) return Deliver(node);

    std::lock_guard lock(g_mailMutex);
    if (g_shutdown) return release(22);
    if (g_activeCount < kMaxActiveForHandOff && g_idle) {
        MailThread *t = g_idle;
        UnlinkNoLock(g_idle, g_idleCount, t);
        LinkNoLock(g_active, g_activeCount, t);
        pthread_mutex_lock(&t->mutex);
        t->node = node;
        pthread_cond_signal(&t->condition);
        pthread_mutex_unlock(&t->mutex);
    } else {
        EnqueueNoLock(node);
    }
    return 0;
}

}  // namespace

extern "C" int SMTPSendMailgram(int synchronous, int recipientCount, const char *const *recipients,
                                const char *from, const char *sender, const char *subject,
                                const char *message) {
    // The settings reader and the dialogue allocate; nothing may escape to a module.
    try {
        return SendMailgram(synchronous, recipientCount, recipients, from, sender, subject,
                            message);
    } catch (...) {
        return ENOBUFS;
    }
}
