// The console's frame: the frameset, its banner, navigation outline, home
// page, main help page and the hidden frame that carries the health state.
#pragma once

#include <string>

#include "lantern/lantern.h"
#include "pagekit/page_registration.h"
#include "pagekit/rights.h"

extern "C" {

int generateFramesFrontPage(HWORK work, const char *query, int queryLength, uint32_t rights);
int topPageMethod(HWORK work, const char *query, int queryLength, uint32_t rights);
int sidePageMethod(HWORK work, const char *query, int queryLength, uint32_t rights);
int mainPageMethod(HWORK work, const char *query, int queryLength, uint32_t rights);
int mainHelpMethod(HWORK work, const char *query, int queryLength, uint32_t rights);
int HUpdatePageMethod(HWORK work, const char *query, int queryLength, uint32_t rights);
/* "XMLAdmin": /XMLAdmin/Tarvek/ZLK/ZLKGenInformation.xml, the server's general
 * information polled by other servers' consoles. Administrators only (else 401). */
int XMLAdminInfoMethod(HWORK work, const char *query, int queryLength, uint32_t rights);

/* The server's health as the health service sums it up: 1 good, 2 suspect,
 * 3 bad. */
int GetStatusFromNagios(void);

}  // extern "C"

namespace zlk::frame {

// The frame's rows of the registration table.
extern const PageRow kFramesetRow, kBannerRow, kOutlineRow, kHomeRow, kMainHelpRow,
    kHealthUpdateRow, kXmlAdminRow;

}  // namespace zlk::frame

namespace zlk {

// Starts a 200 text/html answer with "Cache-Control: no-cache". On failure
// answers 500 and returns 500; otherwise 0.
int StartFramePage(HWORK work);

// "Skip to content" for the banner and the outline: moves the focus into the
// working area's page, to its content when the page marks it.
std::string FrameSkipLink();

}  // namespace zlk
