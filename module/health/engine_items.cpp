#include "engine_items.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <list>
#include <new>

#include "engine_rules.h"
#include "health_internal.h"

extern "C" {
pthread_rwlock_t healthEngineRWLock = PTHREAD_RWLOCK_INITIALIZER;
}

namespace zlk::health {
namespace {

std::list<ItemRef> g_items;        // newest first
std::list<ItemRef> g_credentials;  // "ZLK" items waiting for a credentials check

constexpr size_t kTextMax = 255;

class EngineLock {
  public:
    explicit EngineLock(bool write) {
        error_ = write ? pthread_rwlock_wrlock(&healthEngineRWLock)
                       : pthread_rwlock_rdlock(&healthEngineRWLock);
        if (error_)
            std::printf("ZLK Health Engine Error: unable to lock monitoring list. %d %s\n", error_,
                        std::strerror(error_));
    }
    ~EngineLock() {
        if (!error_) pthread_rwlock_unlock(&healthEngineRWLock);
    }
    bool held() const { return error_ == 0; }

  private:
    int error_;
};

bool PlainText(const std::string &text, bool colonAllowed) {
    if (text.size() > kTextMax) return false;
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7f || (!colonAllowed && c == ':')) return false;
    return true;
}

std::string DisplayNameOf(const std::string &type) {
    if (type == "ZLK") return "ZLK Agent";
    if (type == "GROUP") return "ZLK Group";
    for (const TypeDefinition &def : LoadZLKTypes())
        if (def.typeName == type) return def.displayName;
    return {};
}

void Answer(const MonitoredItem *item, int64_t nowMs, std::string *icon, long *seconds, int *valid,
            int64_t *changedAt = nullptr) {
    if (changedAt) *changedAt = item ? item->lastChange : nowMs;
    if (icon)
        *icon = item && !item->icon.empty()
                    ? item->icon
                    : GetZLKHealthIcon(item ? item->type.c_str() : "", item ? item->state : 4);
    if (seconds) *seconds = item ? static_cast<long>((nowMs - item->lastChange) / 1000) : 0;
    if (valid) *valid = item && item->credentialsValid ? 1 : 0;
}

}  // namespace

MonitoredItem::~MonitoredItem() {
    // The password leaves no copy in freed memory.
    if (!password.empty()) explicit_bzero(password.data(), password.size());
}

ItemRefusal CheckItemFields(const std::string &type, const std::string &name,
                            const std::string &address, const std::string &port,
                            const std::string &user, const std::string &password) {
    if (type.empty() || !PlainText(type, false)) return ItemRefusal::Type;
    if (!PlainText(name, false)) return ItemRefusal::Name;
    std::string host, path;
    if (type.rfind("LABEL", 0) != 0 && !SplitItemAddress(address, host, path))
        return ItemRefusal::Address;
    if (!ValidItemPort(port)) return ItemRefusal::Port;
    if (!PlainText(user, true) || !PlainText(password, true)) return ItemRefusal::Credentials;
    return ItemRefusal::None;
}

int CheckItemHealthAt(const std::string &type, const std::string &name, const std::string &address,
                      const std::string &port, const std::string &user, const std::string &password,
                      std::string *icon, long *secondsSinceChange, int *credentialsValid,
                      int64_t nowMs, int64_t *changedAtMs) {
    if (CheckItemFields(type, name, address, port, user, password) != ItemRefusal::None) {
        Answer(nullptr, nowMs, icon, secondsSinceChange, credentialsValid, changedAtMs);
        return 4;
    }
    try {
        {
            // The write lock: the request time of a found item is written.
            EngineLock lock(true);
            if (!lock.held()) {
                Answer(nullptr, nowMs, icon, secondsSinceChange, credentialsValid, changedAtMs);
                return 4;
            }
            // Exact texts: "srv1" is not "srv10", an empty password not any.
            for (const ItemRef &item : g_items) {
                if (item->type == type && item->name == name && item->address == address &&
                    item->user == user && item->password == password) {
                    item->lastRequest = nowMs;
                    Answer(item.get(), nowMs, icon, secondsSinceChange, credentialsValid,
                           changedAtMs);
                    return item->state;
                }
            }
        }
        // Built without the lock (the display name may read the definitions).
        auto item = std::make_shared<MonitoredItem>();
        item->type = type;
        item->typeDisplayName = DisplayNameOf(type);
        item->name = name;
        item->address = address;
        item->port = port;
        std::string host;
        if (!SplitItemAddress(address, host, item->path) || item->path.empty()) item->path = "/";
        item->user = user;
        item->password = password;
        item->lastChange = item->lastCheck = item->start = item->lastRequest = nowMs;
        item->startWallClock = time(nullptr);
        EngineLock lock(true);
        if (!lock.held()) {
            Answer(nullptr, nowMs, icon, secondsSinceChange, credentialsValid, changedAtMs);
            return 4;
        }
        // Another request may have created it meanwhile.
        for (const ItemRef &other : g_items) {
            if (other->type == type && other->name == name && other->address == address &&
                other->user == user && other->password == password) {
                other->lastRequest = nowMs;
                Answer(other.get(), nowMs, icon, secondsSinceChange, credentialsValid, changedAtMs);
                return other->state;
            }
        }
        g_items.push_front(item);
        if (type == "ZLK") g_credentials.push_front(item);
    } catch (const std::bad_alloc &) {
    }
    Answer(nullptr, nowMs, icon, secondsSinceChange, credentialsValid, changedAtMs);
    return 4;
}

