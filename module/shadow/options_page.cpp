// The options page: volumes and their shadow status, the policies, and the
// duplicate-file and merged-view options.
#include <strings.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "pagekit/escaping.h"
#include "pagekit/page_helpers.h"
#include "pagekit/page_pieces.h"
#include "shadow_internal.h"

namespace zlk::shadow {

namespace {

constexpr uint32_t kNoShadowStatus = 0x20000000u;

std::string Row(int index) {
    return std::string("<TR ") + (index % 2 ? pzSTRIPE_LIGHT : pzSTRIPE_DARK) + ">";
}

std::string VolumeTable() {
    std::string out = "<H3>" + HtmlEscape(T("Volume Information")) +
                      "</H3>\n<TABLE BORDER=0 CELLPADDING=3><TR " + pzSTRIPE_HEADER + "><TH>" +
                      HtmlEscape(T("Volume Name")) + "</TH><TH>" + HtmlEscape(T("Shadow Status")) +
                      "</TH><TH></TH><TH></TH></TR>\n";
    int index = 0;
    for (const ShadowArea &a : CurrentShadowAreas()) {
        if (!a.present || (a.status & kNoShadowStatus)) continue;
        const std::string share = "/hbxdsharemanagement/shareInfo/" + UrlPath(a.name);
        out += Row(index++) + "<TD><A HREF=\"" + share +
               "\"><IMG SRC=\"/sys/login/info2.png\" BORDER=0 ALT=\"" +
               HtmlEscape(T("Volume information link")) + "\"></A> <A HREF=\"" + share + "\">" +
               HtmlEscape(a.name) + "</A></TD><TD>";
        const bool shadowed = !a.shadowPath.empty();
        if (a.cloud)
            out += HtmlEscape(T("Cloud Tiered"));
        else if (shadowed)
            out += HtmlEscape(T("Shadowed"));
        else
            out += "<A HREF=\"" + share + "\">" + HtmlEscape(T("Add Shadow")) + "</A>";
        out += "</TD><TD><A HREF=\"";
        out += shadowed ? "/hbxdinv/SHADOW" + UrlPath(a.shadowPath) + "?" + UrlPath(a.mountPath)
                        : "/hbxdinv/SCAN?" + UrlPath(a.mountPath);
        out += "\">" + HtmlEscape(T("Inventory")) + "</A></TD><TD>";
        if (shadowed && !a.cloud) {
            const std::string log = a.mountPath + "/._BRELLOW/" + a.name + ".audit.log";
            struct stat st;
            if (stat(log.c_str(), &st) == 0)
                out +=
                    "<A HREF=\"" + UrlPath(log) + "?VIEW\">" + HtmlEscape(T("View Log ")) + "</A>";
            else
                out += HtmlEscape(T("View Log "));
        }
        out += "</TD></TR>\n";
    }
    return out + "</TABLE>\n";
}

std::string LastExecuted(const ShadowPolicy &p, bool running) {
    if (running) return T("Currently running");
    if (p.lastMonth == 0) return T("Not executed");
    char text[96];
    std::snprintf(text, sizeof text, "%02d:%02d, %02d/%02d/%d", static_cast<int>(p.lastHour),
                  static_cast<int>(p.lastMinutes), static_cast<int>(p.lastMonth),
                  static_cast<int>(p.lastDay), static_cast<int>(p.lastYear));
    return text;
}

std::string PolicyTable() {
    std::vector<std::pair<ShadowPolicy, bool>> policies;
    {
        std::lock_guard<std::mutex> guard(PolicyListMutex);
        for (const ShadowPolicy &p : scheduledShadowVolumePolicyList) {
            bool running = p.processingFlag != 0;
            for (const PolicyWorker &w : activeShadowVolumePolicyList)
                running = running || w.uniqueID == p.uniqueID;
            policies.emplace_back(p, running);
        }
    }
    std::string out = "<H3>" + HtmlEscape(T("Shelvane Policies")) + "</H3>\n";
    if (policies.empty())
        return out + "<P>" + HtmlEscape(T("No Shelvane policies defined.")) + "</P>\n";
    out += std::string("<TABLE BORDER=0 CELLPADDING=3><TR ") + pzSTRIPE_HEADER + "><TH>" +
           HtmlEscape(T("Name")) + "</TH><TH>" + HtmlEscape(T("Volume")) + "</TH><TH>" +
           HtmlEscape(T("Last Executed")) + "</TH><TH>" + HtmlEscape(T("Total Files Moved")) +
           "</TH></TR>\n";
    int index = 0;
    for (const auto &[p, running] : policies) {
        char id[16];
        std::snprintf(id, sizeof id, "%08X", p.uniqueID);
        const std::string volume = strcasecmp(p.volume.c_str(), kAllShadowedVolumes) == 0
                                       ? T(kAllShadowedVolumes)
                                       : p.volume;
        out += Row(index++) + "<TD><A HREF=\"" + ServiceRoot() + "/E" + id + "\">" +
               HtmlEscape(p.name) + "</A></TD><TD>" + HtmlEscape(volume) + "</TD><TD>" +
               HtmlEscape(LastExecuted(p, running)) + "</TD><TD>" + WithCommas(p.totalFilesMoved) +
               "</TD></TR>\n";
    }
    return out + "</TABLE>\n";
}

std::string Buttons() {
    const std::string root = ServiceRoot();
    return "<TABLE><TR><TD><FORM METHOD=POST ACTION=\"" + root +
           "/N\"><INPUT TYPE=SUBMIT VALUE=\"" + HtmlEscape(T("Create a new policy")) +
           "\"></FORM></TD><TD><FORM METHOD=POST ACTION=\"" + root +
           "/T\" onsubmit=\"return confirm('" +
           ScriptInAttribute(T("Are you sure you want to stop all running policies?")) +
           "')\"><INPUT TYPE=SUBMIT VALUE=\"" + HtmlEscape(T("Stop all running policies")) +
           "\"></FORM></TD></TR></TABLE>\n";
}

std::string DuplicateForm() {
    std::string broadcast, action;
    if (!DuplicateParametersOffered() ||
        !GetDuplicateParameter("DUPLICATE_SHADOW_FILE_BROADCAST", broadcast) ||
        !GetDuplicateParameter("DUPLICATE_SHADOW_FILE_ACTION", action))
        return "";
    static const char *const kActions[] = {
        "Show duplicate shadow files", "Hide duplicate shadow files",
        "Rename duplicate shadow files", "Delete duplicate files from shadow area",
        "Move duplicate shadow files to \\._DUPLICATE_FILES"};
    std::string out = "<H3>" + HtmlEscape(T("Duplicate File Resolution Options")) +
                      "</H3>\n<FORM METHOD=POST ACTION=\"" + ServiceRoot() +
                      "/A\"><INPUT TYPE=CHECKBOX ID=BROADCAST NAME=BROADCAST VALUE=1" +
                      (broadcast == "1" ? " CHECKED" : "") + "> <LABEL FOR=BROADCAST>" +
                      HtmlEscape(T("Broadcast conflict message to user")) + "</LABEL><BR>" +
                      "<LABEL FOR=RESOLUTION>" + HtmlEscape(T("Action to be taken")) +
                      "</LABEL> <SELECT NAME=RESOLUTION ID=RESOLUTION>";
    for (int i = 0; i < 5; ++i)
        out += "<OPTION VALUE=" + std::to_string(i) +
               (action == std::to_string(i) ? " SELECTED>" : ">") + HtmlEscape(T(kActions[i])) +
               "</OPTION>";
    return out + "</SELECT> <INPUT TYPE=SUBMIT VALUE=\"" + HtmlEscape(T("Submit")) + "\"></FORM>\n";
}

std::string PelluxForm() {
    return "<H3>" + HtmlEscape(T("Pellux Configuration")) + "</H3>\n<FORM METHOD=POST ACTION=\"" +
           ServiceRoot() + "/SFSAutoload\">" +
           // A ticked box comes first in the body; an empty one leaves
           // "BoxUnclicked" first.
           "<INPUT TYPE=CHECKBOX ID=AUTOLOAD NAME=AUTOLOAD VALUE=1" +
           (PelluxAutoLoaded == 1 ? " CHECKED" : "") + "> <LABEL FOR=AUTOLOAD>" +
           HtmlEscape(T("Load the merged-view file system automatically")) + "</LABEL>" +
           "<INPUT TYPE=HIDDEN NAME=BoxUnclicked VALUE=1>" + " <INPUT TYPE=SUBMIT VALUE=\"" +
           HtmlEscape(T("Submit")) + "\"></FORM>\n" + "<FORM METHOD=POST ACTION=\"" +
           ServiceRoot() + "/SFSLoad\"><INPUT TYPE=SUBMIT VALUE=\"" + HtmlEscape(T("Load now")) +
           "\"></FORM>\n";
}

}  // namespace

int ShowOptionsPage(HWORK work, const std::string &notice, bool failure) {
    const char *type = HttpReturnString(5);
    if (HttpSendSuccessfulResponseNoCache(work, type) != 0) return 500;
    const std::string title = T("Shelvane Options");
    const std::string help = ServiceRoot() + "/HELP7";
    BuildAndSendHeader(work, title.c_str(), title.c_str(), 1, 60, 0, nullptr, nullptr,
                       help.c_str());
    std::string out;
    if (!notice.empty())
        out += std::string("<P><FONT COLOR=") + (failure ? "red" : "green") + "><B>" +
               HtmlEscape(T(notice.c_str())) + "</B></FONT></P>\n";
    out += "<P>" +
           HtmlEscape(T("A shadowed volume keeps a second storage area, its shadow. Policies move "
                        "files between a volume's primary area and its shadow by name, age, size "
                        "and subdirectory, once or on a schedule.")) +
           "</P>\n";
    out += VolumeTable() + PolicyTable() + Buttons() + DuplicateForm() + PelluxForm();
    SendRaw(work, out);
    EndPage(work);
    return 200;
}

}  // namespace zlk::shadow
