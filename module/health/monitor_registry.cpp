// The health monitor registry other modules reach through dlsym: one table
// of monitor slots per category under HealthMonitorRWLock.
#include <pthread.h>
#include <strings.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "health_internal.h"
#include "lantern/zlk_health.h"
#include "pagekit/module_globals.h"
#include "pagekit/page_helpers.h"

namespace zlk::health {
namespace {

constexpr size_t kNameMax = 255;
constexpr size_t kTextMax = 127;
constexpr size_t kStatusMax = 63;
constexpr uint32_t kGrowth = 3;
constexpr int64_t kPendingMs = 20000;
constexpr char kBlankStatus[] = "&nbsp; ";

struct HealthMonitor {
    uint32_t owner = 0;
    uint8_t category = 0;
    std::string name, text2, text3;
    std::string status[3] = {kBlankStatus, kBlankStatus, kBlankStatus};
    uint8_t state = ZLK_HEALTH_GOOD;
    uint32_t registered = 1;
    uint8_t flags = 0;
    int64_t pendingSince = 0;  // monotonic ms; 0: none
};

// Slots of one category; the table grows by kGrowth when every slot is used.
std::vector<std::unique_ptr<HealthMonitor>> CategoryTables[ZLK_HEALTH_CATEGORIES];
uint32_t CategoryEntryCounter[ZLK_HEALTH_CATEGORIES];
uint32_t RegisteredMonitors;

}  // namespace
}  // namespace zlk::health

extern "C" {
pthread_rwlock_t HealthMonitorRWLock = PTHREAD_RWLOCK_INITIALIZER;
}

namespace zlk::health {
namespace {

std::atomic<int> lockInitState{0};

std::string Cut(const char *text, size_t max) {
    if (!text) return {};
    return std::string(text, strnlen(text, max));
}

class WriteLock {
  public:
    explicit WriteLock(int tag) : tag_(tag) {
        error_ = pthread_rwlock_wrlock(&HealthMonitorRWLock);
    }
    ~WriteLock() {
        if (error_) return;
        if (int rc = pthread_rwlock_unlock(&HealthMonitorRWLock))
            std::printf("ERROR unlocking write lock - %d : %d\n", tag_, rc);
    }
    int error() const { return error_; }

  private:
    int tag_;
    int error_;
};

class ReadLock {
  public:
    ReadLock() { error_ = pthread_rwlock_rdlock(&HealthMonitorRWLock); }
    ~ReadLock() {
        if (error_) return;
        if (int rc = pthread_rwlock_unlock(&HealthMonitorRWLock))
            std::printf("ERROR unlocking read lock - 4 : %d\n", rc);
    }
    int error() const { return error_; }

