// The three nmap scans of network discovery. nmap runs by argument vector
// with "--" before its target, as the daemon (raw sockets need it), and
// writes its XML report to a pipe; each host is shown as soon as nmap has
// finished it, so a long scan fills the page as it goes.
#include <functional>
#include <string>
#include <vector>

#include "discover_internal.h"
#include "discover_rules.h"
#include "pagekit/command_runner.h"
#include "pagekit/escaping.h"
#include "pagekit/form_fields.h"
#include "pagekit/page_helpers.h"
#include "pagekit/page_pieces.h"
#include "pagekit/request_checks.h"

namespace zlk::health {
namespace {

constexpr char kHostIcon[] = "/sys/login/ARCnet16m.png";
constexpr char kViewIcon[] = "/sys/login/reports.png";
constexpr char kAddIcon[] = "/sys/login/Upload.png";
// The console's TLS port; its plain port, which the health engine polls for
// the traffic light (sending credentials to the port above it), is one below.
constexpr int kConsoleTlsPort = 8009;

std::string Html(std::string_view text) {
    return HtmlEscape(text);
}

std::string Trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return std::string(text);
}

// A 400 page saying why nothing was scanned.
int RefuseScan(HWORK work, const char *why, std::string_view value) {
    const std::string body = "<HTML><BODY><H2>" + Html(T("Network Discovery")) + "</H2><P>" +
                             Html(T(why)) + " <B>" + Html(value) + "</B></P></BODY></HTML>\n";
    HttpSendErrorPackageResponse(work, 400, body.c_str(), static_cast<int>(body.size()));
    return 400;
}

// The posted form of a scan; 0, or the status already sent.
int ReadScanForm(const PageCall &call, FormFields &form) {
    if (!call.post) return DiscoverFormPage(call);
    if (IsCrossSite(call.work)) {
        static const char kBody[] = "<HTML><BODY><H2>Refused</H2></BODY></HTML>\n";
        HttpSendErrorPackageResponse(call.work, 403, kBody, sizeof kBody - 1);
        return 403;
    }
    std::string_view body;
    if (!FirstBodyBuffer(call.work, body)) body = {};
    if (!form.Parse(body)) return RefuseScan(call.work, "The form could not be read.", "");
    return 0;
}

std::string PortScanURL(const std::string &address) {
    return DiscoverURL("PORT_SCAN") + "/" + UrlPath(address);
}

// "<icon> name (address)" linked to the host's port scan.
std::string HostLink(const NmapHost &host) {
    std::string text = Html(host.Label());
    if (!host.name.empty()) text += " (" + Html(host.address) + ")";
    return "<IMG SRC=\"" + std::string(kHostIcon) + "\" ALT=\"\"> <A HREF=\"" +
           Html(PortScanURL(host.address)) + "\">" + text + "</A>";
}

std::string NewItemCall(const NmapHost &host, const char *type, const std::string &port) {
    return "NewItemWindow('" + ScriptInAttribute(host.Label()) + "', '" +
           ScriptInAttribute(host.address) + "', '" + ScriptInAttribute(type) + "', '" +
           ScriptInAttribute(port) + "'); return false;";
}

// A text button adding an item.
std::string AddButton(const NmapHost &host, const char *label, const char *type,
                      const std::string &port) {
    return "<INPUT TYPE=button VALUE=\"" + Html(T(label)) + "\" onclick=\"" +
           NewItemCall(host, type, port) + "\">";
}

// The add icon with its text as a tip.
std::string AddIcon(const NmapHost &host, const char *tip, const char *type,
                    const std::string &port) {
    return "<A HREF=\"#\" onclick=\"" + NewItemCall(host, type, port) + "\"><IMG SRC=\"" +
           std::string(kAddIcon) + "\" ALT=\"" + Html(T(tip)) + "\" TITLE=\"" + Html(T(tip)) +
           "\" BORDER=0></A> " + Html(T(tip));
}

// An icon opening url in the window name.
std::string ViewIcon(const char *tip, const std::string &url, const char *window) {
    return "<A HREF=\"#\" onclick=\"window.open('" + ScriptInAttribute(url) + "', '" + window +
           "'); return false;\"><IMG SRC=\"" + std::string(kViewIcon) + "\" ALT=\"" + Html(T(tip)) +
           "\" TITLE=\"" + Html(T(tip)) + "\" BORDER=0></A>";
}

int StartScanPage(HWORK work, const char *help) {
    const std::string helpURL = DiscoverURL(help);
    return StartPage(work, T("Network Discovery"), helpURL.c_str(), AddNewItemWindowScript, true);
}

bool Send(HWORK work, const std::string &text) {
    SendRaw(work, text);
    return HttpSendDataFlush(work) == 0;
}

// Runs nmap with args (its report on standard output) and hands each host to
// onHost, which returns false to stop the scan (the browser went away).
RunResult RunNmap(std::vector<std::string> args,
                  const std::function<bool(const NmapHost &)> &onHost) {
    std::vector<std::string> argv = {"nmap", "-oX", "-"};
    argv.insert(argv.end(), args.begin(), args.end());
    RunOptions options;
    options.who = RunAs::Daemon;
    options.errors = RunOptions::Errors::Separate;
    NmapXmlReader reader;
    std::vector<NmapHost> done;
    return Run(argv, options, [&](std::string_view line) {
        done.clear();
        reader.Feed(line, done);
        for (const NmapHost &host : done)
            if (!onHost(host)) return false;
        return true;
    });
}

int EndScanPage(HWORK work, const RunResult &result, size_t found) {
    std::string out;
    if (!result.Succeeded()) {
        out += "<P><B>" + Html(T("nmap did not complete:")) + "</B> " + Html(result.Describe()) +
               "</P>\n";
        if (!result.errors.empty())
            out += "<PRE>" + Html(result.errors.substr(0, 4096)) + "</PRE>\n";
    } else if (found == 0) {
        out += "<P>" + Html(T("Nothing was found.")) + "</P>\n";
    }
    SendRaw(work, out);
    EndPage(work);
    HttpEndDataResponse(work);
    return 200;
}

}  // namespace

