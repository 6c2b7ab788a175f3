#include "module_globals.h"

#include <strings.h>

#include <atomic>
#include <string>
#include <vector>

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

int healthStatus;

}  // extern "C"

namespace zlk {

const char *ServerName() {
    return pFileServerName ? pFileServerName : "";
}

namespace {
std::vector<std::string> &RegisteredPages() {
    static std::vector<std::string> pages;
    return pages;
}
}  // namespace

void NotePageRegistered(std::string_view path) {
    RegisteredPages().emplace_back(path);
}

bool IsPageRegistered(std::string_view path) {
    for (const auto &page : RegisteredPages())  // paths match without regard to case
        if (page.size() == path.size() && strncasecmp(page.data(), path.data(), path.size()) == 0)
            return true;
    return false;
}

}  // namespace zlk

namespace zlk {

int HealthStatus() {
    return std::atomic_ref<int>(healthStatus).load(std::memory_order_relaxed);
}

void SetHealthStatus(int state) {
    std::atomic_ref<int>(healthStatus).store(state, std::memory_order_relaxed);
}

}  // namespace zlk