  private:
    int error_;
};

uint8_t DisplayedState(uint32_t posted) {
    switch (posted) {
        case ZLK_HEALTH_POST_GOOD:
            return ZLK_HEALTH_GOOD;
        case ZLK_HEALTH_POST_SUSPECT:
            return ZLK_HEALTH_SUSPECT;
        case ZLK_HEALTH_POST_BAD:
            return ZLK_HEALTH_BAD;
        default:
            return ZLK_HEALTH_UNKNOWN;
    }
}

// The monitor behind handle, or null when the handle is outside the table or
// its slot is empty. Caller holds the lock.
HealthMonitor *Find(uint32_t category, uint32_t handle) {
    if (handle < ZLK_HEALTH_HANDLE_BASE) return nullptr;
    const uint64_t slot = handle - ZLK_HEALTH_HANDLE_BASE;
    auto &table = CategoryTables[category];
    if (slot >= table.size()) return nullptr;
    return table[slot].get();
}

int Add(uint32_t owner, uint32_t *handle, uint32_t category, uint32_t flags, const char *name,
        const char *text2, const char *text3) {
    auto &table = CategoryTables[category];
    size_t slot = 0;
    while (slot < table.size() && table[slot]) ++slot;
    std::unique_ptr<HealthMonitor> monitor(new (std::nothrow) HealthMonitor);
    if (!monitor) return ZLK_HEALTH_E_NO_MEMORY;
    try {
        if (slot == table.size()) table.resize(table.size() + kGrowth);
        monitor->owner = owner;
        monitor->category = static_cast<uint8_t>(category);
        monitor->name = Cut(name, kNameMax);
        monitor->text2 = Cut(text2, kTextMax);
        monitor->text3 = Cut(text3, kTextMax);
    } catch (const std::bad_alloc &) {
        return ZLK_HEALTH_E_NO_MEMORY;
    }
    monitor->flags = static_cast<uint8_t>(flags);
    table[slot] = std::move(monitor);
    ++CategoryEntryCounter[category];
    ++RegisteredMonitors;
    if (handle) *handle = static_cast<uint32_t>(slot) + ZLK_HEALTH_HANDLE_BASE;
    return ZLK_HEALTH_OK;
}

int Update(uint32_t owner, uint32_t *handle, uint32_t category, uint32_t flags, const char *name,
           const char *text2, const char *text3, const char *nameToUpdate) {
    const char *wanted = nameToUpdate ? nameToUpdate : "";
    auto &table = CategoryTables[category];
    for (size_t slot = 0; slot < table.size(); ++slot) {
        HealthMonitor *m = table[slot].get();
        if (!m || m->name.size() != std::strlen(wanted) || strcasecmp(m->name.c_str(), wanted))
            continue;
        try {
            m->owner = owner;
            // Names are kept to 255 characters, whichever way they arrive.
            if (name && *name) m->name = Cut(name, kNameMax);
            m->text2 = Cut(text2, kTextMax);
            m->text3 = Cut(text3, kTextMax);
        } catch (const std::bad_alloc &) {
            return ZLK_HEALTH_E_NO_MEMORY;
        }
        for (auto &s : m->status) s = kBlankStatus;
        m->state = ZLK_HEALTH_GOOD;
        m->pendingSince = 0;
        m->flags = static_cast<uint8_t>(flags);
        if (handle) *handle = static_cast<uint32_t>(slot) + ZLK_HEALTH_HANDLE_BASE;
        return ZLK_HEALTH_OK;
    }
    return ZLK_HEALTH_E_NO_NAME;
}

void CopyStatus(std::string &to, const char *from) {
    if (from && *from) to = Cut(from, kStatusMax);
}

// Replaces the first two "%s" (or "%S") of a translated pattern with the two
// texts, without handing outside text to a format string.
std::string Fill(const char *pattern, const std::string &first, const std::string &second) {
    std::string out;
    int used = 0;
    for (const char *p = pattern; *p; ++p) {
        if (p[0] == '%' && (p[1] == 's' || p[1] == 'S') && used < 2) {
            out += used++ == 0 ? first : second;
            ++p;
        } else {
            out += *p;
        }
    }
    return out;
}

}  // namespace

void InitHealthMonitorRegistry() {
    int expected = 0;
    if (lockInitState.compare_exchange_strong(expected, 1)) {
        pthread_rwlock_init(&HealthMonitorRWLock, nullptr);
        lockInitState.store(2);
    }
}

void ClearHealthMonitorRegistry() {
    if (lockInitState.load() != 2) return;
    WriteLock lock(1);
    if (lock.error()) return;
    for (uint32_t c = 0; c < ZLK_HEALTH_CATEGORIES; ++c) {
        CategoryTables[c].clear();
        CategoryEntryCounter[c] = 0;
    }
    RegisteredMonitors = 0;
}

bool ReadHealthMonitor(uint32_t category, uint32_t handle, MonitorView &out) {
    if (lockInitState.load() != 2 || category >= ZLK_HEALTH_CATEGORIES) return false;
    ReadLock lock;
    if (lock.error()) return false;
    const HealthMonitor *m = Find(category, handle);
    if (!m) return false;
    out.owner = m->owner;
    out.category = m->category;
    out.name = m->name;
    out.text2 = m->text2;
    out.text3 = m->text3;
    for (int i = 0; i < 3; ++i) out.status[i] = m->status[i];
    out.state = m->state;
    out.flags = m->flags;
    out.pending = m->pendingSince != 0;
    return true;
}

uint32_t HealthCategoryTableSize(uint32_t category) {
    if (lockInitState.load() != 2 || category >= ZLK_HEALTH_CATEGORIES) return 0;
    ReadLock lock;
    return lock.error() ? 0 : static_cast<uint32_t>(CategoryTables[category].size());
}

uint32_t RegisteredHealthMonitors() {
    if (lockInitState.load() != 2) return 0;
    ReadLock lock;
    return lock.error() ? 0 : RegisteredMonitors;
}

int PostHealthStateAt(uint32_t owner, uint32_t handle, uint32_t category, const char *status1,
                      const char *status2, const char *status3, uint32_t state, int64_t nowMs) {
    if (lockInitState.load() != 2) {
        std::printf("locked not inited\n");
        return ZLK_HEALTH_E_LOCK;
    }
    if (owner == 0) return ZLK_HEALTH_E_OWNER;
    if (category >= ZLK_HEALTH_CATEGORIES) return ZLK_HEALTH_E_CATEGORY;
    WriteLock lock(3);
    if (lock.error()) {
        std::printf("ERROR getting write lock - 3  -- %d\n", lock.error());
        return ZLK_HEALTH_E_LOCK;
    }
    HealthMonitor *m = Find(category, handle);
    if (!m) return ZLK_HEALTH_E_HANDLE;
    if (m->owner != owner)
        return (m->flags & ZLK_HEALTH_UPDATE) ? ZLK_HEALTH_E_NOT_OWNER : ZLK_HEALTH_E_OWNER;
    CopyStatus(m->status[0], status1);
    CopyStatus(m->status[1], status2);
    CopyStatus(m->status[2], status3);
    const uint8_t wanted = DisplayedState(state);
    if (wanted == m->state) {
        m->pendingSince = 0;
    } else if (m->pendingSince == 0) {
        m->pendingSince = nowMs;
    } else if ((nowMs - m->pendingSince) * HealthTimeScale() >= kPendingMs) {
        m->state = wanted;
        m->pendingSince = 0;
    }
    return ZLK_HEALTH_OK;
}

std::string HealthMailText(uint32_t state, const std::string &monitorName,
                           const std::string &serverName) {
    const char *msgid = state == ZLK_HEALTH_SUSPECT
                            ? "%s on server %S is in a SUSPECT State, Please Check the server."
                        : state == ZLK_HEALTH_BAD
                            ? "%s on server %S is in a BAD State, Please Check the server."
                            : "%s on server %S has returned to a GOOD State.";
    std::string text = Fill(lnxMSG(msgid), monitorName, serverName);
    if (text.size() > 2047) text.resize(2047);
    return text;
}

}  // namespace zlk::health

