// One process's detail from /proc, and the signal buttons.
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "sysinfo/process_detail.h"
#include "sysinfo/process_signal.h"
#include "sysinfo/sysinfo_internal.h"
#include "sysinfo/system_rules.h"

namespace zlk::sysinfo {
namespace {

// AddProcDetailJavaScript: every signal form asks before it posts.
void AddProcDetailJavaScript(HWORK work) {
    const std::string question =
        ScriptInAttribute(T("Are you sure you want to send a signal to this process?"));
    SendRaw(work,
            "<SCRIPT>\nfunction confirmSignal(form, signalName) {\n"
            "  var number = form.SIGNAL_NUMBER.value;\n"
            "  if (!/^[0-9]+$/.test(number)) { alert('" +
                ScriptInAttribute(T("Signal must be an number")) +
                "'); return false; }\n"
                "  return confirm('" +
                question +
                "\\n\\n' + form.getAttribute('data-name') + ' : ' + signalName);\n}\n"
                "</SCRIPT>\n");
}

std::string PagesText(uint64_t pages, bool withCount) {
    std::string text = WithCommas(pages * 4096);
    if (withCount) text += " (" + std::to_string(pages) + " pages)";
    return text;
}

void Row(std::string &out, size_t &index, const char *label, const std::string &valueHtml) {
    out += std::string("<TR ") + Stripe(index++) + "><TD CLASS=tablecol><B>" + Html(T(label)) +
           "</B></TD><TD CLASS=tablecol>" + valueHtml + "</TD></TR>\n";
}

std::string SignalForm(int64_t pid, const std::string &name, const char *label, int signal) {
    const std::string action = std::string("/") + kProcessTag + "/SIGKILL/" + std::to_string(pid);
    const bool custom = signal == 0;
    return "<FORM METHOD=POST ACTION=\"" + action + "\" STYLE=\"display:inline\" data-name=\"" +
           Html(name) + "\" onsubmit=\"return confirmSignal(this, '" +
           Html(ScriptInAttribute(custom ? "" : label)) + "')\">" +
           (custom
                ? "<INPUT TYPE=text NAME=SIGNAL_NUMBER ARIA-LABEL=\"" + Html(T("Signal number")) +
                      "\" SIZE=4 MAXLENGTH=4> "
                : "<INPUT TYPE=hidden NAME=SIGNAL_NUMBER VALUE=" + std::to_string(signal) + ">") +
           "<INPUT TYPE=submit VALUE=\"" + Html(custom ? T("Send Signal") : label) + "\"></FORM>\n";
}

}  // namespace

int ProcessDetailPage(HWORK work, int64_t pid) {
    ProcessDetail d;
    // /proc checks the file-system identity: the login's, root's only for
    // privileged directory logins.
    int error = 0;
    {
        PrivilegedLoginIdentity identity(work);
        error = ReadProcessDetail(pid, d);
    }
    const std::string title =
        error == 0 ? std::string(T("Process: ")) + d.stat.name + " (" + std::to_string(pid) + ")"
                   : std::string(T("Process Information"));
    const std::string help = std::string("/") + kProcessTag + "/ProcessesHelp";
    if (StartPage(work, title, help.c_str(), AddProcDetailJavaScript, true) != 0) {
        HttpSendErrorResponse(work, 500);
        return 500;
    }
    if (error == ESRCH || error == ENOENT) {
        SendRaw(work, "<P>" + Html(T("This Process is no longer valid.")) + "</P>\n");
    } else if (error != 0) {
        SendRaw(work, "<P>" + Html(T("Reading this process's information is not permitted.")) +
                          " (" + Html(strerror(error)) + ")</P>\n");
    } else {
        std::string out =
            "<TABLE WIDTH=\"100%\" CELLSPACING=0 CELLPADDING=3 BORDER=0>\n<TR "
            "CLASS=tablehead><TD COLSPAN=2><B>" +
            Html(T("Process Information")) + "</B></TD></TR>\n";
        size_t i = 0;
        const char *notPermitted = T("not permitted");
        Row(out, i, "Process Name", Html(d.stat.name));
        Row(out, i, "Process ID", std::to_string(pid));
        Row(out, i, "Status",
            StateText(d.stat.state, false) == std::string(1, d.stat.state)
                ? Html(std::string(1, d.stat.state))
                : StateText(d.stat.state, false));
        Row(out, i, "Command Line", Html(d.commandLine));
        Row(out, i, "Working Directory",
            Html(d.workingDirectory.empty() ? notPermitted : d.workingDirectory));
        Row(out, i, "Executable Path", Html(d.executable.empty() ? notPermitted : d.executable));
        Row(out, i, "Total Memory", PagesText(d.pages[0], false));
        Row(out, i, "Code Size", PagesText(d.pages[3], false));
        Row(out, i, "Data Size", PagesText(d.pages[5], false));
        Row(out, i, "Library Memory", PagesText(d.pages[4], false));
        Row(out, i, "Dirty Pages", PagesText(d.pages[6], true));
        Row(out, i, "Resident Pages", PagesText(d.pages[1], true));
        std::string tasks;
        for (const auto &t : d.tasks) tasks += t + "&nbsp; ";
        Row(out, i, "Tasks", tasks);
        std::string fds;
        for (const auto &[fd, target] : d.descriptors) {
            struct stat st;
            if (!target.empty() && target[0] == '/' && stat(target.c_str(), &st) == 0) {
                fds += std::to_string(fd) + ": <A HREF=\"" + Html(UrlPath(target)) + "?INFO\">" +
                       Html(target) + "</A><BR>";
            } else {
                fds += std::to_string(fd) + ": " + Html(target) + "<BR>";
            }
        }
        Row(out, i, "File Descriptors", fds);
        out += "</TABLE>\n<P>";
        out += SignalForm(pid, d.stat.name, "SIGTERM", 15);
        out += SignalForm(pid, d.stat.name, "SIGKILL", 9);
        out += SignalForm(pid, d.stat.name, "SIGHUP", 1);
        out += "</P><P>" + Html(T("Send Custom Signal")) + ": " +
               SignalForm(pid, d.stat.name, "", 0) + "</P>\n";
        SendRaw(work, out);
    }
    EndPage(work);
    HttpEndDataResponse(work);
    return 200;
}

// POST /ProcessInfo/SIGKILL/<pid>[/<signal>], the signal otherwise in the
// body's SIGNAL_NUMBER. Success goes back to the list; a refusal or failure
// is shown.
int SendSignalAction(HWORK work, const std::vector<std::string> &words) {
    if (!IsPost(work)) return RedirectLocal(work, "/ProcessInfo");  // a GET changes nothing
    if (IsCrossSite(work)) return RefuseAction(work, "Cross-site requests may not send signals.");
    std::string signalText = words.size() > 2 ? words[2] : std::string();
    if (signalText.empty()) {
        std::string_view body;
        if (!FirstBodyBuffer(work, body)) return HttpSendErrorResponse(work, 400), 400;
        const size_t at = body.find("SIGNAL_NUMBER=");
        if (at != std::string_view::npos) {
            std::string_view value = body.substr(at + 14);
            value = value.substr(0, value.find('&'));
            signalText = std::string(value);
        }
    }
    int64_t pid = 0;
    int signal = 0;
    int error = EINVAL;
    if (words.size() > 1 && ParseSignalRequest(words[1], signalText, pid, signal)) {
        printf("ZLK: processInfoMethod signalling PID %lld with signal %d.\n",
               static_cast<long long>(pid), signal);
        // The signal goes with the login's identity (the worker's file-system
        // user), root's only for privileged directory logins.
        const uid_t as =
            PrivilegedLogin(work) ? 0 : static_cast<uid_t>(setfsuid(static_cast<uid_t>(-1)));
        error = SignalProcessAs(pid, signal, as);
        AuditAction(work, "process.signal",
                    "pid " + std::to_string(pid) + " signal " + std::to_string(signal), error);
    }
    if (error == 0) return RedirectLocal(work, "/ProcessInfo");
    if (StartPage(work, T("Process Information")) != 0) return 500;
    const char *what =
        error == EINVAL
            ? T("The process id must be a positive number and the signal a number from 1 to 64.")
        : error == EPERM ? T("Sending this signal is not permitted.")
        : error == ESRCH ? T("This Process is no longer valid.")
                         : strerror(error);
    SendRaw(work, "<P><FONT COLOR=#8b0000><B>" + Html(T("The signal was not sent.")) + "</B> " +
                      Html(what) + "</FONT></P><P><A HREF=\"/ProcessInfo\">" +
                      Html(T("Process Information")) + "</A></P>\n");
    EndPage(work);
    HttpEndDataResponse(work);
    return 200;
}

}  // namespace zlk::sysinfo
