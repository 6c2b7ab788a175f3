// The module's set-up, run by the dynamic loader inside the daemon's dlopen:
// record the server's name and the daemon's debug switches, then register the
// console's pages.
#include <sys/utsname.h>

#include <cstdio>

#include "health/health_engine.h"
#include "health/health_internal.h"
#include "inventory/inventory_threads.h"
#include "lantern/lantern.h"
#include "pagekit/module_globals.h"
#include "pagekit/page_helpers.h"
#include "registrations.h"

namespace {

struct Switch {
    int *local;
    int (*getter)();
    const char *line;
};

void CopyDebugSwitches() {
    const Switch switches[] = {
        {&localInvDebugFlag, GetInvDebugFlag, "/inv=%d\n"},
        {&localDBGFlag, GetDBGFlag, "/dbg=%d\n"},
        {&localSHDBGFlag, GetSHDBGFlag, "/shdbg=%d\n"},
        {&localSHDDBGFlag, GetSHDDBGFlag, "/shddbg=%d\n"},
        {&localPDBGFlag, GetPDBGFlag, "/pdbg=%d\n"},
        {&localMDBGFlag, GetMDBGFlag, "/mdbg=%d\n"},
        {&localTHDBGFlag, GetTHDBGFlag, "/thdbg=%d\n"},
        {&localNoOwnFlag, GetNoOwnFlag, "/noown=%d\n"},
        {&localDBGReportFlag, GetDBGReportFlag, "/repdbg=%d\n"},
        {&localProcDBGFlag, GetProcDBGFlag, "/procdbg=%d\n"},
    };
    for (const auto &s : switches) {
        *s.local = s.getter();
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        std::printf(s.line, *s.local);
#pragma GCC diagnostic pop
    }
    std::fflush(stdout);
}

}  // namespace

// The loader ignores a constructor's result; a refused registration ends the
// set-up and leaves the pages registered before it working.
__attribute__((constructor)) static void ZelkovaModuleInit() {
    struct utsname names;
    if (uname(&names) == 0)
        std::snprintf(FileServerName, sizeof FileServerName, "%s", names.nodename);
    pFileServerName = FileServerName;
    CopyDebugSwitches();
    lnxMSG("Zelkova");  // binds the catalogue here, before any worker asks
    zlk::health::InitHealthMonitorRegistry();
    if (int error = zlk::RegisterPages()) {
        std::printf("ZLK page registration failed: %d\n", error);
        std::fflush(stdout);
        return;
    }
    InitializeShadowPolicyEngine();
}

// The module's teardown: its background threads stop before the daemon
// unloads it.
extern "C" void ExitProcedure(void) {
    ShutdownInventoryAndSVTThreads();
    zlk::health::StopHealthEngine();
}
