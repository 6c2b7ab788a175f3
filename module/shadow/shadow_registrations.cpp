// The shadow pages' row of the registration table.
#include <sys/stat.h>

#include <string>

#include "pagekit/module_globals.h"
#include "pagekit/module_paths.h"
#include "pagekit/rights.h"
#include "shadow_pages.h"

namespace zlk::shadow {

using namespace zlk::rights;

namespace {

// The pages manage what only the file-sharing module does.
bool FileSharingInstalled() {
    std::string path;
    struct stat st;
    return SystemPath("/opt/tarvek/lib/libzlk2hbx.so", path) && stat(path.c_str(), &st) == 0;
}

}  // namespace

const PageRow kShadowRow{"Shelvane Options",       &pzShadowOptions, kVolumePage,
                         Guarded<hbxShadowMethod>, Heading::None,    RowKind::Page,
                         FileSharingInstalled};

}  // namespace zlk::shadow
