// A row of the console's registration table. Each page family exports its
// rows; the initialiser lists them in the order the outline shows them.
#pragma once

#include <cstdint>

#include "handler_guard.h"
#include "lantern/lantern.h"

namespace zlk {

// Navigation headings and their places in the daemon's table of contents.
enum class Heading {
    None,
    GroupOperations,
    Diagnose,
    FileSystem,
    ManageLinux,
    ManageHardware,
    ManageHbxServices,  // placed by the daemon in the next free place
};

enum class RowKind {
    Page,              // a service path
    FileSystemMethod,  // the daemon's handler for file-system URLs
};

struct PageRow {
    const char *linkText;     // null: no navigation link
    const char *const *path;  // the service path (a pz global or a constant)
    uint32_t rights;
    LanternServiceHandler handler;
    Heading heading = Heading::None;
    RowKind kind = RowKind::Page;
    bool (*registered)() = nullptr;  // null: always; else registered only when it says so
};

}  // namespace zlk
