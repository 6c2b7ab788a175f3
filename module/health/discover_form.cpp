// The network discovery form and the script that hands a found service to
// the group pages as a new item.
#include <string>

#include "discover_internal.h"
#include "pagekit/escaping.h"
#include "pagekit/module_globals.h"
#include "pagekit/page_helpers.h"
#include "pagekit/page_pieces.h"

namespace zlk::health {
namespace {

std::string Html(std::string_view text) {
    return HtmlEscape(text);
}

// One discovery method: its button and what it does.
struct ScanButton {
    const char *label;
    const char *description;
    const char *word;  // the scan it posts to
    const char *port;  // the port it sets; null: none, "" the typed one
};

constexpr ScanButton kButtons[] = {
    {"Subnet Scan", "Scan available Hosts(ping/ICMP Echo)", "SCAN_SUBNET", nullptr},
    {"Web Server Scan", "Scan for Web Servers(port 80)", "SCAN_SERVICE", "80"},
    {"LDAP Server Scan", "Scan for LDAP Servers(port 389)", "SCAN_SERVICE", "389"},
    {"ZLK Agent Scan", "Scan for Zelkova Servers(port 8008/8009)", "SCAN_SERVICE", "8009"},
    {"Service Scan", "Scan for Services(user supplied port)", "SCAN_SERVICE", ""},
};

void AddScanFormScript(HWORK work) {
    SendRaw(
        work,
        "<SCRIPT>\n"
        "function StartScan(word, port) {\n"
        "  var form = document.forms.NetworkScan;\n"
        "  form.PORT.value = port === null ? '' : (port === '' ? form.USER_PORT.value : port);\n"
        "  form.action = '" +
            ScriptEscape(DiscoverURL()) +
            "/' + word;\n"
            "  form.submit();\n"
            "}\n"
            "</SCRIPT>\n");
}

}  // namespace

void AddNewItemWindowScript(HWORK work) {
    const std::string action = std::string("/") + pzGroupOperationsService + "/ITEM_NEW";
    SendRaw(work,
            "<SCRIPT>\n"
            "function NewItemWindow(itemName, itemAddress, itemType, itemPort) {\n"
            "  var name = itemName.replace(/-/g, '_') + '_New_Item_Window';\n"
            "  window.open('', name, 'width=640,height=480,resizable=yes,scrollbars=yes');\n"
            "  var form = document.createElement('form');\n"
            "  form.method = 'POST';\n"
            "  form.action = '" +
                ScriptEscape(action) +
                "';\n"
                "  form.target = name;\n"
                "  var fields = {MONITOR_NAME: itemName, MONITOR_TYPE: itemType,\n"
                "                MONITOR_ADDRESS: itemAddress, MONITOR_PORT: itemPort};\n"
                "  for (var field in fields) {\n"
                "    var input = document.createElement('input');\n"
                "    input.type = 'hidden';\n"
                "    input.name = field;\n"
                "    input.value = fields[field];\n"
                "    form.appendChild(input);\n"
                "  }\n"
                "  document.body.appendChild(form);\n"
                "  form.submit();\n"
                "  document.body.removeChild(form);\n"
                "}\n"
                "</SCRIPT>\n");
}

int DiscoverFormPage(const PageCall &call) {
    const std::string help = DiscoverURL("MainHelp");
    auto head = [](HWORK work) {
        AddScanFormScript(work);
        AddNewItemWindowScript(work);
    };
    if (StartPage(call.work, T("Network Discovery"), help.c_str(), head) != 0) return 500;
    std::string out =
        "<FORM NAME=NetworkScan METHOD=POST ACTION=\"" + Html(DiscoverURL("SCAN_SUBNET")) +
        "\">\n<INPUT TYPE=hidden NAME=PORT VALUE=\"\">\n"
        "<TABLE CELLPADDING=3>\n<TR " +
        std::string(pzSTRIPE_HEADER) + "><TH COLSPAN=2 ALIGN=left>" +
        Html(T("Network Scan Parameters")) + "</TH></TR>\n<TR><TD>" + Html(T("Scan Address")) +
        "</TD><TD><INPUT TYPE=text NAME=SUBNET_IP ARIA-LABEL=\"" + Html(T("Scan Address")) +
        "\" SIZE=32 MAXLENGTH=253></TD></TR>\n"
        "<TR><TD>" +
        Html(T("Subnet Mask")) + "</TD><TD><INPUT TYPE=text NAME=SUBNET_MASK ARIA-LABEL=\"" +
        Html(T("Subnet Mask")) +
        "\" SIZE=16 MAXLENGTH=15 "
        "VALUE=\"255.255.255.0\"></TD></TR>\n</TABLE>\n<TABLE CELLPADDING=3>\n<TR " +
        std::string(pzSTRIPE_HEADER) + "><TH COLSPAN=2 ALIGN=left>" +
        Html(T("Select a Network Discovery Method")) + "</TH></TR>\n";
    for (const ScanButton &button : kButtons) {
        const std::string port = button.port ? "'" + std::string(button.port) + "'" : "null";
        out += "<TR><TD><INPUT TYPE=button VALUE=\"" + Html(T(button.label)) +
               "\" onclick=\"StartScan('" + button.word + "', " + port + ")\"></TD><TD>" +
               Html(T(button.description));
        if (button.port && !*button.port)
            out += " <INPUT TYPE=text NAME=USER_PORT ARIA-LABEL=\"" + Html(T("Port")) +
                   "\" SIZE=6 MAXLENGTH=5>";
        out += "</TD></TR>\n";
    }
    out += "</TABLE>\n</FORM>\n";
    SendRaw(call.work, out);
    EndPage(call.work);
    HttpEndDataResponse(call.work);
    return 200;
}

}  // namespace zlk::health
