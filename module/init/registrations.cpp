// Every page of the console with its link text, path, rights and navigation
// heading. Each family defines its rows; this table gives their order, which is
// the order of registration and so of the navigation outline.
#include "registrations.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cron/cron_pages.h"
#include "frame/frame_pages.h"
#include "fs/fs_pages.h"
#include "health/health_pages.h"
#include "inventory/pages/inventory_pages.h"
#include "pagekit/module_globals.h"
#include "pagekit/page_helpers.h"
#include "pagekit/page_registration.h"
#include "shadow/shadow_pages.h"
#include "sysinfo/sysinfo_pages.h"
#include "vnc/vnc_pages.h"

namespace zlk {
namespace {

// The numbers are the rows' places in the console's full table; pages of
// families not yet built leave their places empty.
const PageRow *const kTable[] = {
    &frame::kFramesetRow,         // 1
    &frame::kBannerRow,           // 2
    &frame::kOutlineRow,          // 3
    &frame::kHomeRow,             // 4
    &frame::kMainHelpRow,         // 5
    &frame::kHealthUpdateRow,     // 6
    &sysinfo::kPortalConfigRow,   // 7
    &health::kGroupOpsRow,        // 8
    &health::kNewGroupRow,        // 9
    &health::kSelectGroupRow,     // 10
    &health::kHealthEngineRow,    // 11
    &health::kHealthTypesRow,     // 12
    &health::kHealthServiceRow,   // 13
    &health::kGangliaValuesRow,   // 14
    &health::kNagiosServicesRow,  // 15
    &fs::kRootRow,                // 16
    &sysinfo::kPartitionRow,      // 17
    &inventory::kGeneralRow,      // 18
    &inventory::kVolumeRow,       // 19, with the file-sharing module
    &inventory::kUnlinkedRow,     // 19 without it: reachable, not linked
    &shadow::kShadowRow,          // 20, only with the file-sharing module
    &inventory::kReportsRow,      // the two report pages, with the
    &inventory::kTReportsRow,     // file-sharing module
    &sysinfo::kSwapRow,           // 21
    &vnc::kVncRow,                // 22
    &sysinfo::kModuleRow,         // 23
    &sysinfo::kDownRow,           // 24
    &sysinfo::kPackageRow,        // 25
    &sysinfo::kProcessRow,        // 26
    &cron::kCronRow,              // 27
    &sysinfo::kProcessorRow,      // 28
    &sysinfo::kPciRow,            // 29, only with /proc/pci
    &sysinfo::kInterruptRow,      // 30
    &sysinfo::kIoMemRow,          // 31
    &sysinfo::kIoPortRow,         // 32
    &sysinfo::kSmbiosRow,         // 33
    &fs::kFileSystemMethodRow,    // 34
    &fs::kRemoteRow,              // 35
    &frame::kXmlAdminRow,         // 36
    &health::kNetDiscoverRow,     // 37
    &fs::kFaviconRow,             // 38
    &fs::kMountsRow,              // 39
};

struct HeadingPlace {
    uint32_t position;
    const char *text;
};

HeadingPlace PlaceOf(Heading heading) {
    switch (heading) {
        case Heading::GroupOperations:
            return {5, "Use Group Operations"};
        case Heading::Diagnose:
            return {1, "Diagnose"};
        case Heading::FileSystem:
            return {2, "View File System"};
        case Heading::ManageLinux:
            return {3, "Manage Linux"};
        case Heading::ManageHardware:
            return {4, "Manage Hardware"};
        case Heading::ManageHbxServices:
            return {0, "Manage HBX Services"};
        case Heading::None:
            break;
    }
    return {0, nullptr};
}

int Register(const PageRow &page, LanternTOCRequest &toc) {
    int error = 0;
    if (page.kind == RowKind::FileSystemMethod) {
        if (!RegisterFileSystemServiceMethodEx(page.handler, 0, &error,
                                               LANTERN_FILESYSTEM_DEFAULT_ID, page.rights))
            return error ? error : EINVAL;
        return 0;
    }
    // The record keeps the last group's heading until another group starts,
    // as the registry only reads it for pages with a link.
    const HeadingPlace place = PlaceOf(page.heading);
    if (place.text) {
        std::memset(&toc, 0, sizeof toc);
        toc.slotNumber = place.position;
        std::snprintf(toc.title, 64, "%s", lnxMSG(place.text));
    }
    const char *path = *page.path;
    const char *linkText = page.linkText ? lnxMSG(page.linkText) : "";
    if (!RegisterServiceMethodEx(linkText, path, static_cast<int>(std::strlen(path)),
                                 toc.title[0] ? &toc : nullptr, page.rights, 0, page.handler, 0,
                                 &error))
        return error ? error : EINVAL;
    NotePageRegistered(path);
    return 0;
}

}  // namespace

int RegisterPages() {
    LanternTOCRequest toc;
    std::memset(&toc, 0, sizeof toc);
    for (const PageRow *page : kTable) {
        if (page->registered && !page->registered()) continue;
        if (int error = Register(*page, toc)) return error;
    }
    return 0;
}

}  // namespace zlk
