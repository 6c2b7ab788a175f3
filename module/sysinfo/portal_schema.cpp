// Extending the directory's schema for group operations with the directory
// product's schema tool. The administrator's password reaches the tool on its
// standard input, never on a command line, and is never put into the form.
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "pagekit/module_globals.h"
#include "sysinfo/portal_config.h"
#include "sysinfo/sysinfo_internal.h"

namespace zlk::sysinfo {
namespace {

constexpr char kSchemaFile[] = "/opt/tarvek/zlk/zlk.sch";
constexpr char kToolName[] = "kvssch";
constexpr char kProductTool[] = "/opt/tarvek/Cindrel/bin/kvssch";
constexpr int kToolTimeoutMs = 120000;

std::string FindTool() {
    const char *path = getenv("PATH");
    std::string_view rest = path ? path : "/usr/bin:/bin";
    while (true) {
        const size_t colon = rest.find(':');
        const std::string dir(rest.substr(0, colon));
        if (!dir.empty() && dir[0] == '/') {
            const std::string candidate = dir + "/" + kToolName;
            if (access(candidate.c_str(), X_OK) == 0) return candidate;
        }
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    const std::string product = PortalPath(kProductTool);
    return access(product.c_str(), X_OK) == 0 ? product : std::string();
}

// An operand that no tool can take for an option.
bool IsOperand(const std::string &text) {
    if (text.empty() || text[0] == '-' || text.size() > 1024) return false;
    for (const unsigned char c : text)
        if (c < 0x20 || c == 0x7f) return false;
    return true;
}

}  // namespace

bool GetExtendSchemaCredentials(HWORK work, SchemaCredentials &credentials) {
    credentials.tool = FindTool();
    if (credentials.tool.empty()) {
        credentials.problem =
            T("Unable to access the kvssch utility, Cindrel may not be installed on this host.");
        return false;
    }
    char name[1024];
    uint32_t size = sizeof name - 1;
    const int rc = serviceGetUserLoginInfo(work, name, &size, nullptr, nullptr, nullptr);
    if (rc != 0) {
        char text[128];
        snprintf(text, sizeof text,
                 "Unable to get the ZLK user name from lanternd (serviceGetUserLoginInfo failed : "
                 "%d)",
                 rc);
        credentials.problem = text;
        return false;
    }
    credentials.user.assign(name, std::min<size_t>(size, sizeof name - 1));
    credentials.user.resize(strnlen(credentials.user.c_str(), credentials.user.size()));
    return true;
}

int SchemaFormPage(HWORK work) {
    SchemaCredentials credentials;
    if (!GetExtendSchemaCredentials(work, credentials))
        return SendPortalPage(work, "Zelkova Schema Management", PortalError(credentials.problem));
    std::string body = std::string("<FORM METHOD=POST ACTION=\"/") + pzPortalConfiguration +
                       "/EXTEND_KVSSCH\"><TABLE>\n";
    body += "<TR><TD><LABEL FOR=ZLK_SCHEMA_FILE>" + Html(T("Schema File")) +
            "</LABEL></TD><TD><INPUT TYPE=text ID=ZLK_SCHEMA_FILE NAME=ZLK_SCHEMA_FILE SIZE=48 "
            "READONLY VALUE=\"" +
            Html(PortalPath(kSchemaFile)) + "\"></TD></TR>\n";
    body += "<TR><TD><LABEL FOR=USERNAME>" + Html(T("Cindrel Administrator FDN")) +
            "</LABEL></TD><TD><INPUT TYPE=text ID=USERNAME NAME=USERNAME SIZE=48 VALUE=\"" +
            Html(credentials.user) + "\"></TD></TR>\n";
    body += "<TR><TD><LABEL FOR=PASSWORD>" + Html(T("Password")) +
            "</LABEL></TD><TD><INPUT TYPE=password ID=PASSWORD NAME=PASSWORD SIZE=48 "
            "AUTOCOMPLETE=off></TD></TR>\n";
    body += "</TABLE><INPUT TYPE=submit VALUE=\"" + Html(T("Extend Schema")) + "\"></FORM>\n";
    return SendPortalPage(work, "Zelkova Schema Management", body);
}

int ExtendSchema(HWORK work) {
    std::string_view raw;
    FormFields form;
    if (!FirstBodyBuffer(work, raw) || !form.Parse(raw)) {
        HttpSendErrorResponse(work, 400);
        return 400;
    }
    const std::string file = form.Value("ZLK_SCHEMA_FILE");
    const std::string user = form.Value("USERNAME");
    std::string password = form.Value("PASSWORD");
    if (file.empty() || user.empty() || password.empty())
        return SendPortalPage(
            work, "Zelkova Schema Management",
            PortalError(T("Error : Invalid parameters, you must provide an Cindrel "
                          "Administrator FDN and a password.")));
    if (!IsOperand(file) || file[0] != '/' || !IsOperand(user) ||
        password.find_first_of("\r\n") != std::string::npos)
        return SendPortalPage(
            work, "Zelkova Schema Management",
            PortalError(T("Error : a field holds characters the schema tool cannot "
                          "take.")));
    const std::string tool = FindTool();
    if (tool.empty())
        return SendPortalPage(
            work, "Zelkova Schema Management",
            PortalError(T("Unable to access the kvssch utility, Cindrel may not be "
                          "installed on this host.")));
    const std::vector<std::string> argv{tool, user, file};
    const ToolRun run =
        RunTool(argv, kToolTimeoutMs, RunOptions::Errors::Joined, 1 << 20, password + "\n");
    explicit_bzero(password.data(), password.size());
    AuditRun(work, "schema.extend", file, run.result);
    return SendPortalPage(work, "Zelkova Schema Management", OutcomeHtml(argv, run));
}

}  // namespace zlk::sysinfo
