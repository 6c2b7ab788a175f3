// The health engine's work: checking one item, the threads that check the
// monitored items and their credentials, and their start and stop.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine_items.h"
#include "engine_rules.h"

namespace zlk::health {

// The first IPv4 address of an item's address in dotted form: its host part
// (before any "/" or "\\") parsed as a dotted address, else resolved by name.
// Empty when it is neither.
std::string ResolveItemAddress(std::string_view address);

// What one check of an item found.
struct CheckOutcome {
    int state = kStateUnknown;
    std::string icon;       // the applicable result's icon, empty for the state's
    std::string ipAddress;  // newly resolved, else empty
};
// Checks an item: a "ZLK" item by its traffic light, a "LABEL" or "GROUP" item
// not at all (its state stays), another by the commands of every definition
// whose type name begins its type. Runs without the engine's lock; the caller
// must hold the item in flight (TakeDueItems).
CheckOutcome CheckOneItem(const MonitoredItem &item, const std::vector<TypeDefinition> &types);

// The credentials check of a "ZLK" item at ip (see checkItemCredentials).
int CheckZLKCredentials(const std::string &ip, const std::string &port, const std::string &user,
                        const std::string &password);

// Starts the health thread, its check workers and the credentials thread,
// once for the module's life: 0, or 2 (health thread) or 3 (credentials
// thread) when a thread cannot be started (nothing is left running then).
int StartHealthEngine();
// Stops and joins every thread of the engine, checks in flight included.
// Safe to call more than once and when it never started.
void StopHealthEngine();
bool HealthEngineRunning();

}  // namespace zlk::health

extern "C" {
/* 0 when the credentials of an item are accepted: "LABEL" and "GROUP" items
 * and types that use none always; a "ZLK" item's by another console over TLS
 * (its port plus one, 8009 without a port); a command type's by its command,
 * the user in ZLK_ITEM_USER and the password on standard input. Otherwise the
 * step that failed (1 no connection, 2 request not opened, 3 not sent, 4 no
 * reply, 5 refused; a command's wait status). */
int checkItemCredentials(const char *type, const char *name, const char *address, const char *port,
                         const char *user, const char *password);

/* Test hooks, for the test module through dlsym: check every monitored item
 * (or every waiting credential) now, in the calling thread, instead of waiting
 * for the engine's next round. The number checked. */
int HealthEngineRunRound(void);
int HealthEngineRunCredentialsRound(void);
}
