// The help pages of network discovery.
#include <initializer_list>
#include <string>

#include "discover_internal.h"
#include "pagekit/escaping.h"
#include "pagekit/page_helpers.h"
#include "pagekit/page_pieces.h"

namespace zlk::health {
namespace {

int HelpPage(const PageCall &call, const char *title, std::initializer_list<const char *> texts) {
    if (HttpSendSuccessfulResponse(call.work, HttpReturnString(5)) != 0 ||
        BuildAndSendHelpHeader(call.work, T(title), 0) != 0)
        return 500;
    std::string out;
    for (const char *text : texts) out += "<P>" + HtmlEscape(T(text)) + "</P>\n";
    SendRaw(call.work, out);
    EndPage(call.work);
    HttpEndDataResponse(call.work);
    return 200;
}

}  // namespace

int MainDiscoverHelpPage(const PageCall &call) {
    return HelpPage(
        call, "Network Discovery",
        {"Network discovery looks for hosts and services on the local network with nmap and "
         "offers to add what it finds to a server group as a monitored item.",
         "Enter a host name or an IPv4 address and, for a subnet scan, the subnet mask, then "
         "choose a discovery method. The results are shown as nmap finds them."});
}

int HostScanHelpPage(const PageCall &call) {
    return HelpPage(
        call, "Subnet Scan",
        {"A subnet scan lists the hosts of the network of the scan address that answer a ping "
         "(ICMP echo) or a probe. The subnet mask chooses the network's size: 255.255.255.0 "
         "scans 256 addresses, 255.255.255.128 scans 128; without a mask 256 addresses are "
         "scanned. Masks must be contiguous and no wider than 255.255.0.0.",
         "Click a host to scan its ports and operating system."});
}

int ServiceScanHelpPage(const PageCall &call) {
    return HelpPage(
        call, "Service Scan",
        {"A service scan looks for one open TCP port on the 256 addresses of the scan address's "
         "class C network: port 80 for web servers, 389 for LDAP servers, 8009 for Zelkova "
         "consoles, or the port you type (1 to 65535).",
         "Every host with the port open is listed with a button that adds a monitor item for "
         "it to a server group."});
}

int HostPortScanHelpPage(const PageCall &call) {
    return HelpPage(
        call, "Host Port Scan",
        {"A host port scan lists the open ports of one host and, when nmap can tell, its "
         "operating system.",
         "Web, LDAP and Zelkova ports get a button that adds a monitor item for the service; "
         "the host itself can always be added as a ping item."});
}

}  // namespace zlk::health
