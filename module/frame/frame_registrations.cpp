// The frame's rows of the registration table.
#include "frame_pages.h"
#include "pagekit/module_globals.h"

namespace zlk::frame {
namespace {

const char *const kRoot = "/";
const char *const kTop = "TOP.HTML";
const char *const kSide = "side.html";
const char *const kMain = "main.html";
const char *const kMainHelp = "MainHelp";
const char *const kHealthUpdate = "hupdate.html";

}  // namespace

using namespace zlk::rights;

const PageRow kFramesetRow{nullptr, &kRoot, kFramePage, Guarded<generateFramesFrontPage>};
const PageRow kBannerRow{nullptr, &kTop, kUserPage, Guarded<topPageMethod>};
const PageRow kOutlineRow{nullptr, &kSide, kUserPage, Guarded<sidePageMethod>};
const PageRow kHomeRow{nullptr, &kMain, kConsolePage, Guarded<mainPageMethod>};
const PageRow kMainHelpRow{nullptr, &kMainHelp, kConsolePage, Guarded<mainHelpMethod>};
const PageRow kHealthUpdateRow{nullptr, &kHealthUpdate, kPublicPage, Guarded<HUpdatePageMethod>};
const PageRow kXmlAdminRow{nullptr, &pzXMLAdminService, kAdminPage, Guarded<XMLAdminInfoMethod>};

}  // namespace zlk::frame
