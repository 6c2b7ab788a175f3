// The head and frame of every console page: title, style sheets, chart
// libraries, the help link, and the refresh control of self-updating pages.
#include <cstring>
#include <string>

#include "module_globals.h"
#include "page_helpers.h"

extern "C" {

const char *pzNoCacheHeader = "Cache-Control: no-cache\r\n";
const char *pzSTRIPE_HEADER = "bgcolor=#cccc99";
const char *pzSTRIPE_DARK = "bgcolor=#e8eae9";
const char *pzSTRIPE_LIGHT = "bgcolor=#f5f5f5";
const char *pzFRONT_PAGE_MENU_BGCOLOR = "bgcolor=#fafad2";
const char *pzFRONT_PAGE_MENU_SELECT_COLOR = "bgcolor=#87deeb";
const char *pzFRONT_PAGE_SUB_MENU_BGCOLOR = "bgcolor=#87deeb";
const char *PORTAL_STYLE_SHEET =
    "<LINK REL=\"stylesheet\" TYPE=\"text/css\" HREF=\"/sys/login/portal.css\">\n";
const char *SIDE_STYLE_SHEET =
    "<LINK REL=\"stylesheet\" TYPE=\"text/css\" HREF=\"/sys/login/side.css\">\n";
const char *TOP_STYLE_SHEET =
    "<LINK REL=\"stylesheet\" TYPE=\"text/css\" HREF=\"/sys/login/top.css\">\n";
const char *pzHealthServiceHelp = "BWHealth/help";
const char *pzHelpTag = "HELP";

const char *ZLKGetHTMLCharSetText(void) {
    return "<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=UTF-8\">\n";
}

}  // extern "C"

namespace {

constexpr char kChartHead[] =
    "<LINK REL=\"stylesheet\" HREF=\"/sys/login/chartist.min.css\">\n"
    "<LINK REL=\"stylesheet\" HREF=\"/sys/login/chartist-plugin-tooltip.css\">\n"
    "<SCRIPT SRC=\"/sys/login/chartist.min.js\"></SCRIPT>\n"
    "<SCRIPT SRC=\"/sys/login/chartist-plugin-tooltip.min.js\"></SCRIPT>\n"
    "<SCRIPT SRC=\"/sys/login/jquery-3.3.1.min.js\"></SCRIPT>\n"
    "<STYLE>\n"
    ".ct-series-a .ct-bar { stroke: #26A9E0; stroke-width: 18px; }\n"
    ".chartist-tooltip { background: #2D3D45; color: #fff; font-family: inherit; }\n"
    ".chartist-tooltip:before { border-top-color: #2D3D45; }\n"
    "</STYLE>\n";

int Send(HWORK work, const std::string &text) {
    return HttpSendDataResponse(work, text.data(), static_cast<int>(text.size()));
}

std::string HelpScript() {
    std::string script =
        "<SCRIPT>\n"
        "function PortalHelpPage(helpURL, pageTitle) {\n"
        "  if (!helpURL) { alert('";
    script += zlk::ScriptEscape(lnxMSG("Context sensitive help for this page is not available."));
    script +=
        "'); return; }\n"
        "  window.open(helpURL, 'HELP' + pageTitle.replace(/[^A-Za-z0-9_]/g, '_'),\n"
        "              'width=400,height=500,resizable=yes,scrollbars=yes');\n"
        "}\n"
        "</SCRIPT>\n";
    return script;
}

}  // namespace