int SubnetScanAction(const PageCall &call) {
    FormFields form;
    if (int status = ReadScanForm(call, form)) return status;
    const std::string address = Trimmed(form.Value("SUBNET_IP"));
    const std::string mask = Trimmed(form.Value("SUBNET_MASK"));
    if (!ValidScanAddress(address))
        return RefuseScan(call.work, "This is not a host name or IPv4 address:", address);
    const int prefix = MaskPrefixLength(mask);
    if (prefix < 0)
        return RefuseScan(
            call.work, "The subnet mask must be contiguous and no wider than 255.255.0.0:", mask);
    const std::string target = address + "/" + std::to_string(prefix);
    if (StartScanPage(call.work, "HostScanHelp") != 0) return 500;
    if (!Send(call.work, "<P>" + Html(T("Scanning for hosts...")) + " " + Html(address) + " " +
                             Html(mask) + " (" + Html(target) + ")</P>\n<TABLE CELLPADDING=2>\n"))
        return 200;
    size_t found = 0;
    const RunResult result = RunNmap({"-sn", "--", target}, [&](const NmapHost &host) {
        if (!host.up) return true;
        ++found;
        return Send(call.work, "<TR><TD>" + HostLink(host) + "</TD></TR>\n");
    });
    SendRaw(call.work, "</TABLE>\n");
    return EndScanPage(call.work, result, found);
}