using namespace zlk::health;

extern "C" int RegisterHealthMonitorEx(uint32_t owner, uint32_t *handle, uint32_t category,
                                       uint32_t flags, const char *name, const char *text2,
                                       const char *text3, const char *nameToUpdate) {
    if (owner == 0) return ZLK_HEALTH_E_OWNER;
    if (category >= ZLK_HEALTH_CATEGORIES) {
        std::printf("bad category\n");
        return ZLK_HEALTH_E_CATEGORY;
    }
    if (lockInitState.load() != 2) {
        std::printf("lock not inited\n");
        return ZLK_HEALTH_E_LOCK;
    }
    if (!(flags & (ZLK_HEALTH_ADD | ZLK_HEALTH_UPDATE))) return ZLK_HEALTH_E_FLAGS;
    WriteLock lock(1);
    if (lock.error()) {
        std::printf("Lock failed - 1 : %d\n", lock.error());
        return ZLK_HEALTH_E_LOCK;
    }
    if (flags & ZLK_HEALTH_ADD) return Add(owner, handle, category, flags, name, text2, text3);
    return Update(owner, handle, category, flags, name, text2, text3, nameToUpdate);
}

extern "C" int RegisterHealthMonitor(uint32_t owner, uint32_t *handle, uint32_t category,
                                     uint32_t flags, const char *, const char *text2,
                                     const char *text3, const char *nameToUpdate) {
    return RegisterHealthMonitorEx(owner, handle, category, flags, "", text2, text3, nameToUpdate);
}

extern "C" int PostHealthStateEx(uint32_t owner, uint32_t handle, uint32_t category,
                                 const char *status1, const char *status2, const char *status3,
                                 uint32_t state) {
    return PostHealthStateAt(owner, handle, category, status1, status2, status3, state,
                             MonotonicMs());
}

// Checks the whole handle range and the owner, and takes every category a
// monitor can be registered under.
extern "C" int UnregisterHealthMonitor(uint32_t owner, uint32_t handle, uint32_t category) {
    if (owner == 0) return ZLK_HEALTH_E_OWNER;
    if (category >= ZLK_HEALTH_CATEGORIES || lockInitState.load() != 2)
        return ZLK_HEALTH_E_CATEGORY;
    std::unique_ptr<HealthMonitor> removed;
    {
        WriteLock lock(2);
        if (lock.error()) {
            std::printf("ERROR getting write lock - 2\n");
            return ZLK_HEALTH_E_LOCK;
        }
        HealthMonitor *m = Find(category, handle);
        if (!m) return ZLK_HEALTH_E_HANDLE;
        if (m->owner != owner) return ZLK_HEALTH_E_OWNER;
        removed = std::move(CategoryTables[category][handle - ZLK_HEALTH_HANDLE_BASE]);
        --CategoryEntryCounter[category];
        --RegisteredMonitors;
    }
    return ZLK_HEALTH_OK;
}

extern "C" int SendMailByState(uint32_t state) {
    if (lockInitState.load() != 2) return -1;
    std::vector<std::string> texts;
    {
        ReadLock lock;
        if (lock.error()) return -1;
        try {
            for (uint32_t c = 0; c < ZLK_HEALTH_MAIL_CATEGORIES; ++c)
                for (const auto &m : CategoryTables[c])
                    if (m && m->state == state)
                        texts.push_back(HealthMailText(state, m->name, FileServerName));
        } catch (const std::bad_alloc &) {
            return -1;
        }
    }
    // Mail is queued after the lock is given back: the mail service may block.
    int sent = 0;
    for (const std::string &text : texts)
        if (SendMailNotification(lnxMSG("Server Health Warning"), text.c_str()) == 0) ++sent;
    return sent;
}

extern "C" int SendMailNotification(const char *subject, const char *text) {
    return SMTPSendMailgram(0, 0, nullptr, FileServerName, "Server Health", subject, text);
}
