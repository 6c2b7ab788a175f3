// The down page: halting or restarting the host (same-site POSTs), with the
// command's outcome shown.
#include <sys/wait.h>

#include <cstring>

#include "sysinfo/sysinfo_internal.h"

namespace zlk::sysinfo {
namespace {

std::string ConfirmForm(const char *word, const char *image, const char *question) {
    const std::string ask = std::string(T(question)) + " (" +
                            T("Services provided by this host will no longer be available.") + ")";
    return std::string("<FORM METHOD=POST ACTION=\"/DownOptions/") + word +
           "\" STYLE=\"display:inline\" onsubmit=\"return confirm('" +
           HtmlEscape(ScriptInAttribute(ask)) + "')\"><INPUT TYPE=image SRC=\"/sys/login/" + image +
           "\" ALT=\"" + word + "\"></FORM>\n";
}

int Run(HWORK work, bool reset) {
    const std::string message =
        std::string(ServerName()) + " " + (reset ? "is going to be reset." : "is going down.");
    const std::vector<std::string> argv{"shutdown", reset ? "-r" : "-h", "-t", "5", "now", message};
    const ToolRun run = RunTool(argv, 60000);
    AuditRun(work, reset ? "host.reset" : "host.halt", ServerName(), run.result);
    if (StartPage(work, T("Down / Reset Options")) != 0) return 500;
    std::string out = OutcomeHtml(argv, run);
    if (run.result.Succeeded())
        out += "<P>" + HtmlEscape(message) + " " + HtmlEscape(T("This may take a few minutes.")) +
               "</P>\n";
    SendRaw(work, out);
    EndPage(work);
    HttpEndDataResponse(work);
    return 200;
}

}  // namespace

int DownPage(HWORK work) {
    const auto words = PathWords(work);
    const std::string word = words.empty() ? std::string() : words[0];
    if (word == "HELP_DOWN")
        return SendHelpPage(work, "Down / Reset Options",
                            {{"DOWN", "Halts the host after five seconds."},
                             {"RESET", "Restarts the host after five seconds."}});
    if ((word == "DOWN" || word == "RESET") && IsPost(work)) {
        if (IsCrossSite(work))
            return RefuseAction(work, "Cross-site requests may not halt or restart the host.");
        return Run(work, word == "RESET");
    }
    // Without an action (or as a GET) the page only offers the buttons.
    if (StartPage(work, T("Down / Reset Options"), "/DownOptions/HELP_DOWN") != 0) {
        HttpSendErrorResponse(work, 500);
        return 500;
    }
    SendRaw(
        work,
        "<P>" + ConfirmForm("DOWN", "btndown_en.png", "Are you sure you want to down the host?") +
            ConfirmForm("RESET", "btnreset_en.png", "Are you sure you want to RESET the host?") +
            "</P>\n");
    EndPage(work);
    HttpEndDataResponse(work);
    return 200;
}

}  // namespace zlk::sysinfo
