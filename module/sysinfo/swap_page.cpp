// The swap page: the areas of /proc/swaps and those the page saw before, and
// turning them on and off (same-site POSTs, names only from those lists).
#include <sys/wait.h>

#include <cstring>
#include <mutex>

#include "pagekit/module_paths.h"
#include "sysinfo/sysinfo_internal.h"
#include "sysinfo/sysinfo_parse.h"
#include "sysinfo/system_rules.h"

namespace zlk::sysinfo {
namespace {

constexpr char kSwapTag[] = "LNXSwap";
constexpr int kDefaultPriority = 48;

struct Remembered {
    SwapArea area;
    bool active = false;
};
std::mutex g_swapMutex;
std::vector<Remembered> g_swapList;  // swapList: every area the page has seen

std::vector<Remembered> Refresh(bool &readable) {
    std::string text;
    readable = ReadKernelFile("/proc/swaps", text);
    const auto areas = readable ? ParseSwaps(text) : std::vector<SwapArea>();
    std::lock_guard<std::mutex> lock(g_swapMutex);
    for (Remembered &r : g_swapList) r.active = false;
    for (const SwapArea &a : areas) {
        auto it = std::find_if(g_swapList.begin(), g_swapList.end(),
                               [&](const Remembered &r) { return r.area.name == a.name; });
        if (it == g_swapList.end()) {
            g_swapList.push_back({a, true});
        } else {
            it->area = a;
            it->active = true;
        }
    }
    return g_swapList;
}

// The area a request names: "d" and a device below /dev, or "f" and a file
// below /; it must be one the page knows or /etc/fstab names.
bool KnownArea(const std::string &kind, const std::string &rest, std::string &name, int &priority) {
    if ((kind != "d" && kind != "f") || rest.empty()) return false;
    name = (kind == "d" ? "/dev/" : "/") + rest;
    priority = kDefaultPriority;
    bool known = false;
    {
        std::lock_guard<std::mutex> lock(g_swapMutex);
        for (const Remembered &r : g_swapList)
            if (r.area.name == name) known = true, priority = r.area.priority;
    }
    std::string fstabPath, fstab;
    if (!known && SystemPath("/etc/fstab", fstabPath) && ReadKernelFile(fstabPath.c_str(), fstab))
        for (const std::string &n : FstabSwapNames(fstab)) known |= n == name;
    return known;
}

std::string LinkName(const SwapArea &a) {
    if (a.name.rfind("/dev/", 0) == 0) return a.name.substr(5);
    return a.name.substr(a.name.empty() || a.name[0] != '/' ? 0 : 1);
}

void AddJavaScriptTurnSwapingOnAndOff(HWORK work) {
    SendRaw(work,
            "<SCRIPT>\nfunction confirmSwap(form, question) {\n  return confirm(question);\n}\n"
            "</SCRIPT>\n");
}

std::string ActionForm(const std::string &path, const char *label, const char *question) {
    return "<FORM METHOD=POST ACTION=\"" + HtmlEscape(UrlPath(path)) +
           "\" STYLE=\"display:inline\" onsubmit=\"return confirmSwap(this, '" +
           HtmlEscape(ScriptInAttribute(T(question))) + "')\"><INPUT TYPE=submit VALUE=\"" +
           HtmlEscape(T(label)) + "\"></FORM>";
}

// Runs one swap tool for the request and records it in the audit trail.
std::string Outcome(HWORK work, const std::vector<std::string> &argv) {
    const ToolRun run = RunTool(argv, 120000);
    std::string command;
    for (const std::string &word : argv) command += (command.empty() ? "" : " ") + word;
    AuditRun(work, "swap.change", command, run.result);
    return OutcomeHtml(argv, run);
}

int SwapTable(HWORK work, const std::string &notice) {
    if (StartPage(work, T("Swap File Info"), "/LNXSwap/HELP", AddJavaScriptTurnSwapingOnAndOff,
                  true) != 0) {
        HttpSendErrorResponse(work, 500);
        return 500;
    }
    bool readable = false;
    const auto list = Refresh(readable);
    std::string out = notice +
                      "<TABLE CELLSPACING=0 CELLPADDING=3 BORDER=0>\n<TR CLASS=tablehead><TD "
                      "COLSPAN=6>" +
                      HtmlEscape(T("Swap Information")) + "</TD></TR>\n<TR CLASS=tablehead>";
    for (const char *t : {"FileName", "Type", "Size", "Used", "Priority", "Active"})
        out += "<TD>" + HtmlEscape(T(t)) + "</TD>";
    out += "</TR>\n";
    size_t row = 0;
    bool anyActive = false;
    for (const bool active : {true, false}) {
        for (const Remembered &r : list) {
            if (r.active != active) continue;
            anyActive |= active;
            const std::string kind = r.area.type.rfind("file", 0) == 0 ? "f" : "d";
            const std::string path = std::string("/") + kSwapTag +
                                     (active ? "/SWAPOFF/" : "/SWAPON/") + kind + "/" +
                                     LinkName(r.area);
            out += std::string("<TR ") + Stripe(row++) + "><TD CLASS=tablecol>" +
                   HtmlEscape(r.area.name) + "</TD><TD CLASS=tablecol>" + HtmlEscape(r.area.type) +
                   "</TD><TD CLASS=tablecol>" + WithCommas(r.area.sizeKiB) +
                   "</TD><TD CLASS=tablecol>" + WithCommas(active ? r.area.usedKiB : 0) +
                   "</TD><TD CLASS=tablecol>" + std::to_string(r.area.priority) +
                   "</TD><TD CLASS=tablecol>" +
                   ActionForm(
                       path, active ? "YES" : "NO",
                       active ? "Are you sure you want to turn swapping off for this device ? "
                              : "Are you sure you want to turn swapping on for this device ? ") +
                   "</TD></TR>\n";
        }
        if (active && !anyActive) {
            out += std::string("<TR ") + Stripe(row++) + ">";
            for (int i = 0; i < 6; ++i)
                out += "<TD CLASS=tablecol>" + HtmlEscape(T("Not Available")) + "</TD>";
            out += "</TR>\n";
        }
    }
    out += "</TABLE>\n<P>" + HtmlEscape(T("Turn swapping on for all swap devices with ")) +
           ActionForm("/LNXSwap/SWAPONALL", "SWAPONALL",
                      "Are you sure you want to turn swapping on for all devices?") +
           "</P><P>" + HtmlEscape(T("Turn swapping off for all swap devices with ")) +
           ActionForm("/LNXSwap/SWAPOFFALL", "SWAPOFFALL",
                      "Are you sure you want to turn swapping off for all devices ? ") +
           "</P>\n";
    SendRaw(work, out);
    EndPage(work);
    HttpEndDataResponse(work);
    return 200;
}

}  // namespace

int SwapPage(HWORK work) {
    const auto words = PathWords(work);
    const std::string word = words.empty() ? std::string() : words[0];
    if (word == "HELP")
        return SendHelpPage(work, "Swap File Info",
                            {{"FileName", "The swap device or file."},
                             {"Type", "partition or file."},
                             {"Size", "The area's size in KiB."},
                             {"Used", "How much of it is in use, in KiB."},
                             {"Priority", "Areas of higher priority are used first."},
                             {"Active", "YES turns the area off, NO turns it on again."},
                             {"/etc/fstab",
                              "To add a swap file for good, name it in /etc/fstab with the type "
                              "swap; SWAPONALL then turns it on."}});
    const bool action =
        word == "SWAPON" || word == "SWAPOFF" || word == "SWAPONALL" || word == "SWAPOFFALL";
    if (!action) return SwapTable(work, "");
    // Actions change the machine: a GET shows the table, another site's page is refused.
    if (!IsPost(work)) return SwapTable(work, "");
    if (IsCrossSite(work)) return RefuseAction(work, "Cross-site requests may not change swap.");
    bool readable = false;
    Refresh(readable);
    if (word == "SWAPONALL") return SwapTable(work, Outcome(work, {"swapon", "-a", "-p", "48"}));
    if (word == "SWAPOFFALL") return SwapTable(work, Outcome(work, {"swapoff", "-a"}));
    std::string rest;
    for (size_t i = 2; i < words.size(); ++i) rest += (i > 2 ? "/" : "") + words[i];
    std::string name;
    int priority = kDefaultPriority;
    if (words.size() < 3 || !KnownArea(words[1], rest, name, priority))
        return SwapTable(work, "<P><FONT COLOR=#8b0000>" +
                                   HtmlEscape(T("That is not a swap area of this machine.")) +
                                   "</FONT></P>\n");
    if (word == "SWAPON")
        return SwapTable(work,
                         Outcome(work, {"swapon", "-p", std::to_string(priority), "--", name}));
    return SwapTable(work, Outcome(work, {"swapoff", "--", name}));
}

}  // namespace zlk::sysinfo
