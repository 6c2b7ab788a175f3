// The system information pages: processes, the kernel's hardware tables and
// SMBIOS. Every handler has the service-method shape and returns an HTTP
// status.
#pragma once

#include <cstdint>

#include "lantern/lantern.h"
#include "pagekit/page_registration.h"

extern "C" {

/* "ProcessInfo": the sortable, refreshing list, one process's detail and the
 * signal action (POST). */
int processInfoMethod(HWORK work, const char *query, int queryLength, uint32_t rights);
/* "LNXSwap": the swap areas; turning them on and off (POST). */
int swapMethod(HWORK work, const char *query, int queryLength, uint32_t rights);
/* "Package": rpm's packages; installing and removing (POST). */
int packageInfoMethod(HWORK work, const char *query, int queryLength, uint32_t rights);
/* "DownOptions": halting and restarting the host (POST). */
int downMethod(HWORK work, const char *query, int queryLength, uint32_t rights);
/* "_PORTAL_CONFIG_": the daemon's configuration, certificates, restarts, core
 * files and the directory schema (changes as POSTs). */
int portalConfigMethod(HWORK work, const char *query, int queryLength, uint32_t rights);
/* "InterruptInfo", "IoMemInfo", "IoPortInfo", "PciInfo", "Processors",
 * "SMBIOS", "ModuleList", "BWPartition": read-only tables. */
int interruptUsageMethod(HWORK work, const char *query, int queryLength, uint32_t rights);
int ioMemUsageMethod(HWORK work, const char *query, int queryLength, uint32_t rights);
int ioPortUsageMethod(HWORK work, const char *query, int queryLength, uint32_t rights);
int pciUsageMethod(HWORK work, const char *query, int queryLength, uint32_t rights);
int processorInfoMethod(HWORK work, const char *query, int queryLength, uint32_t rights);
int SMBIOSInformationMethod(HWORK work, const char *query, int queryLength, uint32_t rights);
int moduleListingMethod(HWORK work, const char *query, int queryLength, uint32_t rights);
int partitionInfoMethod(HWORK work, const char *query, int queryLength, uint32_t rights);

}  // extern "C"

namespace zlk::sysinfo {

// The system pages' rows of the registration table (the PCI row only where
// the kernel has /proc/pci).
extern const PageRow kPortalConfigRow, kPartitionRow, kSwapRow, kDownRow, kPackageRow, kModuleRow,
    kProcessRow, kProcessorRow, kPciRow, kInterruptRow, kIoMemRow, kIoPortRow, kSmbiosRow;

}  // namespace zlk::sysinfo
