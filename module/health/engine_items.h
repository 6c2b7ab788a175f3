// The health engine's monitored items: one per distinct type, name, address,
// user and password, in the item list (newest first) and, for "ZLK" items
// waiting for their credentials to be checked, the credentials list. Both are
// guarded by healthEngineRWLock. Items are shared: a check that runs without
// the lock keeps its item alive through a RESET or an expiry.
#pragma once

#include <pthread.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

extern "C" pthread_rwlock_t healthEngineRWLock;

namespace zlk::health {

struct MonitoredItem {
    ~MonitoredItem();  // wipes the password
    int state = 4;
    int previousState = 4;
    bool credentialsChecked = false;
    bool credentialsChecking = false;
    bool credentialsValid = false;
    bool inFlight = false;  // a check of it is running (one at a time)
    bool checked = false;   // checked at least once
    int64_t lastChange = 0, lastCheck = 0, start = 0, lastRequest = 0;  // monotonic ms
    int64_t startWallClock = 0;                                         // seconds
    std::string type, typeDisplayName, name, address, ipAddress, port, path, user, password;
    std::string icon;  // empty: the icon of the state
};
using ItemRef = std::shared_ptr<MonitoredItem>;

// Why checkItemHealth refused to create an item.
enum class ItemRefusal { None, Name, Address, Port, Credentials, Type };
// Checks the texts of an item request: type and name up to 255 bytes without
// control characters or ":", a valid address and port, user and password up
// to 255 bytes without control characters.
ItemRefusal CheckItemFields(const std::string &type, const std::string &name,
                            const std::string &address, const std::string &port,
                            const std::string &user, const std::string &password);

// The state of the item with exactly these texts; an unknown one is created
// (state 4, UNKNOWN). icon, secondsSinceChange and credentialsValid may be
// null. Refused or failed requests answer 4 with the UNKNOWN icon and create
// nothing. nowMs: the monotonic clock; changedAtMs (optional) gets the time of
// the item's last state change on it (nowMs for a new or refused item).
int CheckItemHealthAt(const std::string &type, const std::string &name, const std::string &address,
                      const std::string &port, const std::string &user, const std::string &password,
                      std::string *icon, long *secondsSinceChange, int *credentialsValid,
                      int64_t nowMs, int64_t *changedAtMs = nullptr);

// The items, newest first (shared; read their fields under the read lock).
std::vector<ItemRef> SnapshotItems();

// A copy of an item for pages, taken under the read lock, without its
// password; icon is the one to show (its own, else the state's).
struct ItemCopy {
    int state = 4;
    bool checked = false;
    bool credentialsValid = false;
    int64_t lastChange = 0, lastCheck = 0, startWallClock = 0;
    std::string type, typeDisplayName, name, address, ipAddress, port, user, icon;
};
std::vector<ItemCopy> CopyItems();
// The state of the item with exactly these texts, without touching it; 4
// (UNKNOWN) when there is none.
int ItemStateOf(const std::string &type, const std::string &name, const std::string &address,
                const std::string &user, const std::string &password);
// RESET: empties both lists.
void ResetItems();
// Removes the items not requested for maxIdleMs; how many.
int RemoveIdleItems(int64_t nowMs, int64_t maxIdleMs);

// The items due for a check (never checked, or last checked periodMs or more
// ago; every idle one when periodMs is 0), marked in flight with their check
// time set to now. An item in flight is never handed out twice.
std::vector<ItemRef> TakeDueItems(int64_t nowMs, int64_t periodMs);
// The outcome of a check of an item taken by TakeDueItems: a changed state
// keeps the old one as the previous state, restarts the time of the last
// change and takes icon (empty: the icon of the state). ipAddress, when not
// empty, is remembered.
void RecordCheck(const ItemRef &item, int state, const std::string &icon,
                 const std::string &ipAddress, int64_t nowMs);

// The next "ZLK" item waiting for its credentials to be checked (a user and a
// password, not checked yet), taken off the credentials list; null when none.
ItemRef TakeCredentialsItem();
void RecordCredentials(const ItemRef &item, bool valid);

}  // namespace zlk::health

extern "C" {
/* The health engine's view of one monitored item (see CheckItemHealthAt):
 * returns its state 0 to 7; icon (iconSize bytes) gets its icon. */
int checkItemHealth(const char *type, const char *name, const char *address, const char *port,
                    const char *user, const char *password, char *icon, int iconSize,
                    long *secondsSinceChange, int *credentialsValid);
}