extern "C" {

int BuildAndSendHeader(HWORK work, const char *title, const char *heading, uint8_t refresh,
                       int refreshSeconds, uint8_t bodyOptions, ZLKExtraHeadWriter extraHead,
                       const char *bodyAttributes, const char *helpURL) {
    if (!title) title = lnxMSG("Brellow Portal Server");
    if (!heading) heading = lnxMSG("New Portal page");
    std::string head = "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\">\n" +
                       zlk::HtmlStartTag() + "<HEAD>\n";
    if (refresh)
        head +=
            "<META HTTP-EQUIV=\"Refresh\" CONTENT=\"" + std::to_string(refreshSeconds) + "\">\n";
    head += ZLKGetHTMLCharSetText();
    head += "<META NAME=\"viewport\" CONTENT=\"width=device-width, initial-scale=1\">\n";
    head += "<TITLE>" + zlk::HtmlEscape(zlk::ServerName()) + " - " + zlk::HtmlEscape(title) +
            "</TITLE>\n";
    head += PORTAL_STYLE_SHEET;
    if (int rc = Send(work, head)) return rc;
    if (extraHead) extraHead(work);

    std::string rest = kChartHead;
    rest += HelpScript();
    rest += "</HEAD>\n";
    const std::string attributes = bodyAttributes ? std::string(" ") + bodyAttributes : "";
    rest += (bodyOptions & 2) ? "<BODY" + attributes + ">\n"
                              : "<BODY" + attributes + " BGCOLOR=WHITE>\n";
    rest += "<A HREF=\"#content\" CLASS=skiplink>" + zlk::HtmlEscape(lnxMSG("Skip to content")) +
            "</A>\n";
    if (helpURL) {
        rest += "<DIV CLASS=head3b><A HREF=\"javascript:PortalHelpPage('" +
                zlk::ScriptEscape(helpURL) +
                "', 'HELP')\"><IMG SRC=\"/sys/login/help.png\" ALT=\"" +
                zlk::HtmlEscape(lnxMSG("Help Information for this page")) + "\" TITLE=\"" +
                zlk::HtmlEscape(lnxMSG("Help Information for this page")) +
                "\" CLASS=helpicon BORDER=0></A>&nbsp;" + zlk::HtmlEscape(heading) + "</DIV>\n";
    } else {
        rest += "<DIV CLASS=head3b>&nbsp;" + zlk::HtmlEscape(heading) + "</div>\n";
    }
    // The skip link's target: where the page's own content starts.
    rest += "<SPAN ID=content TABINDEX=-1></SPAN><DIV CLASS=NORMAL>\n";
    return Send(work, rest);
}

int BuildAndSendFooter(HWORK work) {
    return HttpSendDataSprintf(work, "</DIV></BODY></HTML>");
}

int BuildAndSendHelpHeader(HWORK work, const char *title, uint8_t /*options*/) {
    if (!title) title = lnxMSG("Brellow Portal Server Help");
    std::string head = "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\">\n" +
                       zlk::HtmlStartTag() + "<HEAD>\n";
    head += ZLKGetHTMLCharSetText();
    head +=
        "<TITLE>" + zlk::HtmlEscape(lnxMSG("Help")) + " - " + zlk::HtmlEscape(title) + "</TITLE>\n";
    head += PORTAL_STYLE_SHEET;
    head +=
        "</HEAD>\n<BODY BGCOLOR=WHITE CLASS=helppage>\n<H2>" + zlk::HtmlEscape(title) + "</H2>\n";
    return Send(work, head);
}

int BuildAndSendUpdateHeader(HWORK work, const char *query, int queryLength, const char *title,
                             const char *heading, uint8_t refreshOn, int refreshSeconds,
                             uint8_t bodyOptions, ZLKExtraHeadWriter extraHead,
                             const char *bodyAttributes, const char *servicePath,
                             const char *helpURL) {
    if (queryLength > 256) {
        HttpSendErrorResponse(work, 400);
        return 400;
    }
    char copy[257] = {};
    if (query && queryLength > 0) std::memcpy(copy, query, static_cast<size_t>(queryLength));
    bool on = refreshOn != 0;
    int seconds = refreshSeconds;
    if (std::strncmp(copy, "?noupdate", 9) == 0) {
        on = false;
    } else if (std::strncmp(copy, "?update=", 8) == 0) {
        on = true;
        seconds = AsciiToInt(copy + 8);
    }
    if (on && seconds <= 0) seconds = refreshSeconds > 0 ? refreshSeconds : 10;

    if (int rc = BuildAndSendHeader(work, title, heading, on, seconds, bodyOptions, extraHead,
                                    bodyAttributes, helpURL))
        return rc;
    const std::string action = "/" + zlk::UrlPath(servicePath ? servicePath : "");
    std::string form =
        "<FORM METHOD=GET ACTION=\"" + zlk::HtmlEscape(action) + "\" CLASS=refresh>\n";
    if (!on) {
        form += "<INPUT TYPE=SUBMIT VALUE=\"" + zlk::HtmlEscape(lnxMSG("Begin Refresh")) + "\">\n";
        form += "<LABEL FOR=update>" + zlk::HtmlEscape(lnxMSG("Page Refresh Rate")) + "</LABEL>\n";
        form +=
            "<SELECT NAME=update ID=update>\n"
            "<OPTION VALUE=2>2 seconds<OPTION VALUE=5>5 seconds<OPTION VALUE=10>10 seconds\n"
            "<OPTION VALUE=30>30 seconds<OPTION VALUE=60>60 seconds<OPTION VALUE=300>5 minutes\n"
            "</SELECT>\n<SCRIPT>\n(function () {\n"
            "  var select = document.getElementById('update');\n"
            "  var seconds = '" +
            zlk::ScriptEscape(lnxMSG("seconds")) + "', minutes = '" +
            zlk::ScriptEscape(lnxMSG("minutes")) +
            "';\n"
            "  var values = [2, 5, 10, 30, 60, 300];\n"
            "  for (var i = 0; i < values.length; i++)\n"
            "    select.options[i].text = values[i] == 300 ? '5 ' + minutes : values[i] + ' ' + "
            "seconds;\n"
            "  select.selectedIndex = 2;\n"
            "})();\n</SCRIPT>\n";
    } else {
        form += "<INPUT TYPE=SUBMIT NAME=noupdate VALUE=\"" +
                zlk::HtmlEscape(lnxMSG("Stop Refresh")) + "\">\n";
    }
    form += "</FORM>\n";
    if (int rc = Send(work, form)) return rc;
    return 0;
}

}  // extern "C"
