#include "module_globals.h"

extern "C" {

char FileServerName[128];
char *pFileServerName = FileServerName;

int localInvDebugFlag;
int localDBGFlag;
int localSHDBGFlag;
int localSHDDBGFlag;
int localPDBGFlag;
int localMDBGFlag;
int localTHDBGFlag;
int localNoOwnFlag;
int localDBGReportFlag;
int localProcDBGFlag;

const char *pzPortalConfiguration = "_PORTAL_CONFIG_";
const char *pzGroupOperationsService = "GroupOperations";
const char *pzNewGroupService = "NewGroup";
const char *pzSelectGroupService = "SelectGroup";
const char *pzHealthEngineService = "HealthEngine";
const char *pzGeneralInventory = "hbxdinv2";
const char *pzVolumeInventory = "hbxdinv";
const char *pzShadowOptions = "shadowvol";
const char *pzSwapService = "LNXSwap";
const char *pzPackageService = "Package";
const char *pzProcessService = "ProcessInfo";
const char *pzCRONService = "ScheduledCommands";
const char *pzFSRemoteService = "ZLKRemote";
const char *pzXMLAdminService = "XMLAdmin";
const char *pzNetDiscoverService = "NetDiscover";
const char *pzFaviconDotICO = "favicon.ico";
const char *pzFSMountsService = "Mounts";
const char *pzHealthService = "BWHealth";

volatile int healthStatus;

}  // extern "C"

namespace zlk {

const char *ServerName() { return pFileServerName ? pFileServerName : ""; }

}  // namespace zlk