int ServiceScanAction(const PageCall &call) {
    FormFields form;
    if (int status = ReadScanForm(call, form)) return status;
    const std::string address = Trimmed(form.Value("SUBNET_IP"));
    const std::string portText = Trimmed(form.Value("PORT"));
    if (!ValidScanAddress(address))
        return RefuseScan(call.work, "This is not a host name or IPv4 address:", address);
    if (!ValidScanPort(portText))
        return RefuseScan(call.work, "The port must be a number from 1 to 65535:", portText);
    const int port = std::stoi(portText);
    if (StartScanPage(call.work, "ServiceScanHelp") != 0) return 500;
    if (!Send(call.work, "<P>" + Html(T("Scanning for services, please wait...")) + " " +
                             Html(address) + "/24 " + Html(T("port")) + " " + Html(portText) +
                             "</P>\n<TABLE CELLPADDING=2>\n"))
        return 200;
    size_t found = 0;
    const RunResult result =
        RunNmap({"-sS", "-p" + portText, "--", address + "/24"}, [&](const NmapHost &host) {
            if (!host.PortOpen(port)) return true;
            ++found;
            std::string row = "<TR><TD>" + HostLink(host) + "</TD><TD>";
            // Addresses from the report go into the address bar only when
            // they have the shape of one.
            const bool plainAddress = ValidScanAddress(host.address);
            if (port == 80) {
                if (plainAddress)
                    row +=
                        ViewIcon("View Web Page", "http://" + host.address + "/", "View_Web_Page") +
                        " ";
                row += AddButton(host, "Add Web Page Monitor Item", "WEB_PAGE", "80");
            } else if (port == 389) {
                row += AddButton(host, "Add LDAP Monitor Item", "LDAP", "389");
            } else if (port == kConsoleTlsPort) {
                if (plainAddress)
                    row += ViewIcon("Zelkova Window",
                                    "https://" + host.address + ":" + portText + "/", "View_ZLK") +
                           " ";
                row += AddButton(host, "Add ZLK Monitor Item", "ZLK",
                                 std::to_string(kConsoleTlsPort - 1));
            } else {
                row += AddButton(host, "Add Monitor Item", "TCP_Open", portText);
            }
            return Send(call.work, row + "</TD></TR>\n");
        });
    SendRaw(call.work, "</TABLE>\n");
    return EndScanPage(call.work, result, found);
}

int HostPortScanPage(const PageCall &call, const std::string &host) {
    if (!ValidScanAddress(host))
        return RefuseScan(call.work, "This is not a host name or IPv4 address:", host);
    if (StartScanPage(call.work, "HostPortScanHelp") != 0) return 500;
    if (!Send(call.work, "<P>" + Html(T("Scanning ports on")) + " " + Html(host) + "...</P>\n"))
        return 200;
    size_t found = 0;
    const RunResult result = RunNmap({"-sS", "-O", "--", host}, [&](const NmapHost &found_) {
        ++found;
        std::string out = "<P>" + HostLink(found_) + "</P>\n<TABLE CELLPADDING=2>\n";
        for (const NmapPort &port : found_.ports) {
            const std::string line = std::to_string(port.port) + "/" + port.protocol + " " +
                                     port.state + " " + port.service;
            out += "<TR><TD><TT>" + Html(line) + "</TT></TD><TD>";
            if (port.state == "open" && port.protocol == "tcp") {
                if (port.port == 80)
                    out += AddIcon(found_, "Add http monitor item.", "WEB_PAGE", "80");
                else if (port.port == 389)
                    out += AddIcon(found_, "Add LDAP monitor item.", "LDAP", "389");
                else if (port.port == kConsoleTlsPort)
                    out += AddIcon(found_, "Add Zelkova monitor item.", "ZLK",
                                   std::to_string(kConsoleTlsPort - 1));
            }
            out += "</TD></TR>\n";
        }
        out += "</TABLE>\n";
        if (!found_.osDetails.empty())
            out += "<P><B>" + Html(T("OS details:")) + " " + Html(found_.osDetails) + "</B></P>\n";
        out += "<P>" + AddIcon(found_, "Add ICMP echo /ping monitor item.", "PING", "") + "</P>\n";
        return Send(call.work, out);
    });
    return EndScanPage(call.work, result, found);
}

}  // namespace zlk::health
