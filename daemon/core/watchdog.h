#pragma once

namespace lantern {

extern int LoggedInUsersWatchdogTime;    // seconds between scans of the login records
extern int LoggedInUsersInactivityTime;  // idle seconds after which a login ends

int InitializeWatchdogThread();
void DeinitializeWatchdogThread();

}  // namespace lantern
