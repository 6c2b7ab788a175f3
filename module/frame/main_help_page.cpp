// "MainHelp": what the console offers, by the rights a user has.
#include <string>

#include "frame_pages.h"
#include "pagekit/page_helpers.h"

namespace {

std::string Paragraph(const char *text) {
    return "<P>" + zlk::HtmlEscape(lnxMSG(text)) + "</P>\n";
}

std::string List(const char *lead, std::initializer_list<const char *> items) {
    std::string s = "<P>" + zlk::HtmlEscape(lnxMSG(lead)) + ":</P>\n<UL>\n";
    for (const char *item : items) s += "<LI>" + zlk::HtmlEscape(lnxMSG(item)) + "</LI>\n";
    return s + "</UL>\n";
}

}  // namespace

extern "C" int mainHelpMethod(HWORK work, const char *, int, uint32_t rights) {
    if (zlk::IsNotice(rights)) return 0;
    if (int rc = zlk::StartFramePage(work)) return rc;
    BuildAndSendHelpHeader(work, lnxMSG("Main Page Help"), 0);
    std::string page = Paragraph(
        "This console lets you look after this server from a web browser: its file systems, "
        "its health and its configuration. What you see depends on the rights your login has.");
    page +=
        List("As a user with the applicable access rights to the server, you can",
             {"See the folders and files of the server's file systems.",
              "Download files to your computer and upload files from it.",
              "Edit text files, rename, delete and link entries, and change their attributes."});
    page += List("As a user with full administrative rights to the server, you can",
                 {"Monitor the health of this server and of groups of servers.",
                  "Diagnose problems with the process, hardware and kernel information pages.",
                  "Configure the console and the server's services.",
                  "Run the other utilities listed in the navigation frame."});
    page += Paragraph(
        "The file system home page lists every mounted file system with its device and the share "
        "of "
        "space still free. Select a mount location to browse it, or the information icon to see "
        "its "
        "size, type and use.");
    page += "</BODY></HTML>\n";
    HttpSendDataResponse(work, page.data(), static_cast<int>(page.size()));
    HttpEndDataResponse(work);
    return 0;
}
