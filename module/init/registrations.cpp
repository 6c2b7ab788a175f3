// One table holds every page of the console with its link text, path, rights
// and navigation heading; the order of the table is the order of registration
// and so of the navigation outline.
#include "registrations.h"

#include <cstdio>
#include <cstring>

#include "frame/frame_pages.h"
#include "frame/module_globals.h"
#include "frame/page_helpers.h"
#include "frame/xml.h"
#include "fs/fs_pages.h"

namespace zlk {

namespace {

// Navigation headings and their places in the daemon's table of contents.
enum class Heading { None, GroupOperations, Diagnose, FileSystem, ManageLinux, ManageHardware };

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

enum class Kind { Page, FileSystemMethod };

struct Registration {
    const char *linkText;     // null: no navigation link
    const char *const *path;  // the service path (a pz global or a literal)
    uint32_t rights;
    LanternServiceHandler handler;
    Heading heading;
    Kind kind = Kind::Page;
};

// Handlers are C functions called by the daemon: nothing may escape them.
template <LanternServiceHandler Handler>
int Guarded(HWORK work, const char *query, int queryLength, uint32_t rights) noexcept {
    try {
        return Handler(work, query, queryLength, rights);
    } catch (...) {
        if (work) HttpSendErrorResponse(work, 500);
        return 500;
    }
}

const char *const kRoot = "/";
const char *const kTop = "TOP.HTML";
const char *const kSide = "side.html";
const char *const kMain = "main.html";
const char *const kMainHelp = "MainHelp";
const char *const kHealthUpdate = "hupdate.html";
const char *const kFileSystemRoot = "fSrOoT";

const Registration kPages[] = {
    {nullptr, &kRoot, 0x40004, Guarded<generateFramesFrontPage>, Heading::None},
    {nullptr, &kTop, 0x10040004, Guarded<topPageMethod>, Heading::None},
    {nullptr, &kSide, 0x10040004, Guarded<sidePageMethod>, Heading::None},
    {nullptr, &kMain, 0x10040000, Guarded<mainPageMethod>, Heading::None},
    {nullptr, &kMainHelp, 0x10040000, Guarded<mainHelpMethod>, Heading::None},
    {nullptr, &kHealthUpdate, 0x40000, Guarded<HUpdatePageMethod>, Heading::None},
    {"View File System Listing", &kFileSystemRoot, 0x10040004, Guarded<fsInterfaceMethod>,
     Heading::FileSystem},
    {nullptr, nullptr, 0x200, Guarded<fsInterfaceMethod>, Heading::None, Kind::FileSystemMethod},
    {nullptr, &pzFSRemoteService, 0x10040005, Guarded<fsRemoteInterfaceMethod>, Heading::None},
    {nullptr, &pzXMLAdminService, 0x10040005, Guarded<XMLAdminInfoMethod>, Heading::None},
    {nullptr, &pzFaviconDotICO, 0, Guarded<faviconMethod>, Heading::None},
    {nullptr, &pzFSMountsService, 0x10040005, Guarded<mountInterfaceMethod>, Heading::None},
};

int Register(const Registration &page, LanternTOCRequest &toc) {
    int error = 0;
    if (page.kind == Kind::FileSystemMethod) {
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
    for (const auto &page : kPages) {
        if (int error = Register(page, toc)) return error;
    }
    return 0;
}

}  // namespace zlk
