// The daemon's own configuration page: its words, and the overview of
// configuration files, restarts, logs, certificates, schema and core files.
// Everything that changes something is a same-site POST.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>

#include "pagekit/module_globals.h"
#include "pagekit/module_paths.h"
#include "sysinfo/portal_config.h"
#include "sysinfo/sysinfo_internal.h"
#include "sysinfo/sysinfo_pages.h"

namespace zlk::sysinfo {

std::string PortalPath(const char *path) {
    std::string out;
    return SystemPath(path, out) ? out : std::string(path);
}

std::string PortalActionForm(const char *word, const std::string &label, const char *confirmFn) {
    return std::string("<FORM METHOD=POST ACTION=\"/") + pzPortalConfiguration + "/" + word +
           "\" STYLE=\"display:inline\"" +
           (confirmFn ? std::string(" onsubmit=\"return ") + confirmFn + "()\"" : std::string()) +
           "><INPUT TYPE=submit VALUE=\"" + Html(label) + "\"></FORM>\n";
}

std::string PortalError(const std::string &text) {
    return "<P><FONT COLOR=#8b0000><B>" + Html(text) + "</B></FONT></P>\n";
}

int SendPortalPage(HWORK work, const char *title, const std::string &body) {
    if (StartPage(work, T(title), nullptr, nullptr, true) != 0) {
        HttpSendErrorResponse(work, 500);
        return 500;
    }
    SendRaw(work, body);
    EndPage(work);
    HttpEndDataResponse(work);
    return 200;
}

namespace {

constexpr char kSbinDirectory[] = "/opt/tarvek/lanternd/sbin";

void WriteConfirmations(HWORK work) {
    const bool coresOn = [] {
        rlimit limit{};
        return getrlimit(RLIMIT_CORE, &limit) == 0 && limit.rlim_cur != 0;
    }();
    const auto ask = [](const std::string &text) {
        return std::string("  return confirm('") + ScriptEscape(text) + "');\n";
    };
    std::string s = "<SCRIPT TYPE=\"text/javascript\">\n";
    s += "function confirmRestart() {\n" +
         ask(std::string(T("Are you sure you want to restart Zelkova?")) + "\n\n" +
             T("Services provided by lanternd will temporarily be disabled.")) +
         "}\n";
    s += "function confirmNagiosRestart() {\n" +
         ask(T("Are you sure you want to restart Nagios?")) + "}\n";
    s += "function confirmCoreFile() {\n" +
         ask(std::string(coresOn ? T("Are you sure you want to disable lanternd core files?")
                                 : T("Are you sure you want to enable lanternd core files?")) +
             "\n\n" + T("Doing so requires a restart of lanternd.")) +
         "}\n";
    s += "function confirmCertificateChange() {\n" +
         ask(std::string(T("Warning: In order to use any certificate changes, the lanternd "
                           "daemon will have to be restarted. ")) +
             T("Are you sure you want to change the certificate configuration?")) +
         "}\n";
    s += "</SCRIPT>\n";
    SendRaw(work, s);
}

std::string Group(const char *title) {
    return std::string("<H3>") + Html(T(title)) + "</H3>\n";
}

std::string EditLink(const char *path, const char *label) {
    return "<LI><A HREF=\"" + UrlPath(PortalPath(path)) + "?EDIT\">" + Html(T(label)) +
           "</A></LI>\n";
}

std::string InterfaceGroup() {
    return Group("HTTP Interface Management") + "<P><B>" +
           Html(T("WARNING: You must restart lanternd in order to apply changes in these config "
                  "files.")) +
           "</B></P>\n<UL>\n" +
           EditLink("/etc/opt/tarvek/lanternd.conf", "Edit lanternd config file") +
           EditLink("/etc/pam.d/lanternd", "Edit lanternd PAM config file") + "</UL>\n";
}

std::string NagiosGroup() {
    std::string s = Group("Nagios Configuration Options") + "<UL>\n";
    for (const char *file :
         {"/etc/nagios/cgi.cfg", "/etc/nagios/command.cfg", "/etc/nagios/nagios.cfg",
          "/etc/nagios/objects/commands.cfg", "/etc/nagios/objects/contacts.cfg"}) {
        const std::string label = std::string(T("Edit")) + " " + file;
        s +=
            "<LI><A HREF=\"" + UrlPath(PortalPath(file)) + "?EDIT\">" + Html(label) + "</A></LI>\n";
    }
    s += "<LI><A HREF=\"/BWHealth/nagiosusers\">" + Html(T("Nagios User Management")) +
         "</A></LI>\n</UL>\n<P>";
    s += PortalActionForm("RESTART_NAGIOS", T("Restart Nagios"), "confirmNagiosRestart");
    s += PortalActionForm("RESTART_WARN", T("Restart lanternd"), "confirmRestart");
    return s + "</P>\n";
}

std::string LogGroup() {
    return Group("HTTP Logs") +
           "<UL>\n<LI><A HREF=\"/var/log/messages?TAIL=on&amp;Pattern=lanternd&amp;Lines=100\">" +
           Html(T("View last 100 log entries")) +
           "</A></LI>\n<LI><A HREF=\"/var/log/messages?TAIL=on&amp;Pattern=lanternd\">" +
           Html(T("View entire log")) + "</A></LI>\n<LI><A HREF=\"/" + pzPortalConfiguration +
           "/AUDIT\">" + Html(T("View the audit trail (who changed what)")) + "</A></LI>\n</UL>\n";
}

std::string CreateLink() {
    return std::string("<P><A HREF=\"/") + pzPortalConfiguration + "/CREATE_FORM_CERT\">" +
           Html(T("Create an OpenSSL Certificate and configure lanternd to use the OpenSSL "
                  "Certificate.")) +
           "</A></P>\n";
}

std::string CertificateGroup(HWORK work) {
    const CertificateSetup setup = ReadCertificateSetup(work);
    std::string s = Group("Zelkova Certificate Management");
    const char *caName = setup.distributionIsLink ? "Cindrel" : "VARN";
    if (!setup.exists) {
        s += "<P><B>" + Html(T("WARNING: Certificate not found.")) + "</B></P>\n" + CreateLink();
    } else if (!setup.usesDistribution) {
        s += "<P>" +
             Html(T("lanternd has been configured to use an OpenSSL generated certificate.")) +
             "</P>\n<P><A HREF=\"/" + pzPortalConfiguration + "/VIEW_CERT\">" +
             Html(T("View Certificate(s)")) + "</A></P>\n";
        if (!setup.distributionExists) {
            s += "<P><B>" + Html(T("WARNING: VARN CA Certificate not found. ")) + "</B></P>\n" +
                 CreateLink();
        } else {
            const std::string label =
                std::string(T("Configure lanternd to use the ")) + caName + " CA Certificate";
            s += "<P>" + PortalActionForm("USE_VARN_CERT", label, "confirmCertificateChange") +
                 "</P>\n";
        }
    } else {
        s += "<P>" +
             Html(std::string("lanternd has been configured to use the ") + caName +
                  " CA certificate.") +
             "</P>\n" + CreateLink();
    }
    s += "<P>" +
         PortalActionForm("SSL_CONFIG",
                          allowSSLV2Certs ? T("Disable access using SSLv2 Certificates")
                                          : T("Enable access using SSLv2 Certificates"),
                          "confirmCertificateChange") +
         "</P>\n";
    return s;
}

std::string SchemaGroup(HWORK work) {
    std::string s = Group("Zelkova Schema Management");
    SchemaCredentials credentials;
    if (!GetExtendSchemaCredentials(work, credentials)) {
        return s + "<P>" +
               Html(T("Disabled: You must be logged in as a Cindrel user with admin rights to "
                      "apply Zelkova schema extensions.")) +
               "</P>\n";
    }
    return s + "<P><A HREF=\"/" + pzPortalConfiguration + "/EXTEND_KVSSCH_FORM\">" +
           Html(T("Extend Cindrel Schema for Group Operations.")) + "</A></P>\n";
}

std::string CoreFileGroup() {
    // Cores land in the working directory: the daemon's own, not /tmp.
    const std::string sbin = PortalPath(kSbinDirectory);
    if (chdir(sbin.c_str()) != 0) {
        // Keep the current directory; the page shows which one it is.
    }
    rlimit limit{};
    const bool on = getrlimit(RLIMIT_CORE, &limit) == 0 && limit.rlim_cur != 0;
    std::string s = Group("lanternd Daemon Core File");
    if (on) {
        char cwd[PATH_MAX];
        const char *where = getcwd(cwd, sizeof cwd) ? cwd : "?";
        s += "<P>" + Html(T("Enabled")) + "<BR>" + Html(T("Current Working Directory:")) + " " +
             Html(where) + "</P>\n";
    } else {
        s += "<P>" + Html(T("Disabled")) + "</P>\n";
    }
    // A daemon that switches file-system identities dumps core only when the
    // kernel allows it for such processes.
    std::string dumpable;
    if (ReadKernelFile("/proc/sys/fs/suid_dumpable", dumpable)) {
        while (!dumpable.empty() && (dumpable.back() == '\n' || dumpable.back() == ' '))
            dumpable.pop_back();
        s += "<P>fs.suid_dumpable = " + Html(dumpable) +
             (dumpable == "0" ? " (" + Html(T("no core files are written while this is 0")) + ")"
                              : std::string()) +
             "</P>\n";
    }
    s += "<P>" + PortalActionForm("CORE_FILE", on ? T("Disable") : T("Enable"), "confirmCoreFile") +
         "</P>\n";
    return s;
}

int OverviewPage(HWORK work) {
    if (StartPage(work, T("Zelkova Configuration Options"), nullptr, nullptr, true) != 0) {
        HttpSendErrorResponse(work, 500);
        return 500;
    }
    WriteConfirmations(work);
    SendRaw(work, InterfaceGroup() + NagiosGroup() + LogGroup() + CertificateGroup(work) +
                      SchemaGroup(work) + CoreFileGroup());
    EndPage(work);
    HttpEndDataResponse(work);
    return 200;
}

enum class Act {
    RestartDaemon,
    RestartNagios,
    CoreFile,
    ViewCertificate,
    CertificateForm,
    CreateCertificate,
    UseDistributionCertificate,
    SSLv2Switch,
    SchemaForm,
    ExtendSchema,
    AuditTrail,
};
struct Word {
    const char *word;
    Act act;
    bool changes;  // only as a same-site POST
};
constexpr Word kWords[] = {
    {"RESTART_WARN", Act::RestartDaemon, true},
    {"RESTART_NAGIOS", Act::RestartNagios, true},
    {"CORE_FILE", Act::CoreFile, true},
    {"VIEW_CERT", Act::ViewCertificate, false},
    {"CREATE_FORM_CERT", Act::CertificateForm, false},
    {"CREATE_CERT", Act::CreateCertificate, true},
    {"USE_VARN_CERT", Act::UseDistributionCertificate, true},
    {"SSL_CONFIG", Act::SSLv2Switch, true},
    {"EXTEND_KVSSCH_FORM", Act::SchemaForm, false},
    {"EXTEND_KVSSCH", Act::ExtendSchema, true},
    {"AUDIT", Act::AuditTrail, false},
};

// The path after "VIEW_CERT/", or the CERT_FILE field of the query.
std::string CertificatePathOf(const std::vector<std::string> &words, const char *query,
                              int queryLength) {
    std::string path;
    for (size_t i = 1; i < words.size(); ++i) path += "/" + words[i];
    if (!path.empty() || !query || queryLength < 1) return path;
    std::string_view text(query, static_cast<size_t>(queryLength));
    if (text.front() == '?') text.remove_prefix(1);
    FormFields fields;
    return fields.Parse(text) ? fields.Value("CERT_FILE") : std::string();
}

int Dispatch(HWORK work, const char *query, int queryLength) {
    const std::vector<std::string> words = PathWords(work);
    if (words.empty()) return OverviewPage(work);
    for (const Word &w : kWords) {
        if (words[0] != w.word) continue;
        if (w.changes) {
            // A GET, or a form of another site, changes nothing.
            if (!IsPost(work)) return OverviewPage(work);
            if (IsCrossSite(work))
                return RefuseAction(work,
                                    "Cross-site requests may not change the daemon's "
                                    "configuration.");
        }
        switch (w.act) {
            case Act::RestartDaemon:
                return RestartPage(work, RestartTarget::Daemon);
            case Act::RestartNagios:
                return RestartPage(work, RestartTarget::Nagios);
            case Act::CoreFile:
                return SwitchCoreFiles(work);
            case Act::ViewCertificate:
                return ViewCertificatePage(work, CertificatePathOf(words, query, queryLength));
            case Act::CertificateForm:
                return CertificateFormPage(work);
            case Act::CreateCertificate:
                return CreateCertificate(work);
            case Act::UseDistributionCertificate:
                return UseDistributionCertificate(work);
            case Act::SSLv2Switch:
                return SwitchSSLv2Certificates(work);
            case Act::SchemaForm:
                return SchemaFormPage(work);
            case Act::ExtendSchema:
                return ExtendSchema(work);
            case Act::AuditTrail:
                return AuditTrailPage(work);
        }
    }
    return OverviewPage(work);
}

}  // namespace
}  // namespace zlk::sysinfo

extern "C" int portalConfigMethod(HWORK work, const char *query, int queryLength, uint32_t rights) {
    if (zlk::IsNotice(rights)) return 0;
    return zlk::sysinfo::Dispatch(work, query, queryLength);
}
