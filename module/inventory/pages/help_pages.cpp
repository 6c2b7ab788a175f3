// The inventory's help pages and its failure page.
#include <string>

#include "inventory_internal.h"
#include "pagekit/escaping.h"
#include "pagekit/page_helpers.h"
#include "pagekit/page_pieces.h"

namespace zlk::inventory {

namespace {

struct HelpText {
    const char *key;
    const char *title;
    const char *paragraphs[3];
};

constexpr HelpText kHelp[] = {
    {"HELP1",
     "HBX Volume Inventory",
     {"The volume inventory walks a volume and shows where its space goes: by file type, "
      "owner, age and size.",
      "Each data table row links to a listing of the files it counted, where they can be "
      "deleted, copied or moved.",
      nullptr}},
    {"HELP2",
     "General File Inventory",
     {"Choose any directory to inventory, or browse its subdirectories first.",
      "The report counts the files below the directory that your login may read.", nullptr}},
    {"HELP3",
     "Shadow Volume Inventory Report",
     {"A shadow volume keeps files in a primary and a shadow area. The report shows both areas "
      "side by side and their totals.",
      "The file counts of each area link to the files they count; the custom options list or "
      "move files between the areas.",
      nullptr}},
    {"HELP4",
     "Volume Inventory",
     {"These are the volumes the file-sharing service offers. Choose one to walk it and see "
      "its inventory report.",
      "A report is also saved on the volume as an HTML file.", nullptr}},
    {"HELP5",
     "Inventory Detail Report",
     {"The listing shows every file that matched the row or filter you chose.",
      "Check files and delete them, copy or move them to another directory, or shift them "
      "between a shadow volume's areas. A move never replaces an existing file.",
      nullptr}},
    {"HELP7",
     "Shelvane Options",
     {"The shadow volume options move files between a volume's primary and shadow areas by "
      "policy or on demand.",
      nullptr, nullptr}},
    {"HELP8",
     "New Shadow Volume Policy",
     {"A policy selects files by pattern, owner, age and size and moves them on a schedule.",
      nullptr, nullptr}},
    {"HELP9",
     "View or Edit Shadow Volume Policy",
     {"Change a policy's selection or schedule, or remove the policy.", nullptr, nullptr}},
    {"THELP",
     "Volume Trustee Help",
     {"The trustee report lists the files and directories that carry trustee rights, with "
      "the rights letters S R W C E M F A.",
      nullptr, nullptr}},
};

}  // namespace

int InventoryHelpPage(HWORK work, std::string_view key) {
    for (const HelpText &help : kHelp) {
        if (key != help.key) continue;
        if (HttpSendSuccessfulResponse(work, HttpReturnString(5)) != 0) return 500;
        BuildAndSendHelpHeader(work, T(help.title), 0);
        std::string page;
        for (const char *paragraph : help.paragraphs)
            if (paragraph) page += "<P>" + HtmlEscape(T(paragraph)) + "</P>\n";
        SendRaw(work, page);
        EndPage(work);
        return 200;
    }
    return generate_error_page(work, 3);
}

int generate_error_page(HWORK work, int kind) {
    const char *sentence = kind == 0   ? "Unauthorized access denied"
                           : kind == 1 ? "Bad Http method"
                           : kind == 2 ? "Http request missing data"
                           : kind == 4 ? "Internal Resource failure"
                                       : "Bad Http request";
    if (StartPage(work, T("HTTP Failure")) != 0) {
        HttpSendErrorResponse(work, 500);
        return 500;
    }
    SendRaw(work, "<P><B>" + HtmlEscape(T("Error :")) + "</B> " + HtmlEscape(T(sentence)) +
                      "</P>\n<FORM METHOD=POST ACTION=\"/\"><INPUT TYPE=SUBMIT VALUE=\"" +
                      HtmlEscape(T("OK")) + "\"></FORM>\n");
    EndPage(work);
    return 200;
}

}  // namespace zlk::inventory
