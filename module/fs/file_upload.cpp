// The upload page and the upload itself: one file part of a multipart body,
// streamed piece by piece into a temporary file that replaces the target only
// when the whole file has arrived.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fs_internal.h"
#include "fs_pages.h"
#include "pagekit/audit_trail.h"
#include "pagekit/page_helpers.h"

namespace zlk::fs {
namespace {

constexpr size_t kMaxDirectory = 1024;

// Read, not set: umask() would change it for every thread for a moment.
mode_t CurrentUmask() {
    FILE *status = fopen("/proc/self/status", "re");
    unsigned mask = 022;
    if (status) {
        char line[256];
        while (fgets(line, sizeof line, status))
            if (sscanf(line, "Umask: %o", &mask) == 1) break;
        fclose(status);
    }
    return static_cast<mode_t>(mask);
}

int UploadError(HWORK work, const std::string &target, int error) {
    AuditAction(work, "file.upload", target, error);
    return SendOperationFailure(work, target,
                                "An error occurred while attempting to create this file.", "",
                                nullptr, error);
}

bool WriteAll(int fd, const char *data, size_t length) {
    while (length > 0) {
        const ssize_t n = write(fd, data, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = ENOSPC;
            return false;
        }
        data += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

// Writes file data until the delimiter that ends the part; keeps back the
// bytes that could be the start of a delimiter split across two pieces.
class PartWriter {
  public:
    PartWriter(int fd, std::string delimiter) : fd_(fd), delimiter_(std::move(delimiter)) {}
    // False on a write error (errno set).
    bool add(std::string_view piece) {
        if (done_) return true;
        pending_.append(piece);
        const size_t end = pending_.find(delimiter_);
        if (end != std::string::npos) {
            done_ = true;
            const bool ok = WriteAll(fd_, pending_.data(), end);
            pending_.clear();
            return ok;
        }
        if (pending_.size() >= delimiter_.size()) {
            const size_t keep = delimiter_.size() - 1;
            const size_t write = pending_.size() - keep;
            if (!WriteAll(fd_, pending_.data(), write)) return false;
            pending_.erase(0, write);
        }
        return true;
    }
    bool done() const { return done_; }

  private:
    int fd_;
    std::string delimiter_;
    std::string pending_;
    bool done_ = false;
};

struct TempFile {
    std::string path;
    int fd = -1;
    ~TempFile() {
        if (fd >= 0) close(fd);
        if (!path.empty()) unlink(path.c_str());
    }
};

}  // namespace

int fsUpLoadMethod(HWORK work) {
    std::string path;
    if (!RequestPath(work, path) || path.size() >= 513) return 500;
    path = ApplyRootAlias(path);
    if (StartPage(work, path, "/UPLOAD_HELP") != 0) return 500;
    std::string text =
        "<P>" + HtmlEscape(T("Choose the file to upload to")) + " <B>" + HtmlEscape(path) +
        "</B></P>\n<FORM METHOD=POST ENCTYPE=\"multipart/form-data\" ACTION=\"" +
        HtmlEscape(EntryUrl(path)) + "?UPLOAD\"><INPUT TYPE=file NAME=UploadFile ARIA-LABEL=\"" +
        HtmlEscape(T("File to upload")) + "\" SIZE=60> " + "<INPUT TYPE=submit VALUE=\"" +
        HtmlEscape(T("Upload")) + "\"></FORM>\n";
    SendRaw(work, text);
    EndPage(work);
    return 200;
}

int fsUpLoadFile(HWORK work) {
    char lengthText[129];
    uint32_t size = 128;
    if (HttpQueryInfo(work, HTTP_QUERY_CONTENT_LENGTH, lengthText, &size) != 0 || size == 0 ||
        size > 128)
        return 400;
    lengthText[size] = '\0';
    char *end = nullptr;
    const unsigned long long contentLength = strtoull(lengthText, &end, 10);
    if (end == lengthText) return 400;
    std::string_view first;
    if (!FirstBodyBuffer(work, first)) return 400;
    std::string directory;
    if (!RequestPath(work, directory)) return 500;
    if (directory.size() > kMaxDirectory) return 400;
    directory = ApplyRootAlias(directory);

    UploadHead head;
    if (ParseUploadHead(first, head) != 0) return 400;
    const std::string target = JoinPath(directory, head.fileName);

    fsAssumeEntryGroupForUser(work, target.c_str());
    TempFile temp;
    temp.path = JoinPath(directory, ".upload-XXXXXX");
    temp.fd = mkostemp(temp.path.data(), O_CLOEXEC);
    if (temp.fd < 0) {
        const int error = errno;
        temp.path.clear();
        return UploadError(work, target, error);
    }

    PartWriter writer(temp.fd, "\r\n" + head.boundaryLine);
    uint64_t received = first.size();
    bool writeFailed = !writer.add(first.substr(head.dataOffset));
    int writeError = writeFailed ? errno : 0;
    int rc = 0;
    char *buffer = nullptr;
    uint32_t length = 0;
    // Read to the end of the body even after the part ended or a write
    // failed, so that the connection stays in step.
    while ((rc = HttpReturnPostDataBuffer(work, &buffer, &length)) == 0) {
        received += length;
        if (writer.done() || writeFailed) {
            printf(T("(FSUploadFile) Last Read size = %d\n"), static_cast<int>(length));
            continue;
        }
        if (!writer.add(std::string_view(buffer, length))) {
            writeFailed = true;
            writeError = errno;
        }
    }
    if (received < contentLength || (rc != ENODATA && rc != 0)) return 400;  // the client went away
    if (writeFailed) return UploadError(work, target, writeError);
    if (!writer.done()) return 400;  // no closing boundary: not a whole part

    if (fchmod(temp.fd, 0660 & ~CurrentUmask()) != 0 || fsync(temp.fd) != 0) {
        return UploadError(work, target, errno);
    }
    if (close(temp.fd) != 0) {
        temp.fd = -1;
        return UploadError(work, target, errno);
    }
    temp.fd = -1;
    if (rename(temp.path.c_str(), target.c_str()) != 0) return UploadError(work, target, errno);
    temp.path.clear();
    AuditAction(work, "file.upload", target);
    return ListDirectory(work, directory, nullptr, 0);
}

}  // namespace zlk::fs
