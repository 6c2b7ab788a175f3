// The file browser's rows of the registration table.
#include "fs_pages.h"
#include "pagekit/module_globals.h"
#include "pagekit/rights.h"

namespace zlk::fs {
namespace {

const char *const kFileSystemRoot = "fSrOoT";

}  // namespace

using namespace zlk::rights;

const PageRow kRootRow{"View File System Listing", &kFileSystemRoot, kUserPage,
                       Guarded<fsInterfaceMethod>, Heading::FileSystem};
const PageRow kFileSystemMethodRow{nullptr,         nullptr,
                                   kFileSystemSlot, Guarded<fsInterfaceMethod>,
                                   Heading::None,   RowKind::FileSystemMethod};
const PageRow kRemoteRow{nullptr, &pzFSRemoteService, kAdminPage, Guarded<fsRemoteInterfaceMethod>};
const PageRow kFaviconRow{nullptr, &pzFaviconDotICO, kPublic, Guarded<faviconMethod>};
const PageRow kMountsRow{nullptr, &pzFSMountsService, kAdminPage, Guarded<mountInterfaceMethod>};

}  // namespace zlk::fs
