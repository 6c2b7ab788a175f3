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
#include "pagekit/module_globals.h"
#include "pagekit/page_helpers.h"
#include "pagekit/page_registration.h"
#include "sysinfo/sysinfo_pages.h"
#include "vnc/vnc_pages.h"

namespace zlk {
namespace {

// In table order: the frame, the file system and
// partitions, Manage Linux, Manage Hardware, then the pages without links.
const PageRow *const kTable[] = {
    &frame::kFramesetRow,  &frame::kBannerRow,
    &frame::kOutlineRow,   &frame::kHomeRow,
    &frame::kMainHelpRow,  &frame::kHealthUpdateRow,
    &fs::kRootRow,         &sysinfo::kPartitionRow,
    &sysinfo::kSwapRow,    &vnc::kVncRow,
    &sysinfo::kModuleRow,  &sysinfo::kDownRow,
    &sysinfo::kPackageRow, &sysinfo::kProcessRow,
    &cron::kCronRow,       &sysinfo::kProcessorRow,
    &sysinfo::kPciRow,     &sysinfo::kInterruptRow,
    &sysinfo::kIoMemRow,   &sysinfo::kIoPortRow,
    &sysinfo::kSmbiosRow,  &fs::kFileSystemMethodRow,
    &fs::kRemoteRow,       &frame::kXmlAdminRow,
    &fs::kFaviconRow,      &fs::kMountsRow,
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
