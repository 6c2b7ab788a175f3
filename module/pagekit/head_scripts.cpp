// Small scripts that pages put into their HEAD, and the applet starter.
#include <string>

#include "module_globals.h"
#include "page_helpers.h"

namespace {

int Send(HWORK work, const std::string &text) {
    return HttpSendDataResponse(work, text.data(), static_cast<int>(text.size()));
}

}  // namespace

extern "C" {

void AddUnmountJavaScriptCode(HWORK work) {
    std::string script = "<SCRIPT>\nfunction UnmountConfirm(device, mountPoint) {\n  if (confirm('";
    script += zlk::ScriptEscape(lnxMSG("Are You sure you want to unmount this device?"));
    script += "\\n\\n' + device + ' (' + mountPoint + ')\\n\\n";
    script += zlk::ScriptEscape(
        lnxMSG("File systems attached to this mount point will no longer be available."));
    script += "'))\n    window.location = '/";
    script += zlk::ScriptEscape(pzFSMountsService);
    script += "/";
    script += zlk::ScriptEscape(lnxMSG("UNMOUNT"));
    script +=
        "/' + encodeURI(mountPoint).replace(/#/g, '%23').replace(/\\?/g, '%3F');\n}\n</SCRIPT>\n";
    Send(work, script);
}

void AddBrowseSelectCode(HWORK work) {
    Send(work,
         "<SCRIPT>\nfunction BrowseSelect(objectName) {\n"
         "  if (window.opener && window.opener.UpdateFSSelection)\n"
         "    window.opener.UpdateFSSelection(objectName);\n"
         "  window.close();\n}\n</SCRIPT>\n");
}

int ZLK_AppletHTMLMethod(HWORK work, const char *applet, const char *const *names,
                         const char *const *values) {
    std::string script =
        "<SCRIPT SRC=\"/sys/login/zlkapplet.js\"></SCRIPT>\n<SCRIPT>\nZLKStartApplet('";
    script += zlk::ScriptEscape(applet ? applet : "");
    script += "' ";
    for (int i = 0; names && names[i] && names[i][0]; ++i) {
        script += ",'" + zlk::ScriptEscape(names[i]) + "', '" +
                  zlk::ScriptEscape(values && values[i] ? values[i] : "") + "' ";
    }
    script += ");\n</SCRIPT>\n";
    Send(work, script);
    return 200;
}

}  // extern "C"
