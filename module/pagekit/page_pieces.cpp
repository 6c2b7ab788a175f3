// Building blocks every page uses: its start and end, failure blocks, the
// request's path and body, and sending a file.
#include "page_pieces.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "module_paths.h"
#include "page_helpers.h"

namespace zlk {

const char *T(const char *msgid) {
    return lnxMSG(msgid);
}

std::string AriaLabel(const char *label) {
    return " ARIA-LABEL=\"" + HtmlEscape(T(label)) + "\"";
}

void SendRaw(HWORK work, std::string_view text) {
    if (!text.empty()) HttpSendDataResponse(work, text.data(), static_cast<int>(text.size()));
}

int StartPage(HWORK work, const std::string &title, const char *helpURL,
              ZLKExtraHeadWriter extraHead, bool noCache) {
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
    std::string text =
        "<P><FONT COLOR=red><B>" + HtmlEscape(T(sentence)) + "</B><BR>" + HtmlEscape(path);
    if (!target.empty()) text += " =&gt; " + HtmlEscape(target);
    text += "<BR>";
    text += HtmlEscape(T(rightsSentence ? rightsSentence : kFileRightsSentence));
    if (error)
        text += "<BR>errno: " + std::to_string(error) + " (" + HtmlEscape(strerror(error)) + ")";
    text += "</FONT></P>\n";
    SendRaw(work, text);
    EndPage(work);
    return 200;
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

std::string WithCommas(uint64_t value) {
    std::string digits = std::to_string(value);
    std::string out;
    const size_t n = digits.size();
    for (size_t i = 0; i < n; ++i) {
        if (i > 0 && (n - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

std::string LocalTimeText(time_t when) {
    struct tm parts;
    char text[128] = "";
    if (localtime_r(&when, &parts)) strftime(text, sizeof text, "%c", &parts);
    return text;
}

}  // namespace zlk
