// "TOP.HTML": the banner with the user, the server, the main buttons, a line
// about the system and the health icon.
#include <pwd.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "frame_pages.h"
#include "pagekit/module_globals.h"
#include "pagekit/page_helpers.h"

namespace {

using zlk::HtmlEscape;

std::string UserName(uid_t uid) {
    struct passwd entry;
    struct passwd *found = nullptr;
    char buffer[4096];
    if (getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found) return found->pw_name;
    const char *logname = std::getenv("LOGNAME");
    return logname ? logname : "";
}

std::string UserLine(HWORK work) {
    char login[256] = {};
    uint32_t loginSize = sizeof login - 1;
    if (serviceGetUserLoginInfo(work, login, &loginSize, nullptr, nullptr, nullptr) != 0)
        loginSize = 0;
    login[loginSize] = '\0';
    uint32_t uid = 0;
    HttpGetLoginIdentity(work, &uid, nullptr);
    const std::string user = UserName(uid);
    if (loginSize && user != login)
        return HtmlEscape(lnxMSG("Identity")) + ":&nbsp;(" + HtmlEscape(login) + "),&nbsp;" +
               HtmlEscape(lnxMSG("Welcome")) + ",&nbsp;" + HtmlEscape(user);
    return HtmlEscape(lnxMSG("Welcome")) + ",&nbsp;" + HtmlEscape(user);
}

// The distribution's name, from the release file every current distribution has.
std::string ReleaseText() {
    std::ifstream in("/etc/os-release");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("PRETTY_NAME=", 0) != 0) continue;
        std::string value = line.substr(12);
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        return value.substr(0, 2047);
    }
    return {};
}

std::string ServerInformation(HWORK work) {
    std::string line;
    struct utsname names;
    if (uname(&names) == 0) {
        line += HtmlEscape(names.sysname) + "&nbsp;&nbsp;" + HtmlEscape(names.nodename) +
                "&nbsp;&nbsp;" + HtmlEscape(names.release) + ",&nbsp;&nbsp;";
    }
    line += HtmlEscape(ReleaseText());
    struct sysinfo info;
    if (sysinfo(&info) == 0) {
        const long up = info.uptime;
        char text[128];
        std::snprintf(text, sizeof text, " - %s: %0ld:%02ld:%02ld:%02ld",
                      HtmlEscape(lnxMSG("Up Time")).c_str(), up / 86400, up / 3600 % 24,
                      up / 60 % 60, up % 60);
        line += text;
    }
    char agent[512] = {};
    uint32_t size = sizeof agent - 1;
    const bool haveAgent = HttpQueryInfo(work, HTTP_QUERY_USER_AGENT, agent, &size) == 0;
    const char *msie = haveAgent ? std::strstr(agent, "MSIE") : nullptr;
    if (!msie || std::strncmp(msie, "MSIE 10", 7) == 0) line += "&nbsp;&nbsp;&nbsp;&nbsp;";
    return line;
}

std::string ShortServerName() {
    const std::string name = zlk::ServerName();
    return name.size() > 19 ? name.substr(0, 20) + "..." : name;
}

std::string Button(const std::string &href, const char *image, const char *label, const char *hint,
                   const char *hintId) {
    const std::string id = hintId;
    return "<A CLASS=button HREF=\"" + href + "\" TARGET=\"MAINFRAME\" onMouseOver=\"show_hint('" +
           id + "')\" onMouseOut=\"hide_hint('" + id + "')\" onFocus=\"show_hint('" + id +
           "')\" onBlur=\"hide_hint('" + id + "')\"><IMG SRC=\"/sys/login/" + image +
           "\" ALT=\"\"><SPAN CLASS=label>" + HtmlEscape(lnxMSG(label)) +
           "</SPAN><SPAN CLASS=hint ID=" + id + ">" + HtmlEscape(lnxMSG(hint)) + "</SPAN></A>\n";
}

