// State the initialiser records once at load time and every page reads: the
// server's name, the daemon's debug switches, and the service paths pages use
// to link to each other.
#pragma once

#include <cstdint>

extern "C" {

extern char FileServerName[128];
extern char *pFileServerName;

extern int localInvDebugFlag;
extern int localDBGFlag;
extern int localSHDBGFlag;
extern int localSHDDBGFlag;
extern int localPDBGFlag;
extern int localMDBGFlag;
extern int localTHDBGFlag;
extern int localNoOwnFlag;
extern int localDBGReportFlag;
extern int localProcDBGFlag;

extern const char *pzPortalConfiguration;
extern const char *pzGroupOperationsService;
extern const char *pzNewGroupService;
extern const char *pzSelectGroupService;
extern const char *pzHealthEngineService;
extern const char *pzGeneralInventory;
extern const char *pzVolumeInventory;
extern const char *pzShadowOptions;
extern const char *pzSwapService;
extern const char *pzPackageService;
extern const char *pzProcessService;
extern const char *pzCRONService;
extern const char *pzFSRemoteService;
extern const char *pzXMLAdminService;
extern const char *pzNetDiscoverService;
extern const char *pzFaviconDotICO;
extern const char *pzFSMountsService;
extern const char *pzHealthService;

// Last state the health summary reported (1 good, 2 suspect, 3 bad). Written
// and read by different workers: every access goes through the atomic
// accessors below (a stale value only shows the previous icon for one more
// period, so relaxed order is enough).
extern int healthStatus;

}  // extern "C"

#include <string_view>

namespace zlk {

// Pages the initialiser registered, so that links are offered only to pages
// that exist. Written at load time, before any request is served.
void NotePageRegistered(std::string_view path);
bool IsPageRegistered(std::string_view path);

// healthStatus, read and written atomically.
int HealthStatus();
void SetHealthStatus(int state);

}  // namespace zlk
