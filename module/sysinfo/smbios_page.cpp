// SMBIOS: the list of structure types, or one type as dmidecode prints it.
#include <sys/wait.h>

#include <cstring>

#include "sysinfo/sysinfo_internal.h"
#include "sysinfo/system_rules.h"

namespace zlk::sysinfo {

int SmbiosPage(HWORK work, const char *query, int queryLength) {
    const std::string help = "/SMBIOS/HELP";
    int type = -1;
    const bool withType =
        query && queryLength > 1 &&
        ParseSmbiosType(std::string_view(query + 1, static_cast<size_t>(queryLength - 1)), type);
    if (StartPage(work, T("SMBIOS Information"), help.c_str()) != 0) {
        HttpSendErrorResponse(work, 500);
        return 500;
    }
    if (!withType) {
        if (query && queryLength > 1)
            SendRaw(work, "<P><FONT COLOR=#8b0000>" +
                              Html(T("The SMBIOS type must be a number from 0 to 39.")) +
                              "</FONT></P>\n");
        std::string out = "<TABLE CELLSPACING=0 CELLPADDING=3 BORDER=0>\n<TR CLASS=tablehead><TD>" +
                          Html(T("Information Type")) + "</TD></TR>\n";
        for (int t = 0; t < kSmbiosTypes; ++t)
            out += std::string("<TR ") + Stripe(static_cast<size_t>(t)) +
                   "><TD CLASS=tablecol><A HREF=\"/SMBIOS?" + std::to_string(t) + "\">" +
                   Html(T(SmbiosTypeName(t))) + "</A></TD></TR>\n";
        SendRaw(work, out + "</TABLE>\n");
    } else {
        const ToolRun run = RunTool({"dmidecode", "--type", std::to_string(type), "-q"}, 60000,
                                    RunOptions::Errors::Separate, 8u << 20);
        const std::string &output = run.output;
        std::string out;
        bool bold = false;
        for (const SmbiosLine &line : SmbiosLines(output)) {
            if (line.level == 0) {
                out += std::string(bold ? "<br />" : "") +
                       "<div style=\"font-weight:bold;margin-left:0px;\">" + Html(line.text) +
                       "</div>\n";
                bold = true;
            } else {
                out += "<div style=\"margin-left:" + std::to_string(20 * std::min(line.level, 3)) +
                       "px;\">" + Html(line.text) + "</div>\n";
            }
        }
        if (!bold) {
            out += "<P><B>" + Html(T(SmbiosTypeName(type))) +
                   "</B></P><P><FONT SIZE=+2 COLOR=#8b0000>" +
                   Html(T("No information available.")) + "</FONT></P>\n";
        }
        if (!run.result.Succeeded()) {
            out += "<P><FONT COLOR=#8b0000>dmidecode: " + Html(run.result.Describe()) +
                   "</FONT></P>\n";
            if (!run.result.errors.empty()) out += "<PRE>" + Html(run.result.errors) + "</PRE>\n";
        }
        SendRaw(work, out);
    }
    EndPage(work);
    HttpEndDataResponse(work);
    return 200;
}

int SmbiosHelpPage(HWORK work) {
    HelpRows rows;
    for (int t = 0; t < kSmbiosTypes; ++t) rows.emplace_back(SmbiosTypeName(t), "");
    return SendHelpPage(work, "SMBIOS Information", rows);
}

}  // namespace zlk::sysinfo