std::string Script() {
    std::string s =
        "<SCRIPT>\n"
        "var HealthImages = new Array(5);\n"
        // The last is for state 10: Nagios knows only unknown services.
        "var HealthFiles = ['/sys/login/ZLKslost.png', '/sys/login/ZLKsgood.png',\n"
        "                   '/sys/login/ZLKssusp.png', '/sys/login/ZLKsbad.png',\n"
        "                   '/sys/login/ZLKsunkn.png'];\n"
        "for (var i = 0; i < 5; i++) {\n"
        "  HealthImages[i] = new Image(20, 20);\n"
        "  HealthImages[i].src = HealthFiles[i];\n"
        "}\n"
        "var receivedHealthUpdate = true;\n"
        // The hidden frame may report before this page's body exists.
        "function ShowHealthImage(index) {\n"
        "  var icon = document.getElementById('HEALTH_ICON');\n"
        "  if (icon) icon.src = HealthImages[index].src;\n"
        "}\n"
        "function StartHealthUpdate() {\n"
        "  ShowHealthImage(1);\n"
        "  setTimeout(GetHealthUpdate, 5000);\n"
        "}\n"
        "function SetHealthState(healthState) {\n"
        "  if (healthState == 10)\n"
        "    ShowHealthImage(4);\n"
        "  else if (healthState >= 0 && healthState < 4)\n"
        "    ShowHealthImage(healthState);\n"
        "  receivedHealthUpdate = true;\n"
        "}\n"
        "function GetHealthUpdate() {\n"
        "  if (!receivedHealthUpdate)\n"
        "    ShowHealthImage(0);\n"
        "  receivedHealthUpdate = false;\n"
        "  top.frames[3].location.reload();\n"
        "  setTimeout(GetHealthUpdate, 5000);\n"
        "}\n"
        "function StopHealthApplet(loginURL) { top.location = loginURL; }\n"
        "function closeWindow() { top.close(); }\n"
        "function WebAppWindow(appURL) {\n"
        "  window.open(appURL, 'ZLK_Web_App_Window',\n"
        "              'width=600,height=500,resizable=yes,scrollbars=yes,toolbar');\n"
        "}\n"
        "function show_hint(id) { var h = document.getElementById(id); if (h) h.style.visibility = "
        "'visible'; }\n"
        "function hide_hint(id) { var h = document.getElementById(id); if (h) h.style.visibility = "
        "'hidden'; }\n"
        "</SCRIPT>\n";
    return s;
}

}  // namespace

extern "C" int topPageMethod(HWORK work, const char *, int, uint32_t rights) {
    if (zlk::IsNotice(rights)) return 0;
    if (int rc = zlk::StartFramePage(work)) return rc;
    const bool admin = rights & zlk::rights::kAdministrator;
    std::string page = "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\">\n" +
                       zlk::HtmlStartTag() + "<HEAD>\n";
    page += ZLKGetHTMLCharSetText();
    page += "<TITLE>" + HtmlEscape(zlk::ServerName()) + "</TITLE>\n";
    page += TOP_STYLE_SHEET;
    page += Script();
    page += "</HEAD>\n<BODY onLoad=\"StartHealthUpdate()\">\n" + zlk::FrameSkipLink();
    page += "<DIV ID=header><DIV ID=PortalTitle>Zelkova</DIV>\n";
    page += "<DIV ID=user>" + UserLine(work) +
            "<IMG SRC=\"/sys/login/separator.png\" ALT=\"\" CLASS=separator>"
            "<A HREF=\"javascript:top.location='/_logout_server_'\" ID=logout>" +
            HtmlEscape(lnxMSG("Logout")) + "</A></DIV>\n</DIV>\n";

    page += "<DIV ID=subheader><DIV ID=server><DIV ID=servername TITLE=\"" +
            HtmlEscape(zlk::ServerName()) + "\">" + HtmlEscape(ShortServerName()) +
            "</DIV>\n<DIV ID=serverinfo>" + ServerInformation(work) + "</DIV></DIV>\n";
    page += "<DIV ID=buttons>\n";
    page += Button("/main.html", "vol.png", "File System", "Browse and manage the file systems",
                   "hint_fs");
    const std::string health = std::string("/") + pzHealthService + "/nagios";
    const bool healthPages = admin && zlk::IsPageRegistered("bwhealth/nagios");
    if (healthPages)
        page += Button(health, "health_monitor.png", "Health Monitor", "Watch the server's health",
                       "hint_health");
    if (admin && zlk::IsPageRegistered(pzPortalConfiguration))
        page += Button(std::string("/") + pzPortalConfiguration, "configure.png", "Configure",
                       "Configure the console", "hint_config");
    page += "</DIV>\n";

    const int state = zlk::HealthStatus();
    const char *icon = state == 1    ? "ZLKsgood.png"
                       : state == 2  ? "ZLKssusp.png"
                       : state == 10 ? "ZLKsunkn.png"
                                     : "ZLKsbad.png";
    const std::string alt = HtmlEscape(lnxMSG("View the Server Health Information"));
    std::string image = "<IMG NAME=\"HEALTH_ICON\" ID=\"HEALTH_ICON\" SRC=\"/sys/login/" +
                        std::string(icon) + "\" WIDTH=20 HEIGHT=20 ALT=\"" + alt + "\" TITLE=\"" +
                        alt + "\">";
    if (healthPages)
        image = "<A ID=health HREF=\"" + health + "\" TARGET=\"MAINFRAME\">" + image + "</A>";
    page += image + "\n</DIV>\n</BODY></HTML>\n";
    HttpSendDataResponse(work, page.data(), static_cast<int>(page.size()));
    HttpEndDataResponse(work);
    return 0;
}
