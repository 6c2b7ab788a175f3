// "hbxreport" and "hbxtreport": the volumes with their last saved inventory or
// trustee report, links to make a new one, help, and mailing a saved report.
#include <unistd.h>

#include <cstring>
#include <string>

#include "inventory_internal.h"
#include "inventory_pages.h"
#include "pagekit/escaping.h"
#include "pagekit/login_user.h"
#include "pagekit/module_globals.h"
#include "pagekit/page_pieces.h"
#include "pagekit/rights.h"
#include "volume_list.h"

extern "C" int SendMailNotification(const char *subject, const char *text);

namespace zlk::inventory {

namespace {

struct ReportKind {
    const char *prefix;  // "/hbxreport"
    const char *title;   // the main page's
    const char *helpTitle;
    const char *suffix;      // of the saved report
    const char *subject;     // of the mail
    const char *scan;        // "/hbxdinv/SCAN" or "/hbxdinv/TSCAN"
    const char *shadowScan;  // "/hbxdinv/SHADOW" or "/hbxdinv/TSHADOW"
    const char *helpText[3];
};

const ReportKind kInventoryReports{
    "/hbxreport",
    "View Inventory Reports",
    "HBX Inventory Reports",
    "_Inventory.html",
    "Zelkova Inventory Report",
    "/hbxdinv/SCAN",
    "/hbxdinv/SHADOW",
    {"Each volume's last inventory report is kept on the volume itself. \"Display\" opens it; "
     "\"Create\" walks the volume again and replaces it.",
     "\"Mail\" sends the saved report to the configured recipients as an attachment.", nullptr}};

const ReportKind kTrusteeReports{
    "/hbxtreport",
    "View Trustee Reports",
    "HBX Trustee Report",
    "_Trustee.html",
    "Zelkova Trustee Report",
    "/hbxdinv/TSCAN",
    "/hbxdinv/TSHADOW",
    {"A trustee report lists every file and directory of a volume that carries trustee "
     "rights, with the rights letters S R W C E M F A and the user or group they are granted "
     "to.",
     "\"Display\" opens the last saved report, \"Create\" makes a new one and \"Mail\" sends "
     "the saved report to the configured recipients.",
     nullptr}};

std::string SavedPath(const VolumeListEntry &v, const ReportKind &kind) {
    return v.mountPath + "/" + v.name + kind.suffix;
}

bool Listed(const VolumeListEntry &v) {
    return v.present && (v.status & kVolumeAdmin) == 0;
}

int MainPage(HWORK work, const ReportKind &kind, const std::string &notice) {
    if (StartPage(work, T(kind.title), (std::string(kind.prefix) + "/HELP").c_str()) != 0)
        return 500;
    std::string page;
    if (!notice.empty()) page += "<P><B>" + HtmlEscape(notice) + "</B></P>\n";
    page += "<TABLE WIDTH=\"100%\" CELLSPACING=0 CELLPADDING=3 BORDER=0>\n<TR " +
            std::string(pzSTRIPE_HEADER) + "><TD><B>" + HtmlEscape(T("Volume")) +
            "</B></TD><TD><B>" + HtmlEscape(T("View Last Report")) + "</B></TD><TD><B>" +
            HtmlEscape(T("Generate Report")) + "</B></TD></TR>\n";
    bool dark = true;
    for (const VolumeListEntry &v : RefreshVolumeList(zlk2hbxLoadHandle)) {
        if (!Listed(v)) continue;
        const std::string saved = SavedPath(v, kind);
        std::string display = HtmlEscape(T("Display"));
        if (access(saved.c_str(), F_OK) == 0)
            display = "<A HREF=\"" + UrlPath(saved) + "\">" + display + "</A> &nbsp; <A HREF=\"" +
                      kind.prefix + "/MAIL?" + UrlQueryValue(v.name) + "\">" +
                      HtmlEscape(T("Mail")) + "</A>";
        const std::string create =
            v.shadowPath.empty()
                ? std::string(kind.scan) + "?" + UrlPath(v.mountPath)
                : std::string(kind.shadowScan) + UrlPath(v.shadowPath) + "?" + UrlPath(v.mountPath);
        page += "<TR " + std::string(dark ? pzSTRIPE_DARK : pzSTRIPE_LIGHT) +
                "><TD CLASS=\"tablecol\">" + HtmlEscape(v.name) + "</TD><TD CLASS=\"tablecol\">" +
                display + "</TD><TD CLASS=\"tablecol\"><A HREF=\"" + create + "\">" +
                HtmlEscape(T("Create")) + "</A></TD></TR>\n";
        dark = !dark;
    }
    SendRaw(work, page + "</TABLE>\n");
    EndPage(work);
    return 200;
}

int HelpPage(HWORK work, const ReportKind &kind) {
    if (StartPage(work, T(kind.helpTitle)) != 0) return 500;
    std::string page = "<H3>" + HtmlEscape(T(kind.helpTitle)) + "</H3>\n";
    for (const char *paragraph : kind.helpText)
        if (paragraph) page += "<P>" + HtmlEscape(T(paragraph)) + "</P>\n";
    SendRaw(work, page);
    EndPage(work);
    return 200;
}

// Mails the saved report of a listed volume; anything else is refused.
std::string MailReport(const ReportKind &kind, const std::string &volume) {
    for (const VolumeListEntry &v : RefreshVolumeList(zlk2hbxLoadHandle)) {
        if (!Listed(v) || v.name != volume) continue;
        const std::string saved = SavedPath(v, kind);
        if (access(saved.c_str(), R_OK) != 0) return T("There is no saved report of ") + volume;
        const std::string reference = "@" + saved;
        if (SendMailNotification(T(kind.subject), reference.c_str()) != 0)
            return T("The report could not be mailed: ") + volume;
        return T("The report was handed to the mail service: ") + volume;
    }
    return T("No such volume: ") + volume;
}

int Serve(HWORK work, const char *query, int queryLength, uint32_t rights, const ReportKind &kind) {
    if ((rights & rights::kVolumes) == 0) return generate_error_page(work, 0);
    PrivilegedLoginIdentity identity(work);
    uint32_t method = 0;
    if (!HttpReturnRequestMethod(work, &method) ||
        (method != LANTERN_METHOD_GET && method != LANTERN_METHOD_POST))
        return generate_error_page(work, 1);
    char raw[4400];
    if (HttpReturnRawRequest(work, sizeof raw, raw) != 0) return generate_error_page(work, 3);
    std::string_view path(raw, strnlen(raw, sizeof raw));
    path = path.substr(0, path.find('?'));
    const std::string_view prefix = kind.prefix;
    if (path.substr(0, prefix.size()) != prefix) return generate_error_page(work, 3);
    const std::string_view command = path.substr(prefix.size());
    if (command == "/HELP") return HelpPage(work, kind);
    if (command == "/MAIL") {
        std::string_view info(query ? query : "", query && queryLength > 0 ? queryLength : 0);
        if (!info.empty() && info[0] == '?') info.remove_prefix(1);
        const auto volume = info.size() <= 255 ? DecodeField(info, false) : std::nullopt;
        return MainPage(work, kind,
                        volume ? MailReport(kind, *volume) : T("No such volume: ") + std::string());
    }
    return MainPage(work, kind, "");
}

}  // namespace

}  // namespace zlk::inventory

extern "C" int hbxReportMethod(HWORK work, const char *query, int queryLength, uint32_t rights) {
    if (zlk::IsNotice(rights)) return 0;
    return zlk::inventory::Serve(work, query, queryLength, rights,
                                 zlk::inventory::kInventoryReports);
}

extern "C" int hbxTReportMethod(HWORK work, const char *query, int queryLength, uint32_t rights) {
    if (zlk::IsNotice(rights)) return 0;
    return zlk::inventory::Serve(work, query, queryLength, rights, zlk::inventory::kTrusteeReports);
}
