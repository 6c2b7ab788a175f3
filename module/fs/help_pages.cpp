// The file browser's help pages.
#include "fs_internal.h"
#include "pagekit/page_helpers.h"

namespace zlk::fs {
namespace {

int SendHelp(HWORK work, const char *title, std::initializer_list<const char *> paragraphs) {
    if (HttpSendSuccessfulResponse(work, HttpReturnString(5)) != 0) return 500;
    BuildAndSendHelpHeader(work, T(title), 0);
    std::string text;
    for (const char *p : paragraphs) text += "<P>" + HtmlEscape(T(p)) + "</P>\n";
    text += "</BODY></HTML>\n";
    SendRaw(work, text);
    return 200;
}

}  // namespace

int fsHelpMethod(HWORK work) {
    return SendHelp(
        work, "File System Listing Help",
        {"The listing shows the directories of this location first, then its files. Click a "
         "column heading to sort by name, by size (largest first) or by date and time (newest "
         "first).",
         "Click a name to open a directory or download a file. The information icon at the start "
         "of a row shows the entry's owner, times and current use, and the forms that rename, "
         "delete, edit or link it. The attribute text at the end of a row (d rwx r.x r.x) opens "
         "the permission settings.",
         "Upload sends a file from your computer into this directory. Text Search finds the files "
         "of this directory (and optionally its subdirectories) that contain a text pattern.",
         "Everything you do here runs with your own file system rights: entries you may not read "
         "or change are refused."});
}

int fsFileAndDirHelpMethod(HWORK work) {
    return SendHelp(
        work, "File/Directory Information Listing",
        {"The information table shows the owner and group of the entry and when its data was "
         "modified, when it was last accessed and when its information changed.",
         "The attribute table shows the read, write and execute permissions of the owner, the "
         "group and all other users. Check or clear the boxes and press the button to change "
         "them.",
         "File System Activity lists the programs that currently use the entry or the files of "
         "the directory.",
         "The forms below the tables rename, delete, edit and link the entry. Every form asks "
         "for confirmation before it changes anything."});
}

int fsUploadHelpMethod(HWORK work) {
    return SendHelp(
        work, "File Upload Help",
        {"Choose a file on your computer and press Upload. The file is stored in the directory "
         "shown on the page under its own name; a file of that name already there is replaced.",
         "Only the last part of the name your browser sends is used, so a file always lands in "
         "the directory shown.",
         "You need the right to create files in the directory."});
}

}  // namespace zlk::fs
