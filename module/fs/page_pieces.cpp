// Building blocks of the file browser's pages.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "frame/page_helpers.h"
#include "fs_internal.h"
#include "fs_pages.h"

namespace zlk::fs {

const char *T(const char *msgid) {
    return lnxMSG(msgid);
}

void SendRaw(HWORK work, std::string_view text) {
    if (!text.empty()) HttpSendDataResponse(work, text.data(), static_cast<int>(text.size()));
}

int StartPage(HWORK work, const std::string &title, const char *helpURL, void (*extraHead)(HWORK),
              bool noCache) {
    const char *type = HttpReturnString(5);
    int rc = noCache ? HttpSendSuccessfulResponseNoCache(work, type)
                     : HttpSendSuccessfulResponse(work, type);
    if (rc != 0) return rc;
    return BuildAndSendHeader(work, title.c_str(), title.c_str(), 0, 0, 0, extraHead, nullptr,
                              helpURL);
}

void EndPage(HWORK work) {
    BuildAndSendFooter(work);
}

bool RequestPath(HWORK work, std::string &path) {
    uint32_t size = 0;
    char *decoded = nullptr;
    if (HttpReturnPathBuffers(work, &size, &decoded, nullptr) != 0 || !decoded) return false;
    path.assign(decoded, strnlen(decoded, size ? size : 2048));
    return true;
}

bool FirstBodyBuffer(HWORK work, std::string_view &body) {
    char *buffer = nullptr;
    uint32_t length = 0;
    if (HttpReturnPostDataBuffer(work, &buffer, &length) != 0 || !buffer) return false;
    body = std::string_view(buffer, length);
    return true;
}

int SendOperationFailure(HWORK work, const std::string &path, const char *sentence,
                         const std::string &target, const char *rightsSentence, int error) {
    StartPage(work, path);
    std::string text = "<P><FONT COLOR=red><B>" + Html(T(sentence)) + "</B><BR>" + Html(path);
    if (!target.empty()) text += " =&gt; " + Html(target);
    text += "<BR>";
    text += Html(T(rightsSentence ? rightsSentence : kRightsSentence));
    if (error) text += "<BR>errno: " + std::to_string(error) + " (" + Html(strerror(error)) + ")";
    text += "</FONT></P>\n";
    SendRaw(work, text);
    EndPage(work);
    return 200;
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
    std::string text = std::string("<TR ") + pzSTRIPE_HEADER + "><TH>" + Html(T("Info")) + "</TH>";
    for (int i = 0; i < 3; ++i) {
        const Column &c = kSortable[i];
        text += "<TH>";
        if (sortColumn >= 0) {
            const bool current = i == sortColumn;
            const char *title = T(current ? c.sortedTitle : c.sortTitle);
            text += "<A HREF=\"" + Html(EntryUrl(linkBase)) + "?" + c.word + "\" TITLE=\"" +
                    Html(title) + "\">" + Html(T(c.heading)) + "&nbsp;<IMG SRC=\"/sys/login/" +
                    (current ? "sorted.png" : "sortdown.png") + "\" ALT=\"" + Html(title) +
                    "\" BORDER=0></A>";
        } else {
            text += Html(T(c.heading));
        }
        text += "</TH>";
    }
    text += "<TH>" + Html(T("Attributes")) + "</TH></TR>\n";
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
    const std::string url = Html(EntryUrl(path));
    std::string text;
    text.reserve(512 + path.size() * 3);
    text += "<TR ";
    text += options.dark ? pzSTRIPE_DARK : pzSTRIPE_LIGHT;
    text += "><TD CLASS=tablecol><A HREF=\"" + url + "?INFO\" TITLE=\"" + Html(T(info)) +
            "\"><IMG SRC=\"/sys/login/" + image + "\" ALT=\"" + Html(T(info)) +
            "\" BORDER=0></A></TD><TD CLASS=tablecol>";
    if (options.browse && !directory) {
        text += "<A HREF=\"#\" onclick=\"BrowseSelect('" + ScriptInAttribute(path) +
                "');return false;\">";
    } else {
        text += "<A HREF=\"" + url + (options.browse ? "?FSBROWSE" : "") + "\">";
    }
    text += Html(label) + "</A>";
    if (isLink) {
        char target[513];
        const ssize_t n = readlink(path.c_str(), target, 512);
        if (n >= 0) text += " -&gt; " + Html(std::string_view(target, static_cast<size_t>(n)));
    }
    text += "</TD><TD CLASS=tablecol ALIGN=right>";
    text += directory ? std::string("N/A") : WithCommas(static_cast<uint64_t>(st.st_size));
    text += "</TD><TD CLASS=tablecol>" + Html(LocalTimeText(st.st_mtime)) +
            "</TD><TD CLASS=tablecol><A HREF=\"" + url + "?ATTR\"><TT>" +
            PermissionText(st.st_mode, isLink) + "</TT></A></TD></TR>\n";
    SendRaw(work, text);
}

int SendRegularFile(HWORK work, const std::string &path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return 403;
    struct stat opened;
    int status = 403;
    if (fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode))
        status = SendOpenFile(work, path, fd, opened);
    close(fd);
    return status;
}

int SendOpenFile(HWORK work, const std::string &path, int fd, const struct stat &st) {
    std::string_view extension;
    const size_t dot = path.rfind('.');
    if (dot != std::string::npos && path.find('/', dot) == std::string::npos)
        extension = std::string_view(path).substr(dot + 1);
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    int rc = HttpOpenResponseHeaderTag(work, 200);
    if (rc == 0 && !extension.empty()) {
        int withLength = 1;
        rc = HttpAddResponseHeaderContentTypeTag(work, extension.data(),
                                                 static_cast<int>(extension.size()), &withLength);
        if (rc == 0 && withLength) {
            rc = HttpAddResponseHeaderContentLengthTag(work, static_cast<uint32_t>(size >> 32),
                                                       static_cast<uint32_t>(size));
            if (rc == 0) rc = HttpAddResponseHeaderLastModifiedTag(work, st.st_mtime);
        }
    } else if (rc == 0) {
        rc = HttpAddResponseHeaderStringContentType(work, HttpReturnString(0));
        if (rc == 0)
            rc = HttpAddResponseHeaderContentLengthTag(work, static_cast<uint32_t>(size >> 32),
                                                       static_cast<uint32_t>(size));
    }
    // Files users put on the server must not run scripts in the console's origin.
    const std::string console = ConsoleDirectory() + "/";
    if (rc == 0 && path.compare(0, console.size(), console) != 0) {
        static constexpr char kSandbox[] = "Content-Security-Policy: sandbox\r\n";
        rc = HttpAddResponseHeaderTags(work, kSandbox, static_cast<int>(sizeof kSandbox - 1));
    }
    if (rc == 0) rc = HttpSendResponseHeader(work);
    if (rc != 0) return 500;
    uint64_t remaining = size;
    off_t offset = 0;
    while (remaining > 0) {
        uint32_t room = 0;
        char *area = HttpReturnDataTxBuffer(work, &room);
        if (!area || room == 0) break;
        const size_t want = static_cast<size_t>(std::min<uint64_t>(room, remaining));
        const ssize_t n = pread(fd, area, want, offset);
        if (n <= 0) break;
        if (HttpSendDataTxBuffer(work, static_cast<uint32_t>(n)) != 0) break;
        offset += n;
        remaining -= static_cast<uint64_t>(n);
        if (static_cast<size_t>(n) < want) break;
    }
    HttpEndDataResponse(work);
    return 200;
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
    if (!data || length < 0) return 22;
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
