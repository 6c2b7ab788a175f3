// The health service's links to the monitoring tools on this host: the
// Nagios service detail page, the Nagios user file and its page, the Ganglia
// redirect and the help pages.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "health_internal.h"
#include "health_pages.h"
#include "health_rules.h"
#include "pagekit/audit_trail.h"
#include "pagekit/command_runner.h"
#include "pagekit/escaping.h"
#include "pagekit/module_globals.h"
#include "pagekit/page_helpers.h"
#include "pagekit/page_pieces.h"
#include "pagekit/request_checks.h"

namespace zlk::health {
namespace {

constexpr char kUserFile[] = "/etc/nagios/htpasswd.users";
constexpr int kToolTimeoutMs = 30000;

std::string Html(std::string_view text) {
    return HtmlEscape(text);
}

std::string HelpURL(const char *page) {
    return std::string("/") + pzHealthService + "/" + page;
}

int Finish(HWORK work) {
    EndPage(work);
    HttpEndDataResponse(work);
    return 200;
}

// This host's name, or empty (the failure is logged).
std::string HostName() {
    char name[256] = "";
    if (gethostname(name, sizeof name - 1) != 0) {
        std::printf("ERROR %d getting host name\n", errno);
        return {};
    }
    return name;
}

std::string UserFilePath() {
    char real[4096];
    if (lanternSystemPath(kUserFile, real, sizeof real) != 0) return kUserFile;
    return real;
}

// Whether the user file names user (its lines are "user:hash").
bool UserFileHolds(const std::string &file, const std::string &user) {
    std::ifstream in;
    {
        DaemonFileIdentity daemon;
        in.open(file);
    }
    std::string line;
    while (std::getline(in, line))
        if (line.size() > user.size() && line.compare(0, user.size(), user) == 0 &&
            line[user.size()] == ':')
            return true;
    return false;
}

// The user file's tool; its Debian name when the other is missing.
RunResult RunUserTool(std::vector<std::string> arguments, const std::string &input) {
    RunOptions options;
    options.who = RunAs::Daemon;
    options.input = input;
    options.errors = RunOptions::Errors::Separate;
    options.timeoutMs = kToolTimeoutMs;
    RunResult run;
    for (const char *tool : {"htpasswd2", "htpasswd"}) {
        arguments.insert(arguments.begin(), tool);
        run = Run(arguments, options, nullptr);
        arguments.erase(arguments.begin());
        if (run.error != ENOENT) break;
    }
    if (!options.input.empty()) explicit_bzero(options.input.data(), options.input.size());
    return run;
}

// The user page, with a message above the form when there is one.
int SendUserPage(HWORK work, const std::string &messageHtml) {
    const std::string help = HelpURL("nagiosuserhelp");
    if (StartPage(work, T("Nagios User Management"), help.c_str(), nullptr, true) != 0) return 500;
    std::string out;
    if (!messageHtml.empty()) out += "<P>" + messageHtml + "</P>\n";
    out += "<FORM NAME=NagiosUsers METHOD=POST ACTION=\"/" + std::string(pzHealthService) +
           "/usermgmt\" AUTOCOMPLETE=off>\n<TABLE CELLPADDING=3>\n<TR " + pzSTRIPE_HEADER +
           "><TH COLSPAN=2 ALIGN=left>" + Html(T("Nagios User Information")) + "</TH></TR>\n";
    auto row = [&](const char *label, const char *name, const char *type) {
        out += "<TR><TD><LABEL FOR=" + std::string(name) + ">" + Html(T(label)) +
               "</LABEL></TD><TD><INPUT TYPE=" + type + " NAME=" + name + " ID=" + name +
               " SIZE=40 MAXLENGTH=128></TD></TR>\n";
    };
    row("Nagios Username", "USERNAME", "text");
    row("Nagios Password", "PASSWORD", "password");
    row("Confirm Nagios Password", "CPASSWORD", "password");
    out += "<TR><TD COLSPAN=2><INPUT TYPE=submit NAME=OPERATION1 VALUE=\"" +
           Html(T("Create User")) + "\"> <INPUT TYPE=submit NAME=OPERATION2 VALUE=\"" +
           Html(T("Delete User")) + "\"></TD></TR>\n</TABLE>\n</FORM>\n";
    SendRaw(work, out);
    return Finish(work);
}

int DisplayErrorInBrowser(HWORK work, const std::string &message) {
    return SendUserPage(work, "<FONT COLOR=red><B>" + Html(message) + "</B></FONT>");
}

std::string Formatted(const char *format, const std::string &user) {
    std::string text = T(format);
    const size_t at = text.find("%s");
    if (at != std::string::npos) text.replace(at, 2, user);
    return text;
}

int SendHelp(HWORK work, const char *title, std::initializer_list<const char *> paragraphs) {
    if (HttpSendSuccessfulResponse(work, HttpReturnString(5)) != 0 ||
        BuildAndSendHelpHeader(work, T(title), 0) != 0)
        return 500;
    std::string out;
    for (const char *p : paragraphs) out += "<P>" + Html(T(p)) + "</P>\n";
    SendRaw(work, out);
    return Finish(work);
}

}  // namespace

int BuildAndSendFutureHealthPage(HWORK work) {
    const std::string help = HelpURL("nagiosdetailhelp");
    const std::string host = HostName();
    if (StartPage(work, T("Nagios Service Detail"), help.c_str()) != 0) return 500;
    const std::string url = "http://" + UrlQueryValue(host) + "/nagios/cgi-bin/status.cgi?host=all";
    char link[1024];
    std::snprintf(link, sizeof link,
                  "javascript:newWindow('%s', 'LocalNagiosAccess','width=%d,height=%d,"
                  "resizable=yes,scrollbars=yes')\n",
                  ScriptEscape(url).c_str(), 800, 600);
    SendRaw(work,
            "<SCRIPT>\nfunction newWindow(url, name, features) {\n"
            "  var w = window.open(url, name, features);\n  if (w) w.focus();\n}\n</SCRIPT>\n"
            "<TABLE CELLPADDING=3><TR " +
                std::string(pzSTRIPE_DARK) + "><TD><A HREF=\"" + Html(link) + "\">" +
                Html(T("Nagios")) + "</A></TD></TR></TABLE>\n");
    return Finish(work);
}

int redirectToGanglia(HWORK work) {
    char hostHeader[300] = "";
    uint32_t size = sizeof hostHeader - 1;
    std::string requestHost;
    if (HttpQueryInfo(work, HTTP_QUERY_HOST, hostHeader, &size) == 0 && size < sizeof hostHeader)
        requestHost = HostNameOf(std::string_view(hostHeader, size));
    if (requestHost.empty()) requestHost = "localhost";
    const std::string host = HostName();
    std::string location;
    if (host.empty()) {
        location = "http://" + requestHost + "/gweb/";
    } else {
        const std::string node = GetGridNodeID(host);
        location = "http://" + requestHost + "/gweb/?c=Grid-Node&h=" + UrlQueryValue(node) +
                   "&m=load_one&r=hour&s=by%20name&hc=4&mc=2";
        if (localDBGFlag) std::printf("Redirect URL:%s\n", location.c_str());
    }
    const std::string header = "Location: " + location + "\r\n";
    int rc = HttpOpenResponseHeaderTag(work, 302);
    if (rc == 0) rc = HttpAddResponseHeaderTags(work, pzNoCacheHeader, strlen(pzNoCacheHeader));
    if (rc == 0) rc = HttpAddResponseHeaderTags(work, header.c_str(), header.size());
    if (rc == 0) rc = HttpAddResponseHeaderContentLengthTag(work, 0, 0);
    if (rc == 0) rc = HttpSendResponseHeader(work);
    return rc == 0 ? 302 : 500;
}

std::string GetGridNodeID(const std::string &hostName) {
    std::string output;
    RunOptions options;
    options.who = RunAs::Daemon;
    options.timeoutMs = kToolTimeoutMs;
    // "--" keeps a name from ever reading as an option.
    Run({"host", "-4", "--", hostName}, options, [&](std::string_view line) {
        if (output.size() < 4096) output.append(line).append("\n");
        return true;
    });
    return GridNodeFromHostOutput(output, hostName);
}

int BuildAndSendNagiosUserConfigPage(HWORK work) {
    return SendUserPage(work, "");
}

int performnagiosaction(HWORK work) {
    if (IsCrossSite(work))
        return DisplayErrorInBrowser(work, T("Cross-site requests may not change Nagios users."));
    std::string_view body;
    if (!FirstBodyBuffer(work, body))
        return DisplayErrorInBrowser(work, T("ERROR Invalid Nagios user management operation!"));
    NagiosUserForm form;
    switch (ParseNagiosUserForm(body, form)) {
        case NagiosFormParse::Malformed:
            return DisplayErrorInBrowser(work,
                                         T("ERROR Invalid Nagios user management operation!"));
        case NagiosFormParse::TooLong:
            return DisplayErrorInBrowser(work, T("A value is longer than 128 characters."));
        case NagiosFormParse::Ok:
            break;
    }
    const std::string file = UserFilePath();
    if (form.operation == NagiosOperation::None) return redirectToNagiosConfigPage(work);
    if (form.operation == NagiosOperation::Delete) {
        if (!ValidNagiosUserName(form.user))
            return DisplayErrorInBrowser(work, T("ERROR deleating nagios user! Invalid username"));
        // The tool reports success for a user the file does not hold.
        if (!UserFileHolds(file, form.user))
            return DisplayErrorInBrowser(
                work, Formatted("The username %s is not a Nagios user.", form.user));
        const RunResult run = RunUserTool({"-D", file, form.user}, "");
        AuditRun(work, "nagios.user.delete", form.user, run);
        if (!run.Succeeded())
            return DisplayErrorInBrowser(
                work, std::string(T("ERROR deleating nagios user!")) + " (" + run.Describe() + ")");
        return SendUserPage(
            work, Formatted("The username <B>%s</B> was removed from Nagios.\n", Html(form.user)));
    }
    if (form.user.empty() || form.password.empty() || form.confirm.empty())
        return DisplayErrorInBrowser(work,
                                     T("ERROR creating nagios user! Username or Password missing"));
    if (!ValidNagiosUserName(form.user))
        return DisplayErrorInBrowser(work, T("ERROR creating nagios user! Invalid username"));
    if (form.password != form.confirm)
        return DisplayErrorInBrowser(
            work, Formatted("The passwords for user %s did not match.\n", form.user));
    struct stat st;
    bool exists = false;
    {
        DaemonFileIdentity daemon;
        exists = stat(file.c_str(), &st) == 0;
    }
    // The password goes on standard input, never on a command line.
    std::vector<std::string> arguments{"-i", "-m"};
    if (!exists) arguments.insert(arguments.begin(), "-c");
    arguments.push_back(file);
    arguments.push_back(form.user);
    const RunResult run = RunUserTool(arguments, form.password + "\n");
    explicit_bzero(form.password.data(), form.password.size());
    explicit_bzero(form.confirm.data(), form.confirm.size());
    AuditRun(work, "nagios.user.set", form.user, run);
    if (!run.Succeeded())
        return DisplayErrorInBrowser(
            work, std::string(T("ERROR creating nagios user!")) + " (" + run.Describe() + ")");
    return SendUserPage(
        work, Formatted("The username <B>%s</B> was created with the entered password for use in "
                        "Nagios.\n",
                        Html(form.user)));
}

int redirectToNagiosConfigPage(HWORK work) {
    const std::string location = "Location: /" + std::string(pzHealthService) + "/nagiosusers\r\n";
    int rc = HttpOpenResponseHeaderTag(work, 302);
    if (rc == 0) rc = HttpAddResponseHeaderTags(work, location.c_str(), location.size());
    if (rc == 0) rc = HttpAddResponseHeaderContentLengthTag(work, 0, 0);
    if (rc == 0) rc = HttpSendResponseHeader(work);
    return rc == 0 ? 302 : 500;
}

int displayNagiosUserHelp(HWORK work) {
    return SendHelp(
        work, "Nagios User Management",
        {"Nagios keeps its own users for its web pages in its user file; contacts in the Nagios "
         "configuration decide what each user is shown.",
         "Create User adds a user with the password entered twice, or sets a new password for a "
         "user that exists; Delete User removes the user from the file.",
         "The default administrator account is nagiosadmin; give it a password here before using "
         "the Nagios pages.",
         "After changing the Nagios configuration files, verify them with /usr/sbin/nagios -v "
         "/etc/nagios/nagios.cfg and restart Nagios."});
}

int displayNagiosDetailHelp(HWORK work) {
    return SendHelp(work, "Nagios Service Detail",
                    {"The Nagios link opens the Nagios dashboard of this host in a new window, "
                     "with the state of every service on every host Nagios watches.",
                     "Log in there with a Nagios user; Nagios users are managed on the Nagios "
                     "User Management page."});
}

int displayGangliaHelp(HWORK work) {
    return SendHelp(work, "GANGLIA HELP", {});
}

}  // namespace zlk::health
