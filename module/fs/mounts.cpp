// "Mounts": a mounted file system's usage page and its unmount.
#include <strings.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>

#include "fs_internal.h"
#include "fs_pages.h"
#include "pagekit/audit_trail.h"
#include "pagekit/page_helpers.h"
#include "pagekit/request_checks.h"

namespace zlk::fs {

int fsInfoMethod(HWORK work, const std::string &mountPoint) {
    std::string output;
    int status = 0;
    RunCommand(
        {"df", "-hPT"}, RunAs::Daemon,
        [&](std::string_view line) {
            output.append(line);
            output += '\n';
            return output.size() < (1u << 20);
        },
        &status);
    if (StartPage(work, T("File System Information"), "/MainHelp", AddUnmountJavaScriptCode) != 0)
        return 500;
    MountUsage u;
    if (!FindMountUsage(output, mountPoint, u)) {
        HttpSendDataSprintf(work, "<P>%s</P>\n", HtmlEscape(mountPoint).c_str());
        EndPage(work);
        return 200;
    }
    const int used = std::atoi(u.usePercent.c_str());
    const int freePercent = used >= 0 && used <= 100 ? 100 - used : 0;
    std::string text = "<TABLE WIDTH=\"100%\" CELLSPACING=0 CELLPADDING=3 BORDER=0>\n";
    bool dark = false;
    auto row = [&](const char *label, const std::string &valueHtml) {
        dark = !dark;
        text += std::string("<TR ") + (dark ? pzSTRIPE_DARK : pzSTRIPE_LIGHT) +
                "><TD CLASS=tablecol WIDTH=\"30%\">" + HtmlEscape(T(label)) +
                "</TD><TD CLASS=tablecol>" + valueHtml + "</TD></TR>\n";
    };
    row("File System", HtmlEscape(u.device));
    row("Mount Point", HtmlEscape(u.mountPoint));
    row("Type", HtmlEscape(u.type));
    row("Size", HtmlEscape(u.size + "B"));
    row("In Use", HtmlEscape(u.used + "B"));
    char figure[96];
    snprintf(figure, sizeof figure, "(%d%%,  %s %s)", freePercent,
             HtmlEscape(u.available + "B").c_str(), HtmlEscape(T("Free")).c_str());
    row("Free Space",
        "<TABLE WIDTH=300 CELLSPACING=0 CELLPADDING=0 BORDER=1><TR><TD BGCOLOR=#26A9E0 WIDTH=\"" +
            std::to_string(100 - freePercent) + "%\">&nbsp;</TD><TD BGCOLOR=#E8EAE9 WIDTH=\"" +
            std::to_string(freePercent) + "%\">&nbsp;</TD></TR></TABLE>" + figure);
    text +=
        "</TABLE><BR>\n<FORM METHOD=POST ACTION=\"/hbxdinv/DOIT2\"><INPUT TYPE=hidden "
        "NAME=TARGETDIR VALUE=\"" +
        HtmlEscape(u.mountPoint) + "\"><INPUT TYPE=submit VALUE=\"" +
        HtmlEscape(T("File System Inventory")) + "\">";
    if (u.type == "smbfs" || u.type == "hbxfs" || u.type == "nfs") {
        text += "&nbsp;<INPUT TYPE=button VALUE=\"" + HtmlEscape(T("Unmount")) +
                "\" onclick=\"UnmountConfirm('" + ScriptInAttribute(u.device) + "', '" +
                ScriptInAttribute(u.mountPoint) + "')\">";
    }
    text += "</FORM>\n";
    SendRaw(work, text);
    EndPage(work);
    return 200;
}

}  // namespace zlk::fs

extern "C" int mountInterfaceMethod(HWORK work, const char *, int, uint32_t rights) {
    using namespace zlk;
    using namespace zlk::fs;
    if (IsNotice(rights)) return 0;
    std::string path;
    if (!RequestPath(work, path)) return 400;
    std::string_view rest(path);
    constexpr std::string_view kService = "/Mounts/";
    if (rest.size() < kService.size() ||
        strncasecmp(rest.data(), kService.data(), kService.size()) != 0)
        return 400;
    rest.remove_prefix(kService.size());
    auto take = [&](std::string_view word) {
        if (rest.substr(0, word.size()) != word) return false;
        rest.remove_prefix(word.size());
        return true;
    };
    if (take("FSINFO")) {
        if (rest.empty() || rest[0] != '/') return 400;
        return fsInfoMethod(work, std::string(rest));
    }
    if (take(lnxMSG("UNMOUNT")) || take("UNMOUNT")) {
        if (rest.size() >= 2 && rest[0] == '/' && rest[1] == '/') rest.remove_prefix(1);
        if (rest.empty() || rest[0] != '/') return 400;
        // Unmounting changes the system: another site's page may not ask for it.
        if (zlk::IsCrossSite(work)) {
            HttpSendErrorResponse(work, 403);
            return 403;
        }
        int status = -1;
        const int rc = zlk::RunCommand(
            {"umount", "--", std::string(rest)}, zlk::RunAs::Daemon,
            [](std::string_view) { return true; }, &status);
        const bool failed = rc != 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0;
        zlk::AuditCommand(work, "filesystem.unmount", rest, rc, status);
        if (HttpSendSuccessfulResponse(work, HttpReturnString(5)) != 0) return 500;
        std::string script = "<HTML><BODY><SCRIPT>";
        if (failed)
            script += "alert('" +
                      zlk::ScriptEscape(T("Error, unable to unmount, check to see if this "
                                          "mounted file system is in use!")) +
                      "');";
        script += "window.location=\"/main.html\";</SCRIPT></BODY></HTML>\n";
        SendRaw(work, script);
        return 200;
    }
    return 400;
}
