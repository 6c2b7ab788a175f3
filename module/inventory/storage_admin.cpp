// Requests to the storage system through its administration file, and the
// storage volumes of the mount table.
#include <fcntl.h>
#include <mntent.h>
#include <sched.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "pagekit/module_paths.h"
#include "pagekit/xml.h"
#include "trustees.h"

namespace zlk::inventory {

namespace {

constexpr char kDataStream[] = "<virtualIO><datastream name=\"command\"/></virtualIO>";
constexpr int kShortWrite = 52;
constexpr size_t kYieldAfter = 0x20000;

struct Descriptor {
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0) close(fd);
    }
};

int ReplyError(const char *reply, size_t length) {
    char message[256];
    return CheckForError(static_cast<int>(length), reply, message, sizeof message);
}

// The five predefined entities of a text value.
std::string XmlDecode(const char *text, size_t length) {
    static constexpr struct {
        const char *entity;
        char c;
    } kEntities[] = {
        {"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}, {"&quot;", '"'}, {"&apos;", '\''}};
    std::string out;
    for (size_t i = 0; i < length; ++i) {
        bool replaced = false;
        if (text[i] == '&')
            for (const auto &e : kEntities) {
                const size_t n = std::strlen(e.entity);
                if (length - i >= n && std::memcmp(text + i, e.entity, n) == 0) {
                    out.push_back(e.c);
                    i += n - 1;
                    replaced = true;
                    break;
                }
            }
        if (!replaced) out.push_back(text[i]);
    }
    return out;
}

}  // namespace

int JSVDoRequestReply(const char *file, const char *request, size_t length, char **reply,
                      size_t *replyLength, int *error) {
    if (!file || !request || !reply || !replyLength || !error) return EINVAL;
    *reply = nullptr;
    *replyLength = 0;
    *error = 0;
    size_t capacity = kAdminRequestReplySize + 4;
    char *buffer = static_cast<char *>(std::malloc(capacity));
    if (!buffer) return ENOMEM;
    Descriptor d;
    d.fd = open(file, O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (d.fd < 0) {
        const int rc = errno;
        std::free(buffer);
        return rc;
    }
    auto writeAt = [&](const void *data, size_t size) {
        const ssize_t n = pwrite(d.fd, data, size, 0);
        if (n < 0) return errno;
        return static_cast<size_t>(n) == size ? 0 : kShortWrite;
    };
    if (int rc = writeAt(kDataStream, sizeof kDataStream); rc != 0) {
        std::free(buffer);
        return rc;
    }
    if (int rc = writeAt(request, length); rc != 0) {
        std::free(buffer);
        return rc;
    }
    size_t used = 0;
    for (;;) {
        const ssize_t n =
            pread(d.fd, buffer + used, kAdminRequestReplySize, static_cast<off_t>(used));
        if (n < 0) {
            if (errno == EINTR) continue;
            const int rc = errno;
            std::free(buffer);
            return rc;
        }
        used += static_cast<size_t>(n);
        if (static_cast<size_t>(n) < kAdminRequestReplySize) break;
        if (int code = ReplyError(buffer, used); code != 0) {
            buffer[used] = '\0';
            *reply = buffer;
            *replyLength = used;
            *error = code;
            return 0;
        }
        char *grown =
            static_cast<char *>(std::realloc(buffer, capacity + kAdminRequestReplySize + 4));
        if (!grown) {
            std::free(buffer);
            return ENOMEM;
        }
        buffer = grown;
        capacity += kAdminRequestReplySize + 4;
        if (used >= kYieldAfter) sched_yield();
    }
    buffer[used] = '\0';
    *reply = buffer;
    *replyLength = used;
    // A short reply is examined too: an error in it is never a success.
    *error = ReplyError(buffer, used);
    return 0;
}

int call_jsv_admin_files_cmd(const char *request, size_t length, char **reply,
                             size_t *replyLength) {
    std::string file;
    if (!SystemPath("/_admin/Manage_JSV/files.cmd", file)) return errno ? errno : ENAMETOOLONG;
    int error = 0;
    int rc = JSVDoRequestReply(file.c_str(), request, length, reply, replyLength, &error);
    if (rc == 0 && error != 0) {
        std::free(*reply);
        *reply = nullptr;
        *replyLength = 0;
        rc = error;
    }
    return rc;
}

int GetFileOwner(const char *path, std::string &out) {
    out.clear();
    if (!path) return 0;
    // The path goes into the request as element text.
    std::string name;
    for (const char *p = path; *p; ++p) {
        switch (*p) {
            case '<':
                name += "&lt;";
                break;
            case '>':
                name += "&gt;";
                break;
            case '&':
                name += "&amp;";
                break;
            default:
                name.push_back(*p);
        }
    }
    const std::string request =
        "<fileRequest><fileInfo><getFileInfo><fileName>" + name +
        "</fileName><typeOfInfo><idInfo/></typeOfInfo></getFileInfo></fileInfo></fileRequest>";
    char *reply = nullptr;
    size_t length = 0;
    if (call_jsv_admin_files_cmd(request.c_str(), request.size() + 1, &reply, &length) != 0)
        return 0;
    int valueLength = 0;
    const char *value = XML_getdata(reply, static_cast<int>(length), "name", &valueLength);
    if (value && valueLength > 0)
        out = CommonName(XmlDecode(value, static_cast<size_t>(valueLength)));
    std::free(reply);
    return static_cast<int>(out.size());
}

int CheckForJSVVolume(const char *path, std::string *device, std::string *mount,
                      const char *tableFile) {
    if (!path || !device || !mount || !tableFile) return ENOMEM;
    FILE *table = setmntent(tableFile, "re");
    if (!table) return 3;
    int rc = 3;
    mntent entry;
    char buffer[8192];
    while (getmntent_r(table, &entry, buffer, sizeof buffer)) {
        // The stand-in file system shows as "fuse.jsvvol".
        if (strcasecmp(entry.mnt_type, "jsvvol") != 0 &&
            strcasecmp(entry.mnt_type, "fuse.jsvvol") != 0)
            continue;
        // Whole components: "/vol" is no prefix of "/volume2".
        const size_t n = std::strlen(entry.mnt_dir);
        if (strncasecmp(entry.mnt_dir, path, n) != 0) continue;
        if (path[n] != '\0' && path[n] != '/' && (n == 0 || entry.mnt_dir[n - 1] != '/')) continue;
        *device = entry.mnt_fsname;
        *mount = entry.mnt_dir;
        rc = 0;
        break;
    }
    endmntent(table);
    return rc;
}

}  // namespace zlk::inventory