std::vector<ItemRef> SnapshotItems() {
    EngineLock lock(false);
    if (!lock.held()) return {};
    return {g_items.begin(), g_items.end()};
}

std::vector<ItemCopy> CopyItems() {
    std::vector<ItemCopy> copies;
    EngineLock lock(false);
    if (!lock.held()) return copies;
    copies.reserve(g_items.size());
    for (const ItemRef &item : g_items) {
        ItemCopy c;
        c.state = item->state;
        c.checked = item->checked;
        c.credentialsValid = item->credentialsValid;
        c.lastChange = item->lastChange;
        c.lastCheck = item->lastCheck;
        c.startWallClock = item->startWallClock;
        c.type = item->type;
        c.typeDisplayName = item->typeDisplayName;
        c.name = item->name;
        c.address = item->address;
        c.ipAddress = item->ipAddress;
        c.port = item->port;
        c.user = item->user;
        c.icon =
            !item->icon.empty() ? item->icon : GetZLKHealthIcon(item->type.c_str(), item->state);
        copies.push_back(std::move(c));
    }
    return copies;
}

int ItemStateOf(const std::string &type, const std::string &name, const std::string &address,
                const std::string &user, const std::string &password) {
    EngineLock lock(false);
    if (!lock.held()) return 4;
    for (const ItemRef &item : g_items)
        if (item->type == type && item->name == name && item->address == address &&
            item->user == user && item->password == password)
            return item->state;
    return 4;
}

void ResetItems() {
    std::list<ItemRef> items, credentials;
    {
        EngineLock lock(true);
        if (!lock.held()) return;
        items.swap(g_items);
        credentials.swap(g_credentials);
    }
    // Freed here, outside the lock; items a check still holds live on until
    // it lets them go.
}

int RemoveIdleItems(int64_t nowMs, int64_t maxIdleMs) {
    std::list<ItemRef> removed;
    EngineLock lock(true);
    if (!lock.held()) return 0;
    for (auto it = g_items.begin(); it != g_items.end();) {
        if (nowMs - (*it)->lastRequest > maxIdleMs) {
            g_credentials.remove(*it);
            removed.splice(removed.end(), g_items, it++);
        } else {
            ++it;
        }
    }
    return static_cast<int>(removed.size());
}

std::vector<ItemRef> TakeDueItems(int64_t nowMs, int64_t periodMs) {
    std::vector<ItemRef> due;
    EngineLock lock(true);
    if (!lock.held()) return due;
    for (const ItemRef &item : g_items) {
        if (item->inFlight) continue;
        if (item->checked && periodMs > 0 && nowMs - item->lastCheck < periodMs) continue;
        item->inFlight = true;
        item->lastCheck = nowMs;
        due.push_back(item);
    }
    return due;
}

void RecordCheck(const ItemRef &item, int state, const std::string &icon,
                 const std::string &ipAddress, int64_t nowMs) {
    EngineLock lock(true);
    // Without the lock the item stays in flight and is never checked again;
    // better than a write nobody guards.
    if (!lock.held()) return;
    if (!ipAddress.empty()) item->ipAddress = ipAddress;
    if (state != item->state) {
        item->previousState = item->state;
        item->state = state;
        item->lastChange = nowMs;
        item->icon = icon;
    }
    item->checked = true;
    item->inFlight = false;
}

ItemRef TakeCredentialsItem() {
    EngineLock lock(true);
    if (!lock.held()) return nullptr;
    for (auto it = g_credentials.begin(); it != g_credentials.end(); ++it) {
        const ItemRef item = *it;
        if (item->credentialsChecked || item->credentialsChecking || item->user.empty() ||
            item->password.empty())
            continue;
        item->credentialsChecking = true;
        g_credentials.erase(it);
        return item;
    }
    return nullptr;
}

void RecordCredentials(const ItemRef &item, bool valid) {
    EngineLock lock(true);
    if (!lock.held()) return;
    item->credentialsChecking = false;
    item->credentialsChecked = true;
    item->credentialsValid = valid;
}

}  // namespace zlk::health

extern "C" int checkItemHealth(const char *type, const char *name, const char *address,
                               const char *port, const char *user, const char *password, char *icon,
                               int iconSize, long *secondsSinceChange, int *credentialsValid) {
    auto text = [](const char *s) { return std::string(s ? s : ""); };
    std::string iconText;
    int state = 4;
    try {
        state = zlk::health::CheckItemHealthAt(
            text(type), text(name), text(address), text(port), text(user), text(password),
            &iconText, secondsSinceChange, credentialsValid, zlk::health::MonotonicMs());
    } catch (...) {
        iconText = GetZLKHealthIcon("", 4);
    }
    if (icon && iconSize > 0)
        std::snprintf(icon, static_cast<size_t>(iconSize), "%s", iconText.c_str());
    return state;
}
