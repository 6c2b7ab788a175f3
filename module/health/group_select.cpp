// Choosing a group: the group chooser, a new empty group, an uploaded group
// file, deleting a group file, and the help pages of the group pages.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "group_internal.h"
#include "pagekit/audit_trail.h"
#include "pagekit/escaping.h"
#include "pagekit/module_globals.h"
#include "pagekit/module_paths.h"
#include "pagekit/page_helpers.h"
#include "pagekit/page_pieces.h"

namespace zlk::health {
namespace {

std::string Html(std::string_view text) {
    return HtmlEscape(text);
}

int Finish(HWORK work) {
    EndPage(work);
    HttpEndDataResponse(work);
    return 200;
}

int HelpPage(HWORK work, const char *title, std::initializer_list<const char *> paragraphs) {
    if (HttpSendSuccessfulResponse(work, HttpReturnString(5)) != 0 ||
        BuildAndSendHelpHeader(work, T(title), 0) != 0)
        return 500;
    std::string out;
    for (const char *text : paragraphs) out += "<P>" + Html(T(text)) + "</P>\n";
    SendRaw(work, out);
    return Finish(work);
}

}  // namespace

int SelectGroupPage(const GroupRequest &request) {
    HWORK work = request.call.work;
    int error = 0;
    const std::vector<std::string> names = ListGroupFiles(work, &error);
    const std::string help = GroupURL("SELECT_METHOD_HELP");
    if (StartPage(work, T("Select Group"), help.c_str(), nullptr, true) != 0) return 500;
    std::string out = "<P>";
    char text[512];
    std::snprintf(text, sizeof text, T("Number of group files in the //%s%s directory : "),
                  ServerName(), "/opt/tarvek/zlk/ZLKGroups");
    out += Html(text) + std::to_string(names.size()) + "</P>\n";
    if (error != 0 && error != ENOENT)
        out += "<P>" + Html(T("The group directory cannot be read:")) + " " +
               Html(std::strerror(error)) + "</P>\n";
    // The delete button posts (a same-site request) after the question.
    out +=
        "<SCRIPT>\nfunction ZLKDeleteGroup(form) {\n"
        "  var name = form.GROUP_NAME.value;\n"
        "  if (!name) return false;\n"
        "  if (!confirm('" +
        ScriptEscape(T("Are You sure you want to delete this file?")) +
        "\\n' + name)) return false;\n"
        "  form.action = '/" +
        ScriptEscape(std::string(pzGroupOperationsService)) +
        "/DELETE_GROUP/' + encodeURIComponent(name);\n"
        "  return true;\n}\n</SCRIPT>\n";
    out += "<FORM METHOD=POST ACTION=\"" + Html(GroupURL("SELECTED_GROUP")) +
           "\" NAME=groups><SELECT NAME=GROUP_NAME ARIA-LABEL=\"" + Html(T("Server groups")) +
           "\" SIZE=10>\n";
    for (const std::string &name : names)
        out += "<OPTION VALUE=\"" + Html(name) + "\">" + Html(name) + "</OPTION>\n";
    out += "</SELECT><BR><INPUT TYPE=submit VALUE=\"" + Html(T("Build Group")) +
           "\"> <INPUT TYPE=submit NAME=DELETE VALUE=\"" + Html(T("Delete Group")) +
           "\" ONCLICK=\"return ZLKDeleteGroup(this.form)\"></FORM>\n";
    out += "<HR><FORM METHOD=POST ENCTYPE=\"multipart/form-data\" ACTION=\"" +
           Html(GroupURL("GROUP_FILE")) + "\">" +
           Html(T("Browse to select a group configuration from a file:")) +
           " <INPUT TYPE=file NAME=GROUP_FILE ARIA-LABEL=\"" + Html(T("Group configuration file")) +
           "\"> <INPUT TYPE=submit VALUE=\"" + Html(T("Load")) + "\"></FORM>\n";
    out += "<HR><FORM METHOD=POST ACTION=\"" + Html(GroupURL("GET_GROUP_FROM_DIR_OBJECT")) + "\">" +
           Html(T("Load the group for this object: ")) +
           "<INPUT TYPE=text NAME=OBJECT_NAME ARIA-LABEL=\"" + Html(T("Directory object")) +
           "\" SIZE=50> <A HREF=\"" + Html(GroupURL("SELECT_OBJECT")) + "\" TARGET=_blank>" +
           Html(T("Browse")) + "</A> <INPUT TYPE=submit VALUE=\"" + Html(T("Load")) +
           "\"></FORM>\n";
    SendRaw(work, out);
    return Finish(work);
}

int NewGroupPage(const GroupRequest &request) {
    return SendGroupPage(request, Group{}, false);
}

int GroupFileUpload(const GroupRequest &request) {
    char type[512];
    uint32_t size = sizeof type - 1;
    if (HttpQueryInfo(request.call.work, HTTP_QUERY_CONTENT_TYPE, type, &size) != 0) size = 0;
    type[std::min<size_t>(size, sizeof type - 1)] = '\0';
    std::string text;
    FormPairs pairs;
    if (!UploadedFileText(type, request.body, text) ||
        !ParseFormPairs(GroupFileToForm(text), pairs)) {
        const std::string body = "<HTML><BODY><P>" +
                                 Html(T("The uploaded group file is not valid.")) +
                                 "</P></BODY></HTML>\n";
        HttpSendErrorPackageResponse(request.call.work, 400, body.c_str(),
                                     static_cast<int>(body.size()));
        return 400;
    }
    const Group group = GroupFromPairs(pairs);
    return SendGroupPage(request, group, group.settings.fullScreen);
}

int DeleteGroupAction(const GroupRequest &request) {
    const std::string name = request.words.size() == 2 ? request.words[1] : "";
    if (!ValidGroupName(name))
        return RefuseGroupRequest(request.call.work,
                                  "A group name is one file name: no \"/\" and no \"..\".");
    const int rc = DeleteGroupFile(request.call.work, name);
    AuditAction(request.call.work, "group.delete", name, rc);
    if (StartPage(request.call.work, T("Delete Group")) != 0) return 500;
    std::string out;
    if (rc != 0)
        out = "<P>" + Html(T("An error occurred while attempting to delete this file.")) + " " +
              Html(name) + " (" + Html(std::strerror(rc)) + ")</P>\n";
    else
        out = "<P>" + Html(T("Deleted the group file")) + " " + Html(name) + "</P>\n";
    out += "<P><A HREF=\"/" + Html(std::string(pzSelectGroupService)) + "\">" +
           Html(T("Select Group")) + "</A></P>\n";
    SendRaw(request.call.work, out);
    return Finish(request.call.work);
}

int GroupHelpPage(const GroupRequest &request) {
    return HelpPage(request.call.work, "ZLK Group Health Monitor",
                    {"A group page shows the health of servers, services and ports, each at its "
                     "place over an optional map, and refreshes itself.",
                     "Add items with their name, type, address and port. Items of another "
                     "console may carry credentials, or use your own (single sign-on); "
                     "passwords are kept by this server only while it runs and are never "
                     "written to a group file, a cookie or the directory.",
                     "A GROUP item shows the worst state of the items of the group it names.",
                     "With mail switched on, an item that stays suspect or critical is mailed "
                     "after the first time, then again after every repeat time."});
}

int SelectMethodHelpPage(const GroupRequest &request) {
    return HelpPage(request.call.work, "Select Group",
                    {"Choose a saved group and build its page, delete a group file, load a group "
                     "from a file, or load the group stored in a directory object."});
}

int ServerFileHelpPage(const GroupRequest &request) {
    return HelpPage(request.call.work, "ZLK Group File",
                    {"A group file could not be written in the group directory. Its directory "
                     "must exist and be writable by your login."});
}

}  // namespace zlk::health
