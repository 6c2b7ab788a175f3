// The information and attribute pages of one entry, with the forms of the
// operations that apply to it.
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "fs_internal.h"
#include "fs_pages.h"
#include "pagekit/page_helpers.h"

namespace zlk::fs {
namespace {

std::string UserName(uid_t uid) {
    std::vector<char> buffer(4096);
    struct passwd pw;
    struct passwd *found = nullptr;
    if (getpwuid_r(uid, &pw, buffer.data(), buffer.size(), &found) == 0 && found)
        return found->pw_name;
    return "UNKNOWN";
}

std::string GroupName(gid_t gid) {
    std::vector<char> buffer(16384);
    struct group gr;
    struct group *found = nullptr;
    if (getgrgid_r(gid, &gr, buffer.data(), buffer.size(), &found) == 0 && found)
        return found->gr_name;
    return "UNKNOWN";
}

struct PermissionBox {
    const char *id;
    mode_t bit;
    const char *label;
    const char *forFile;
    const char *forDirectory;
};
constexpr PermissionBox kBoxes[] = {
    {"IRUSR", S_IRUSR, "User Read", "The owner can read the file.",
     "The owner can list the directory's entries."},
    {"IWUSR", S_IWUSR, "User Write", "The owner can change the file.",
     "The owner can create, rename and delete entries in the directory."},
    {"IXUSR", S_IXUSR, "User Execute", "The owner can run the file as a program.",
     "The owner can enter the directory and reach its entries."},
    {"IRGRP", S_IRGRP, "Group Read", "Members of the group can read the file.",
     "Members of the group can list the directory's entries."},
    {"IWGRP", S_IWGRP, "Group Write", "Members of the group can change the file.",
     "Members of the group can create, rename and delete entries in the directory."},
    {"IXGRP", S_IXGRP, "Group Execute", "Members of the group can run the file as a program.",
     "Members of the group can enter the directory and reach its entries."},
    {"IROTH", S_IROTH, "Other Read", "All other users can read the file.",
     "All other users can list the directory's entries."},
    {"IWOTH", S_IWOTH, "Other Write", "All other users can change the file.",
     "All other users can create, rename and delete entries in the directory."},
    {"IXOTH", S_IXOTH, "Other Execute", "All other users can run the file as a program.",
     "All other users can enter the directory and reach its entries."},
};

void Row(std::string &text, bool &dark, const char *label, const std::string &value) {
    text += std::string("<TR ") + (dark ? pzSTRIPE_DARK : pzSTRIPE_LIGHT) +
            "><TD CLASS=tablecol WIDTH=\"30%\">" + HtmlEscape(T(label)) +
            "</TD><TD CLASS=tablecol>" + HtmlEscape(value) + "</TD></TR>\n";
    dark = !dark;
}

// A form with one text field whose button submits only with a value and
// after the user confirms.
std::string FieldForm(const std::string &action, const char *button, const char *field,
                      const std::string &value, const std::string &confirmText, int width = 60) {
    return std::string("<FORM NAME=") + field + "Form METHOD=POST ACTION=\"" + HtmlEscape(action) +
           "\">" + "<INPUT TYPE=button VALUE=\"" + HtmlEscape(T(button)) +
           "\" onclick=\"if (this.form." + field + ".value != '' &amp;&amp; confirm('" +
           ScriptInAttribute(confirmText) +
           "')) this.form.submit();\">&nbsp;<INPUT TYPE=text NAME=" + field + " ARIA-LABEL=\"" +
           HtmlEscape(T(button)) + "\" SIZE=" + std::to_string(width) + " VALUE=\"" +
           HtmlEscape(value) + "\"></FORM>\n";
}

std::string ButtonForm(const std::string &action, const char *button,
                       const std::string &confirmText) {
    return "<FORM METHOD=POST ACTION=\"" + HtmlEscape(action) +
           "\"><INPUT TYPE=hidden NAME=X VALUE=1>" + "<INPUT TYPE=button VALUE=\"" +
           HtmlEscape(T(button)) + "\" onclick=\"if (confirm('" + ScriptInAttribute(confirmText) +
           "')) this.form.submit();\"></FORM>\n";
}

void SendOperationForms(HWORK work, const std::string &path, const struct stat &st, bool isLink) {
    const std::string url = EntryUrl(path);
    std::string text = "<BR><TABLE CELLPADDING=3><TR><TD>\n";
    if (S_ISDIR(st.st_mode)) {
        const std::string createConfirm =
            T("Are you sure that you want to create this subdirectory?");
        if (path != "/") {
            text += isLink
                        ? ButtonForm(url + "?REMOVE_FOLDER", "Delete Symbolic Link",
                                     T("Warning, this entry is just a symbolic link, the directory "
                                       "contents will not be deleted!"))
                        : ButtonForm(url + "?REMOVE_FOLDER", "Delete Directory and Contents",
                                     T("Warning, all files and subdirectories in this directory "
                                       "will be lost! Are you sure that you want to delete this "
                                       "directory?"));
            text += FieldForm(url + "?RENAME_FOLDER", isLink ? "Rename Link" : "Rename Directory",
                              "RENAME_FOLDER_NAME", path,
                              T("Are you sure that you want to rename this directory?"));
        }
        text += FieldForm(url + "?CREATE_FOLDER", "Create Subdirectory", "CREATE_FOLDER_NAME", "",
                          createConfirm);
        if (path != "/")
            text += FieldForm(url + "?CREATE_SYMLINK", "Create Symbolic Link", "SYMLINK_PATH", "",
                              std::string(T("Create this symbolic link?")) + " -> " + path);
    } else {
        text += "<FORM METHOD=GET ACTION=\"" + HtmlEscape(url) +
                "\"><INPUT TYPE=hidden NAME=EDIT VALUE=1>"
                "<INPUT TYPE=submit VALUE=\"" +
                HtmlEscape(T("Edit")) + "\"></FORM>\n";
        text += ButtonForm(url + "?DELETE", "Delete",
                           isLink ? T("Are you sure that you want to delete this symbolic link?")
                                  : T("Are you sure that you want to delete this file?"));
        const int width = static_cast<int>(std::min<size_t>(path.size() + 10, 60));
        // The visible field is copied into the posted NAME when the button is pressed.
        text +=
            "<FORM METHOD=POST ACTION=\"" + HtmlEscape(url + "?RENAME") +
            "\"><INPUT TYPE=hidden NAME=NAME VALUE=\"\"><INPUT TYPE=button VALUE=\"" +
            HtmlEscape(T("Rename")) +
            "\" onclick=\"if (this.form.NEW_NAME.value != '' &amp;&amp; confirm('" +
            ScriptInAttribute(isLink ? T("Are you sure that you want to rename this link?")
                                     : T("Are you sure that you want to rename this file?")) +
            "')) { this.form.NAME.value = this.form.NEW_NAME.value; this.form.NEW_NAME.disabled = "
            "true; this.form.submit(); }\">&nbsp;<INPUT TYPE=text NAME=NEW_NAME ARIA-LABEL=\"" +
            HtmlEscape(T("Rename")) + "\" SIZE=" + std::to_string(width) + " VALUE=\"" +
            HtmlEscape(path) + "\"></FORM>\n";
        text += FieldForm(url + "?CREATE_HARDLINK", "Create Hard Link", "HARDLINK_PATH", "",
                          T("Are you sure that you want to create this hard link?"));
        text += FieldForm(url + "?CREATE_SYMLINK", "Create Symbolic Link", "SYMLINK_PATH", "",
                          std::string(T("Create this symbolic link?")) + " -> " + path);
    }
    text += "</TD></TR></TABLE>\n";
    SendRaw(work, text);
}

}  // namespace

int fsGenerateAttributeInfo(HWORK work, const std::string &path, int flags) {
    fsAssumeEntryGroupForUser(work, path.c_str());
    struct stat lst, st;
    if (lstat(path.c_str(), &lst) != 0) {
        const int error = errno;
        HttpSendDataSprintf(
            work, "<font color=red><font size=+1><B>%s: %s</B><BR>errno: %d (%s)</font>\n",
            HtmlEscape(T("An error occurred while processing a file system entry")).c_str(),
            HtmlEscape(path).c_str(), error, HtmlEscape(strerror(error)).c_str());
        return 400;
    }
    const bool isLink = S_ISLNK(lst.st_mode);
    if (!isLink || stat(path.c_str(), &st) != 0) st = lst;
    const bool directory = S_ISDIR(st.st_mode);
    const bool root = path == "/";

    std::string text = "<TABLE WIDTH=\"100%\" CELLSPACING=0 CELLPADDING=3 BORDER=0>\n<TR ";
    text += pzSTRIPE_HEADER;
    text += "><TH COLSPAN=2 ALIGN=left>";
    text +=
        HtmlEscape(T(directory ? (isLink ? "Directory Link Information" : "Directory Information")
                               : (isLink ? "File Link Information" : "File Information")));
    text += "</TH></TR>\n";
    bool dark = true;
    Row(text, dark, directory ? "Directory Owner" : "File Owner", UserName(lst.st_uid));
    Row(text, dark, "Group", GroupName(lst.st_gid));
    if (!(flags & 1)) {
        Row(text, dark, "Data Modified Time", LocalTimeText(st.st_mtime));
        Row(text, dark, "Last Accessed Time", LocalTimeText(st.st_atime));
        Row(text, dark, "Information Changed Time", LocalTimeText(st.st_ctime));
    }
    text += "</TABLE><BR>\n";

    const std::string url = EntryUrl(path);
    if (!root) {
        text += "<FORM NAME=AttrForm METHOD=POST ACTION=\"" + HtmlEscape(url) +
                "?ATTR\"><INPUT TYPE=hidden NAME=ATTRS VALUE=\"\">\n";
    }
    text += "<TABLE WIDTH=\"100%\" CELLSPACING=0 CELLPADDING=3 BORDER=0>\n<TR ";
    text += pzSTRIPE_HEADER;
    text += "><TH ALIGN=left>" +
            HtmlEscape(T(isLink      ? "Link Attributes"
                         : directory ? "Directory Attributes"
                                     : "File Attributes")) +
            "</TH><TH ALIGN=left>" + HtmlEscape(T("Description")) + "</TH></TR>\n";
    dark = true;
    const char *kind = isLink ? "Symbolic Link" : "Directory";
    text += std::string("<TR ") + pzSTRIPE_DARK +
            "><TD CLASS=tablecol><INPUT TYPE=checkbox ID=ISKIND DISABLED" +
            ((isLink || directory) ? " CHECKED" : "") + ">&nbsp;<LABEL FOR=ISKIND>" +
            HtmlEscape(T(kind)) + "</LABEL></TD><TD CLASS=tablecol></TD></TR>\n";
    for (const PermissionBox &b : kBoxes) {
        dark = !dark;
        text += std::string("<TR ") + (dark ? pzSTRIPE_DARK : pzSTRIPE_LIGHT) +
                "><TD CLASS=tablecol><INPUT TYPE=checkbox ID=" + b.id +
                " VALUE=" + std::to_string(b.bit) + ((st.st_mode & b.bit) ? " CHECKED" : "") +
                (root ? " DISABLED" : "") + ">&nbsp;<LABEL FOR=" + b.id + ">" +
                HtmlEscape(T(b.label)) + "</LABEL></TD><TD CLASS=tablecol>" +
                HtmlEscape(T(directory ? b.forDirectory : b.forFile)) + "</TD></TR>\n";
    }
    text += "</TABLE>\n";
    if (!root) {
        text +=
            "<P><INPUT TYPE=button VALUE=\"" + HtmlEscape(T("Set Attributes")) +
            "\" onclick=\"var m = 0; var ids = ['IRUSR','IWUSR','IXUSR','IRGRP','IWGRP',"
            "'IXGRP','IROTH','IWOTH','IXOTH']; for (var i = 0; i &lt; ids.length; i++) { var b "
            "= document.getElementById(ids[i]); if (b.checked) m += parseInt(b.value); } "
            "this.form.ATTRS.value = m; if (confirm('" +
            ScriptInAttribute(directory ? T("Are you sure that you want to set the attributes for "
                                            "this directory?")
                                        : T("Are you sure that you want to set the attributes for "
                                            "this file?")) +
            "')) this.form.submit();\">&nbsp;<INPUT TYPE=reset VALUE=\"" + HtmlEscape(T("Reset")) +
            "\"></P></FORM>\n";
    }
    SendRaw(work, text);
    return 200;
}

int fsDisplayInfo(HWORK work, uint32_t) {
    std::string path;
    if (!RequestPath(work, path)) return 400;
    path = ApplyRootAlias(path);
    if (StartPage(work, path, "/FILE_ATTR_HELP") != 0) return 500;
    if (fsGenerateAttributeInfo(work, path, 0) != 200) {
        HttpSendDataSprintf(work, "<P><FONT COLOR=red>%s</FONT></P>\n",
                            HtmlEscape(T(kFileRightsSentence)).c_str());
        EndPage(work);
        return 200;
    }
    struct stat lst, st;
    lstat(path.c_str(), &lst);
    const bool isLink = S_ISLNK(lst.st_mode);
    if (!isLink || stat(path.c_str(), &st) != 0) st = lst;
    generateFSActivityTable(work, path, !S_ISDIR(st.st_mode));
    SendOperationForms(work, path, st, isLink);
    EndPage(work);
    return 200;
}

int fsDisplayAttributes(HWORK work) {
    std::string path;
    if (!RequestPath(work, path)) return 400;
    path = ApplyRootAlias(path);
    if (StartPage(work, path, "/FILE_ATTR_HELP") != 0) return 500;
    fsGenerateAttributeInfo(work, path, 1);
    EndPage(work);
    return 200;
}

}  // namespace zlk::fs
