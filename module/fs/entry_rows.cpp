// The rows of listing-style tables, and small pieces the file browser's pages
// share.
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include "fs_internal.h"
#include "fs_pages.h"
#include "pagekit/page_helpers.h"

namespace zlk::fs {

void SendUnreadablePath(HWORK work, int error) {
    HttpSendDataSprintf(
        work, "<P><FONT COLOR=red><B>%s</B><BR>%s<BR>errno: %d (%s)</FONT></P>\n",
        HtmlEscape(T("ZLK file system method error.")).c_str(),
        HtmlEscape(T("opendir() was unable to validate this path. You may not have file "
                     "system rights in this location."))
            .c_str(),
        error, HtmlEscape(strerror(error)).c_str());
}

int ShowContainingDirectory(HWORK work, const std::string &path) {
    const std::string parent = ParentDirectory(path);
    if (parent.empty()) return RedirectToFSRoot(work);
    return ListDirectory(work, parent, nullptr, 0);
}

void SendEntryTableHead(HWORK work, const std::string &linkBase, int sortColumn) {
    struct Column {
        const char *heading, *word, *sortedTitle, *sortTitle;
    };
    static constexpr Column kSortable[] = {
        {"Name", "NAME", "Sorted by Name", "Sort By Name"},
        {"Size", "SIZE", "Sorted by Size", "Sort By Size"},
        {"Date and time", "DATE", "Sorted by Date and Time", "Sorted By Date and Time"},
    };
    std::string text =
        std::string("<TR ") + pzSTRIPE_HEADER + "><TH>" + HtmlEscape(T("Info")) + "</TH>";
    for (int i = 0; i < 3; ++i) {
        const Column &c = kSortable[i];
        text += "<TH>";
        if (sortColumn >= 0) {
            const bool current = i == sortColumn;
            const char *title = T(current ? c.sortedTitle : c.sortTitle);
            text += "<A HREF=\"" + HtmlEscape(EntryUrl(linkBase)) + "?" + c.word + "\" TITLE=\"" +
                    HtmlEscape(title) + "\">" + HtmlEscape(T(c.heading)) +
                    "&nbsp;<IMG SRC=\"/sys/login/" + (current ? "sorted.png" : "sortdown.png") +
                    "\" ALT=\"" + HtmlEscape(title) + "\" BORDER=0></A>";
        } else {
            text += HtmlEscape(T(c.heading));
        }
        text += "</TH>";
    }
    text += "<TH>" + HtmlEscape(T("Attributes")) + "</TH></TR>\n";
    SendRaw(work, text);
}

void SendEntryRow(HWORK work, const std::string &path, const std::string &label,
                  const struct stat &st, bool isLink, const EntryRowOptions &options) {
    const bool directory = S_ISDIR(st.st_mode);
    const char *image = isLink ? (directory ? "folder1_symlink.gif" : "file1_symlink.gif")
                               : (directory ? "folder1.png" : "file1.png");
    const char *info = isLink      ? "Symbolic Link Information"
                       : directory ? "Folder Information"
                                   : "File Information";
    const std::string url = HtmlEscape(EntryUrl(path));
    std::string text;
    text.reserve(512 + path.size() * 3);
    text += "<TR ";
    text += options.dark ? pzSTRIPE_DARK : pzSTRIPE_LIGHT;
    text += "><TD CLASS=tablecol><A HREF=\"" + url + "?INFO\" TITLE=\"" + HtmlEscape(T(info)) +
            "\"><IMG SRC=\"/sys/login/" + image + "\" ALT=\"" + HtmlEscape(T(info)) +
            "\" BORDER=0></A></TD><TD CLASS=tablecol>";
    if (options.browse && !directory) {
        text += "<A HREF=\"#\" onclick=\"BrowseSelect('" + ScriptInAttribute(path) +
                "');return false;\">";
    } else {
        text += "<A HREF=\"" + url + (options.browse ? "?FSBROWSE" : "") + "\">";
    }
    text += HtmlEscape(label) + "</A>";
    if (isLink) {
        char target[513];
        const ssize_t n = readlink(path.c_str(), target, 512);
        if (n >= 0)
            text += " -&gt; " + HtmlEscape(std::string_view(target, static_cast<size_t>(n)));
    }
    text += "</TD><TD CLASS=tablecol ALIGN=right>";
    text += directory ? std::string("N/A") : WithCommas(static_cast<uint64_t>(st.st_size));
    text += "</TD><TD CLASS=tablecol>" + HtmlEscape(LocalTimeText(st.st_mtime)) +
            "</TD><TD CLASS=tablecol><A HREF=\"" + url + "?ATTR\"><TT>" +
            PermissionText(st.st_mode, isLink) + "</TT></A></TD></TR>\n";
    SendRaw(work, text);
}

}  // namespace zlk::fs

using namespace zlk::fs;

extern "C" int RedirectToFSRoot(HWORK work) {
    if (HttpSendSuccessfulResponse(work, HttpReturnString(5)) != 0) return 500;
    BuildAndSendHeader(work, nullptr, nullptr, 0, 0, 0, nullptr, nullptr, nullptr);
    HttpSendDataSprintf(work, "<SCRIPT>window.location=\"%s\";</SCRIPT>\n", kRootAlias);
    BuildAndSendFooter(work);
    return 200;
}

extern "C" int SendDataToTextBox(HWORK work, const char *data, int length) {
    if (!data || length < 0) return EINVAL;
    std::string piece;
    piece.reserve(256);
    for (int i = 0; i < length; ++i) {
        const char c = data[i];
        if (c == '<')
            piece += "&lt;";
        else if (c == '&')
            piece += "&amp;";
        else
            piece += c;
        if (piece.size() >= 240) {
            if (int rc = HttpSendDataResponse(work, piece.data(), static_cast<int>(piece.size())))
                return rc;
            piece.clear();
        }
    }
    if (!piece.empty())
        return HttpSendDataResponse(work, piece.data(), static_cast<int>(piece.size()));
    return 0;
}

extern "C" char *strlwr(char *text) {
    if (!text) return text;
    for (char *p = text; *p; ++p) *p = static_cast<char>(tolower(static_cast<unsigned char>(*p)));
    return text;
}
