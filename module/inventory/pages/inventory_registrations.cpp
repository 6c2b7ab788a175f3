// The inventory's rows of the registration table. The volume inventory has a
// navigation link only where the file-sharing module is installed; without
// it the page stays reachable by its address.
#include <unistd.h>

#include <string>

#include "inventory_pages.h"
#include "pagekit/module_globals.h"
#include "pagekit/module_paths.h"
#include "pagekit/rights.h"

namespace zlk::inventory {
namespace {

bool FileSharingInstalled() {
    std::string library;
    return SystemPath("/opt/tarvek/lib/libzlk2hbx.so", library) &&
           access(library.c_str(), F_OK) == 0;
}

bool FileSharingMissing() {
    return !FileSharingInstalled();
}

}  // namespace

using namespace zlk::rights;

const PageRow kGeneralRow{"General File Inventory", &pzGeneralInventory, kVolumePage,
                          Guarded<hbxinvMethod2>, Heading::FileSystem};
const PageRow kVolumeRow{"HBX Volume Inventory", &pzVolumeInventory,  kVolumePage,
                         Guarded<hbxinvMethod>,  Heading::FileSystem, RowKind::Page,
                         FileSharingInstalled};
const PageRow kUnlinkedRow{
    nullptr,       &pzVolumeInventory, kVolumePage,       Guarded<hbxinvMethod>,
    Heading::None, RowKind::Page,      FileSharingMissing};

namespace {
const char *const kInventoryReportsPath = "hbxreport";
const char *const kTrusteeReportsPath = "hbxtreport";
}  // namespace

const PageRow kReportsRow{"View Inventory Reports", &kInventoryReportsPath,     kVolumeReportPage,
                          Guarded<hbxReportMethod>, Heading::ManageHbxServices, RowKind::Page,
                          FileSharingInstalled};
const PageRow kTReportsRow{"View Trustee Reports",    &kTrusteeReportsPath,       kVolumeReportPage,
                           Guarded<hbxTReportMethod>, Heading::ManageHbxServices, RowKind::Page,
                           FileSharingInstalled};

}  // namespace zlk::inventory
