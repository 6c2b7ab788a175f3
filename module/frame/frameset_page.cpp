// "/": the frameset every console page lives in.
#include <string>

#include "frame_pages.h"
#include "pagekit/module_globals.h"
#include "pagekit/page_helpers.h"

namespace zlk {

int StartFramePage(HWORK work) {
    if (HttpSendSuccessfulResponseNoCache(work, HttpReturnString(5)) != 0) {
        HttpSendErrorResponse(work, 500);
        return 500;
    }
    return 0;
}

std::string FrameSkipLink() {
    return "<A HREF=\"#\" CLASS=skiplink onclick=\"var main = top.frames['MAINFRAME']; "
           "if (main) { main.focus(); var content = main.document.getElementById('content'); "
           "if (content) content.focus(); } return false;\">" +
           HtmlEscape(lnxMSG("Skip to content")) + "</A>\n";
}

}  // namespace zlk

extern "C" int generateFramesFrontPage(HWORK work, const char *, int, uint32_t rights) {
    if (zlk::IsNotice(rights)) return 0;
    if (int rc = zlk::StartFramePage(work)) return rc;
    std::string page = "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Frameset//EN\">\n" +
                       zlk::HtmlStartTag() + "<HEAD>\n";
    page += "<TITLE>" + zlk::HtmlEscape(zlk::ServerName()) + "</TITLE>\n";
    page += ZLKGetHTMLCharSetText();
    page += PORTAL_STYLE_SHEET;
    page += "<LINK REL=\"icon\" HREF=\"/sys/login/status_normal.png\">\n";
    // Each frame's name for screen readers.
    auto title = [](const char *text) {
        return " TITLE=\"" + zlk::HtmlEscape(lnxMSG(text)) + "\"";
    };
    page +=
        "<SCRIPT>\nfunction setTop() {\n  if (top != self) {top.location = "
        "location;}\n}\n</SCRIPT>\n"
        "</HEAD>\n"
        "<FRAMESET onLoad=\"setTop()\" BORDER=0 FRAMEBORDER=0 ROWS=\"92, *\">\n"
        "<FRAME NAME=\"TOPFRAME\" SRC=\"/top.html\"" +
        title("Banner") +
        " SCROLLING=NO NORESIZE MARGINWIDTH=0 MARGINHEIGHT=0>\n"
        "<FRAMESET COLS=\"220,*,0\" BORDER=0 FRAMEBORDER=0>\n"
        "<FRAME NAME=\"SIDEFRAME\" SRC=\"/side.html\"" +
        title("Navigation") + " MARGINWIDTH=0 MARGINHEIGHT=0>\n";
    page += (rights & zlk::rights::kAdministrator)
                ? "<FRAME NAME=\"MAINFRAME\" SRC=\"/main.html\"" + title("Content") + ">\n"
                : "<FRAME NAME=\"MAINFRAME\" SRC=\"/fSrOoT\"" + title("Content") + ">\n";
    page += "<FRAME NAME=\"HUPDATEFRAME\" SRC=\"/hupdate.html\"" + title("Health status") +
            " SCROLLING=NO NORESIZE>\n"
            "</FRAMESET>\n<NOFRAMES><BODY>";
    page += zlk::HtmlEscape(
        lnxMSG("Viewing this page requires a browser capable of displaying frames."));
    page += "</BODY></NOFRAMES>\n</FRAMESET></HTML>\n";
    HttpSendDataResponse(work, page.data(), static_cast<int>(page.size()));
    HttpEndDataResponse(work);
    return 0;
}
