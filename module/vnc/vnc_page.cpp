// vncMethod: each desktop with its host, port, display, geometry and a
// vnc:// link; a VNC viewer opens it (no applet runs in browsers any more).
#include <fcntl.h>
#include <unistd.h>

#include "pagekit/escaping.h"
#include "pagekit/module_paths.h"
#include "pagekit/page_pieces.h"
#include "pagekit/request_checks.h"
#include "pagekit/rights.h"
#include "vnc/vnc_pages.h"
#include "vnc/xinetd_vnc.h"

namespace zlk::vnc {
namespace {

const char *const kVncTag = "VNCConsoles";
constexpr size_t kMostFileBytes = 1 << 20;

// Read only: a missing file is not created.
bool ReadServiceFile(std::string &text) {
    std::string path;
    if (!SystemPath("/etc/xinetd.d/vnc", path)) return false;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    char buffer[8192];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0 && text.size() < kMostFileBytes)
        text.append(buffer, static_cast<size_t>(n));
    close(fd);
    return n >= 0;
}

std::string RequestHost(HWORK work) {
    char host[256] = "";
    uint32_t size = sizeof host - 1;
    if (HttpQueryInfo(work, HTTP_QUERY_HOST, host, &size) == 0 && size < sizeof host) {
        const std::string name = HostNameOf(std::string_view(host, size));
        if (!name.empty()) return name;
    }
    return ServerName();
}

int Page(HWORK work) {
    uint32_t method = 0;
    if (!HttpReturnRequestMethod(work, &method)) {
        HttpSendErrorResponse(work, 500);
        return 500;
    }
    if (method != LANTERN_METHOD_GET) {
        HttpSendErrorResponse(work, 400);
        return 400;
    }
    if (StartPage(work, T("VNC Console Screens")) != 0) {
        HttpSendErrorResponse(work, 500);
        return 500;
    }
    std::string text;
    const auto desktops = ReadServiceFile(text) ? ParseXinetdVnc(text) : std::vector<VncDesktop>();
    const std::string host = RequestHost(work);
    std::string out;
    if (desktops.empty()) {
        out = "<P>" + HtmlEscape(T("No VNC services are configured on this machine.")) + "</P>\n";
    } else {
        out = "<P>" + HtmlEscape(T("Open a desktop with a VNC viewer on your computer.")) +
              "</P>\n<TABLE CELLSPACING=0 CELLPADDING=3 BORDER=0>\n<TR CLASS=tablehead>";
        for (const char *title : {"Host", "Port", "Display", "Geometry", "Open"})
            out += "<TD>" + HtmlEscape(T(title)) + "</TD>";
        out += "</TR>\n";
        size_t row = 0;
        for (const VncDesktop &d : desktops) {
            const std::string port = std::to_string(d.port);
            const std::string display =
                d.display >= 0 ? host + ":" + std::to_string(d.display) : std::string("-");
            const std::string geometry = std::to_string(d.width) + " x " + std::to_string(d.height);
            const std::string url = "vnc://" + host + ":" + port;
            out += std::string("<TR ") + (row++ % 2 ? "bgcolor=#f5f5f5" : "bgcolor=#e8eae9") +
                   "><TD CLASS=tablecol>" + HtmlEscape(host) + "</TD><TD CLASS=tablecol>" + port +
                   "</TD><TD CLASS=tablecol>" + HtmlEscape(display) + "</TD><TD CLASS=tablecol>" +
                   geometry + "</TD><TD CLASS=tablecol><A HREF=\"" + HtmlEscape(url) + "\">" +
                   HtmlEscape(url) + "</A></TD></TR>\n";
        }
        out += "</TABLE>\n<P>" +
               HtmlEscape(T("A VNC viewer is needed: the link opens the one your computer has "
                            "registered for vnc:// addresses.")) +
               "</P>\n";
    }
    SendRaw(work, out);
    EndPage(work);
    HttpEndDataResponse(work);
    return 200;
}

}  // namespace

using namespace zlk::rights;

const PageRow kVncRow{"VNC Consoles", &kVncTag, kUserPage, Guarded<vncMethod>,
                      Heading::ManageLinux};

}  // namespace zlk::vnc

extern "C" int vncMethod(HWORK work, const char *, int, uint32_t rights) {
    if (zlk::IsNotice(rights)) return 0;
    return zlk::vnc::Page(work);
}
