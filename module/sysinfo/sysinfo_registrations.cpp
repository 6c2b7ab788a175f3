// The system pages' rows of the registration table.
#include <unistd.h>

#include "pagekit/module_globals.h"
#include "pagekit/rights.h"
#include "sysinfo_pages.h"

namespace zlk::sysinfo {
namespace {

const char *const kPartitionTag = "BWPartition";
const char *const kModuleTag = "ModuleList";
const char *const kProcessorTag = "Processors";
const char *const kPciTag = "PciInfo";
const char *const kInterruptTag = "InterruptInfo";
const char *const kIoMemTag = "IoMemInfo";
const char *const kIoPortTag = "IoPortInfo";
const char *const kSmbiosTag = "SMBIOS";

bool HasProcPci() {
    return access("/proc/pci", R_OK) == 0;
}

}  // namespace

using namespace zlk::rights;

const PageRow kPortalConfigRow{nullptr, &pzPortalConfiguration, kConfigurationPage,
                               Guarded<portalConfigMethod>};
const PageRow kPartitionRow{"View Partition Information", &kPartitionTag, kAdminPage,
                            Guarded<partitionInfoMethod>};
const PageRow kSwapRow{nullptr, &pzSwapService, kAdminPage, Guarded<swapMethod>};
const PageRow kModuleRow{"View Kernel Modules", &kModuleTag, kAdminPage,
                         Guarded<moduleListingMethod>, Heading::ManageLinux};
const char *const kDownTag = "DownOptions";
const PageRow kDownRow{"Down / Restart", &kDownTag, kAdminPage, Guarded<downMethod>,
                       Heading::ManageLinux};
const PageRow kPackageRow{"View Package Information", &pzPackageService, kAdminPage,
                          Guarded<packageInfoMethod>, Heading::ManageLinux};
const PageRow kProcessRow{"View Process Information", &pzProcessService, kAdminPage,
                          Guarded<processInfoMethod>, Heading::ManageLinux};
const PageRow kProcessorRow{"View Processors", &kProcessorTag, kAdminPage,
                            Guarded<processorInfoMethod>, Heading::ManageHardware};
const PageRow kPciRow{"PCI Information",       &kPciTag,      kAdminPage, Guarded<pciUsageMethod>,
                      Heading::ManageHardware, RowKind::Page, HasProcPci};
const PageRow kInterruptRow{"Interrupt Information", &kInterruptTag, kAdminPage,
                            Guarded<interruptUsageMethod>, Heading::ManageHardware};
const PageRow kIoMemRow{"IO Memory Information", &kIoMemTag, kAdminPage, Guarded<ioMemUsageMethod>,
                        Heading::ManageHardware};
const PageRow kIoPortRow{"IO Port Information", &kIoPortTag, kAdminPage, Guarded<ioPortUsageMethod>,
                         Heading::ManageHardware};
const PageRow kSmbiosRow{"SMBIOS Information", &kSmbiosTag, kUserPage,
                         Guarded<SMBIOSInformationMethod>, Heading::ManageHardware};

}  // namespace zlk::sysinfo
