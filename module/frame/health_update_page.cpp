// "hupdate.html": the hidden frame the banner reloads to learn the server's
// health state.
#include <string>

#include "frame_pages.h"
#include "pagekit/module_globals.h"
#include "pagekit/page_helpers.h"

extern "C" int HUpdatePageMethod(HWORK work, const char *, int, uint32_t rights) {
    if (zlk::IsNotice(rights)) return 0;
    zlk::SetHealthStatus(GetStatusFromNagios());
    if (int rc = zlk::StartFramePage(work)) return rc;
    const std::string start = zlk::HtmlStartTag() + "<HEAD><TITLE>" +
                              zlk::HtmlEscape(lnxMSG("Health status")) + "</TITLE>";
    HttpSendDataSprintf(work,
                        "%s<SCRIPT>\n"
                        "if (top.frames[0].SetHealthState)\n"
                        "   top.frames[0].SetHealthState(%d);\n"
                        "</SCRIPT></HEAD><BODY></BODY></HTML>\n",
                        start.c_str(), zlk::HealthStatus());
    HttpEndDataResponse(work);
    return 0;
}
