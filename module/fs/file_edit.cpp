// The text editor page and its save. The save prepares the complete new
// contents before it touches the file, so a refused save leaves it as it was.
#include <fcntl.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "fs_internal.h"
#include "fs_pages.h"
#include "hbxutil.h"
#include "pagekit/audit_trail.h"
#include "pagekit/module_paths.h"
#include "pagekit/page_helpers.h"

namespace zlk::fs {
namespace {

constexpr off_t kMaxEditSize = 520192;
constexpr size_t kMaxSaveSize = 0x180000;
constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";

void SendEditError(HWORK work, int error) {
    HttpSendDataSprintf(work, "<P><FONT COLOR=red><B>%s</B></FONT></P><p>%s: %d - %s.\n",
                        HtmlEscape(T("Unable to open file")).c_str(),
                        HtmlEscape(T("Error")).c_str(), error, HtmlEscape(strerror(error)).c_str());
}

bool ReadWhole(int fd, std::string &out, size_t size) {
    out.resize(size);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = pread(fd, out.data() + done, size - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    out.resize(done);
    return true;
}

int SaveError(HWORK work, const std::string &path, int error) {
    printf("fsSaveFile save error errno:%d(%s) euid:%d egid:%d\n", error, strerror(error),
           static_cast<int>(setfsuid(static_cast<uid_t>(-1))),
           static_cast<int>(setfsgid(static_cast<gid_t>(-1))));
    StartPage(work, T("Text File Edit"));
    HttpSendDataSprintf(work, "<P>%s</P>\n", HtmlEscape(path).c_str());
    SendEditError(work, error);
    EndPage(work);
    return 200;
}

bool WriteAllAt(int fd, std::string_view data) {
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n =
            pwrite(fd, data.data() + done, data.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = ENOSPC;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// In place, so that the file keeps its owner, mode and links. The space is
// reserved first: a full disk refuses the save before a byte changes.
int WriteInPlace(const std::string &path, std::string_view data) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return errno;
    int error = 0;
    if (!data.empty()) {
        const int rc = posix_fallocate(fd, 0, static_cast<off_t>(data.size()));
        if (rc != 0 && rc != EOPNOTSUPP && rc != EINVAL) error = rc;
    }
    if (!error && !WriteAllAt(fd, data)) error = errno;
    if (!error && ftruncate(fd, static_cast<off_t>(data.size())) != 0) error = errno;
    if (close(fd) != 0 && !error) error = errno;
    return error;
}

// A file the system owns is replaced whole: a new file beside it with the
// old one's owner and mode, renamed over it.
int ReplaceFile(const std::string &path, std::string_view data) {
    struct stat old;
    const bool existed = stat(path.c_str(), &old) == 0;
    std::string temp = path + ".XXXXXX";
    const int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return errno;
    int error = WriteAllAt(fd, data) ? 0 : errno;
    if (!error && existed) {
        if (fchown(fd, old.st_uid, old.st_gid) != 0 || fchmod(fd, old.st_mode & 07777) != 0)
            error = errno;
    }
    if (!error && fsync(fd) != 0) error = errno;
    if (close(fd) != 0 && !error) error = errno;
    if (!error && rename(temp.c_str(), path.c_str()) != 0) error = errno;
    if (error) unlink(temp.c_str());
    return error;
}

bool SystemPathIs(const std::string &path, const char *systemPath) {
    std::string real;
    return zlk::SystemPath(systemPath, real) && path == real;
}

}  // namespace

int fsEditFile(HWORK work) {
    std::string path;
    if (!RequestPath(work, path)) return 400;
    if (StartPage(work, path) != 0) return 500;
    fsAssumeEntryGroupForUser(work, path.c_str());
    int error = 0;
    std::string contents;
    bool hadMark = false;
    struct stat st;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        error = errno;
    } else {
        if (fstat(fd, &st) != 0)
            error = errno;
        else if (!S_ISREG(st.st_mode))
            error = EINVAL;
        else if (st.st_size > kMaxEditSize)
            error = EFBIG;
        else if (!ReadWhole(fd, contents, static_cast<size_t>(st.st_size)))
            error = errno;
        close(fd);
    }
    // Text with NUL bytes cannot come back whole through the form.
    if (!error && contents.find('\0') != std::string::npos) error = EINVAL;
    std::string text;
    if (!error) {
        if (contents.compare(0, 3, kByteOrderMark) == 0) {
            hadMark = true;
            text = contents.substr(3);
        } else {
            std::unique_ptr<char[]> converted(new (std::nothrow) char[contents.size() * 3 + 4]);
            if (!converted)
                error = ENOMEM;
            else
                error =
                    ConvertLocalToUTF8(contents.c_str(), converted.get(), contents.size() * 3 + 4);
            if (!error) text = converted.get();
        }
    }
    if (error) {
        SendEditError(work, error);
        EndPage(work);
        return 200;
    }
    // The line feed after the tag is eaten by the browser, so a text that
    // begins with an empty line keeps it.
    std::string head = "<FORM METHOD=POST ACTION=\"" + HtmlEscape(EntryUrl(path)) +
                       "?EDITSAVE\"><TEXTAREA NAME=EDITFILE ARIA-LABEL=\"" +
                       HtmlEscape(T("File contents")) + "\" ROWS=25 COLS=85>\n";
    SendRaw(work, head);
    SendDataToTextBox(work, text.data(), static_cast<int>(text.size()));
    std::string tail = "</TEXTAREA><BR><INPUT TYPE=submit VALUE=\"" +
                       HtmlEscape(T("Save Changes")) + "\">&nbsp;&nbsp;" +
                       HtmlEscape(T("File Encoding:")) +
                       " <INPUT TYPE=radio NAME=FILETYPE VALUE=ANSI ID=FTANSI" +
                       (hadMark ? "" : " CHECKED") + "><LABEL FOR=FTANSI>ANSI</LABEL>" +
                       " <INPUT TYPE=radio NAME=FILETYPE VALUE=UTF-8 ID=FTUTF8" +
                       (hadMark ? " CHECKED" : "") + "><LABEL FOR=FTUTF8>UTF-8</LABEL></FORM>\n";
    SendRaw(work, tail);
    EndPage(work);
    return 200;
}

int fsSaveFile(HWORK work, uint32_t, bool systemFile) {
    std::string body;
    char *buffer = nullptr;
    uint32_t length = 0;
    int rc;
    bool tooLarge = false;
    while ((rc = HttpReturnPostDataBuffer(work, &buffer, &length)) == 0) {
        if (tooLarge || body.size() + length > kMaxSaveSize) {
            tooLarge = true;  // keep reading: the connection must stay in step
            continue;
        }
        body.append(buffer, length);
    }
    if (rc != ENODATA) return 400;
    std::string path;
    if (!RequestPath(work, path)) return 500;
    if (tooLarge) return 400;

    std::string_view form(body);
    if (form.size() > 8) form.remove_prefix(9);  // "EDITFILE="
    const size_t amp = form.find('&');
    const bool utf8 =
        amp != std::string_view::npos && form.substr(amp).substr(0, 15) == "&FILETYPE=UTF-8";
    std::string text;
    if (!DecodeFormValue(form.substr(0, amp), true, text)) return SaveError(work, path, EINVAL);

    std::string data;
    if (utf8) {
        data = kByteOrderMark + text;
    } else {
        std::unique_ptr<char[]> local(new (std::nothrow) char[kMaxSaveSize + 1]);
        if (!local) return SaveError(work, path, ENOMEM);
        if (int error = ConvertUTF8ToLocal(text.c_str(), local.get(), kMaxSaveSize + 1))
            return SaveError(work, path, error);
        data = DosToUnix(local.get());
    }

    fsAssumeEntryGroupForUser(work, path.c_str());
    const int error = systemFile ? ReplaceFile(path, data) : WriteInPlace(path, data);
    AuditAction(work, "file.edit", path, error);
    if (error) return SaveError(work, path, error);

    char host[257];
    uint32_t size = 256;
    if (HttpQueryInfo(work, HTTP_QUERY_HOST, host, &size) != 0 || size == 0 || size > 256)
        return ShowContainingDirectory(work, path);
    std::string_view hostText(host, size);
    while (!hostText.empty() && hostText.back() == '/') hostText.remove_suffix(1);
    if (hostText.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) return 400;
    std::string directory = ParentDirectory(path);
    if (directory.empty()) directory = "/";
    const std::string location = std::string("Location: ") + HttpReturnHttpString(work) + "://" +
                                 std::string(hostText) + UrlPath(directory) + "\r\n";
    int r = HttpOpenResponseHeaderTag(work, 302);
    if (r == 0)
        r = HttpAddResponseHeaderTags(work, location.data(), static_cast<int>(location.size()));
    if (r == 0) r = HttpAddResponseHeaderContentLengthTag(work, 0, 0);
    if (r == 0) r = HttpSendResponseHeader(work);
    return r == 0 ? 302 : 500;
}

int fsSaveWithConfigurationWrap(HWORK work, uint32_t rights) {
    const uint32_t flags = HttpGetLoginInfoFlags(work);
    std::string path;
    if (!(flags & (LANTERN_LOGIN_PRIVILEGED | LANTERN_LOGIN_PRIVILEGED_TOO)) ||
        !RequestPath(work, path))
        return fsSaveFile(work, rights, false);
    if (SystemPathIs(path, "/etc/opt/tarvek/lanternd.conf")) {
        // The daemon's configuration belongs to root: saved with root's identity.
        const uid_t uid = static_cast<uid_t>(setfsuid(0));
        const gid_t gid = static_cast<gid_t>(setfsgid(0));
        const int status = fsSaveFile(work, rights, true);
        setfsuid(uid);
        setfsgid(gid);
        return status;
    }
    if (SystemPathIs(path, "/etc/pam.d/lanternd")) {
        chmod(path.c_str(), 0600);
        return fsSaveFile(work, rights, true);
    }
    return fsSaveFile(work, rights, false);
}

}  // namespace zlk::fs
