#include "core/switches.h"

#include <strings.h>

#include <initializer_list>

#include "lantern/lantern.h"

namespace lantern {
namespace {

struct Switch {
    const char *name;
    int *flag;     // set to 1, or null
    int maskBits;  // ORed into the health-check mask
};

// Every entry also turns on lanterndDebug (and so keeps the daemon in the foreground).
const Switch kSwitches[] = {
    {"/mail", &mailDBGFlag, 0},     {"/listen", &listenDBGFlag, 0},
    {"/proc", &procDBGFlag, 0},     {"/pam", &PAMFlag, 0},
    {"/inv", &InvDebugFlag, 0},     {"/dbg", &DBGFlag, 0},
    {"/repdbg", &DBGReportFlag, 0}, {"/shdbg", &SHDBGFlag, 0},
    {"/shddbg", &SHDDBGFlag, 0},    {"/pdbg", &PDBGFlag, 0},
    {"/mdbg", &MDBGFlag, 0},        {"/thdbg", &THDBGFlag, 0},
    {"/noown", &NoOwnFlag, 0},      {"/reqdbg", &ReqDbgFlag, 0},
    {"/debug", nullptr, 0},         {"/hcpuoff", nullptr, 0x1},
    {"/hmemoff", nullptr, 0x2},     {"/hswapoff", nullptr, 0x4},
    {"/hprocoff", nullptr, 0x8},    {"/hlanoff", nullptr, 0x10},
    {"/hvmoff", nullptr, 0x20},     {"/hservicesoff", nullptr, 0x40},
    {"/halloff", nullptr, 0xFFFF},
};

void SetAll() {
    for (int *flag : {&lanterndDebug, &InvDebugFlag, &DBGFlag, &SHDBGFlag, &SHDDBGFlag, &PDBGFlag,
                      &MDBGFlag, &THDBGFlag, &DBGReportFlag, &PAMFlag, &ReqDbgFlag, &procDBGFlag,
                      &listenDBGFlag, &mailDBGFlag})
        *flag = 1;
}

}  // namespace

bool ScanSwitches(int argc, const char *const *argv) {
    for (int i = 0; i < argc; ++i) {
        const char *arg = argv[i];
        if (!arg) continue;
        if (strcasecmp(arg, "/all") == 0) {
            SetAll();
            break;  // "/all" ends the scan; only "/fileoff" is still looked for
        }
        for (const Switch &sw : kSwitches) {
            if (strcasecmp(arg, sw.name) != 0) continue;
            lanterndDebug = 1;
            if (sw.flag) *sw.flag = 1;
            sfcbDBGFlag |= sw.maskBits;
            break;
        }
    }
    for (int i = 0; i < argc; ++i)
        if (argv[i] && strcasecmp(argv[i], "/fileoff") == 0) FileOffFlag = 1;
    return lanterndDebug != 0;
}

}  // namespace lantern
