// The actions on the checked files of a listing: delete, move or copy to a
// directory, or shift between a shadow volume's areas. Every action is a
// same-site POST; each path must lie below the listing's own tree.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "inventory_internal.h"
#include "pagekit/audit_trail.h"
#include "pagekit/escaping.h"
#include "pagekit/page_helpers.h"
#include "pagekit/page_pieces.h"
#include "pagekit/request_checks.h"
#include "volume_list.h"

namespace zlk::inventory {

namespace {

struct Descriptor {
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0) close(fd);
    }
};

int CopyAttributes(int from, int to) {
    ssize_t length = flistxattr(from, nullptr, 0);
    if (length < 0) return errno == ENOTSUP ? 0 : -14;
    std::vector<char> names(static_cast<size_t>(length) + 1);
    length = flistxattr(from, names.data(), names.size());
    if (length < 0) return -14;
    for (ssize_t at = 0; at < length; at += static_cast<ssize_t>(strlen(names.data() + at)) + 1) {
        const char *name = names.data() + at;
        const ssize_t size = fgetxattr(from, name, nullptr, 0);
        if (size < 0) return -15;
        std::vector<char> value(static_cast<size_t>(size) + 1);
        const ssize_t got = fgetxattr(from, name, value.data(), value.size());
        if (got < 0) return -15;
        if (fsetxattr(to, name, value.data(), static_cast<size_t>(got), 0) != 0) return -16;
    }
    return 0;
}

int CopyContent(int from, int to) {
    char block[4096];
    for (;;) {
        const ssize_t got = read(from, block, sizeof block);
        if (got == 0) return 0;
        if (got < 0) {
            if (errno == EINTR) continue;
            return -2;
        }
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = write(to, block + done, static_cast<size_t>(got - done));
            if (put <= 0) return -2;
            done += put;
        }
    }
}

// "path" when it lies below root (whole components, no "." or ".."), by the
// shift's rule; root is resolved as the listing's walk resolved it.
bool Below(const std::string &path, const std::string &root) {
    char resolved[PATH_MAX];
    const std::string base = realpath(root.c_str(), resolved) ? resolved : root;
    std::string relative;
    return ShiftRelativePath(path, base, "", relative) == 0;
}

using ShiftFunction = int (*)(const char *, const char *, int, int, char *, size_t, int *);

ShiftFunction BindShift() {
    static ShiftFunction bound = nullptr;
    if (bound == nullptr && zlk2hbxLoadHandle != nullptr)
        bound = reinterpret_cast<ShiftFunction>(dlsym(zlk2hbxLoadHandle, "IPCShiftResource"));
    return bound;
}

}  // namespace

int ZLKCopyFile(const char *target, const char *source) {
    // Regular files only: a FIFO or device would hold the worker.
    Descriptor in;
    in.fd = open(source, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (in.fd < 0) return -1;
    struct stat st;
    if (fstat(in.fd, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    Descriptor out;
    out.fd = open(target, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, st.st_mode & 07777);
    if (out.fd < 0) return -1;
    int code = CopyContent(in.fd, out.fd);
    if (code == 0) code = CopyAttributes(in.fd, out.fd);
    if (code == 0 && fchown(out.fd, st.st_uid, st.st_gid) != 0) code = -22;
    if (code == 0 && fchmod(out.fd, st.st_mode & 07777) != 0) code = -23;
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (code == 0 && futimens(out.fd, times) != 0) code = -17;
    if (code != 0) unlink(target);
    return code;
}

int ZLKShiftFile(int direction, const std::string &path, const std::string &sourceRoot,
                 const std::string &mirrorRoot, std::string &message) {
    char resolved[PATH_MAX];
    const std::string root = realpath(sourceRoot.c_str(), resolved) ? resolved : sourceRoot;
    std::string relative;
    if (int code = ShiftRelativePath(path, root, mirrorRoot, relative)) {
        message = "Path is not below the area's root";
        return code;
    }
    const std::string &mount = direction == 1 ? sourceRoot : mirrorRoot;
    std::string volume;
    for (const VolumeListEntry &entry : RefreshVolumeList(zlk2hbxLoadHandle))
        if (entry.present && entry.mountPath == mount) volume = entry.name;
    if (volume.empty()) {
        message = "Error trying to access unlisted volume";
        return -105;
    }
    if (ShiftLeavesAlone(relative, volume)) return -106;
    const ShiftFunction shift = BindShift();
    if (shift == nullptr) {
        message = "Unable to find IPCShiftResource";
        return -104;
    }
    char text[4096] = "";
    int result = 0;
    const int code = shift(volume.c_str(), relative.c_str(), direction == 1 ? 0 : 1, 0, text,
                           sizeof text, &result);
    if (code == 0 && result == 0) return 0;
    message = text;
    std::printf("%s\nMoving %s:%s returned %d\n", text, volume.c_str(), relative.c_str(),
                result ? result : code);
    return result ? result : code;
}

int HandleSpecificPostBuffer(const InventoryRequest &request) {
    HWORK work = request.work;
    if (StartPage(work, T("Inventory Detail Report"), "/hbxdinv/HELP5", nullptr, true) != 0)
        return 500;
    auto refuse = [&](const char *why) {
        SendRaw(work, "<P><FONT COLOR=red>" + HtmlEscape(T(why)) + "</FONT></P>\n");
        EndPage(work);
        return 200;
    };
    // Only the listing's own form may act: a GET or another site's page does nothing.
    if (!request.post) return refuse("Files are changed only by the listing's form.");
    if (IsCrossSite(work)) return refuse("Cross-site requests may not change files.");
    ActionRequest form;
    std::string error;
    if (request.body.empty()) return refuse("Nothing was selected.");
    if (!ParseActionBody(request.body, form, error)) return refuse("The form could not be read.");
    if (form.sourcePath.empty()) return refuse("The form names no tree.");
    const bool toDirectory = form.action == FileAction::Move || form.action == FileAction::Copy;
    if (toDirectory && form.targetDirectory.empty())
        return refuse("No target directory was given.");
    uint64_t done = 0;
    for (const std::string &value : form.entries) {
        // Checkbox values are the paths in URL form.
        const auto decoded = DecodeField(value, false);
        const std::string path = decoded ? *decoded : std::string();
        const std::string shown = HtmlEscape(decoded ? path : value);
        auto failed = [&](const char *what, const std::string &reason) {
            SendRaw(work, "<FONT COLOR=red>" + HtmlEscape(T(what)) + " " + shown +
                              (reason.empty() ? "" : " (reason=" + HtmlEscape(reason) + ")") +
                              "</FONT><BR>\n");
        };
        const bool inside = decoded && Below(path, form.sourcePath);
        switch (form.action) {
            case FileAction::Delete:
                if (inside && unlink(path.c_str()) == 0) {
                    ++done;
                    SendRaw(work, HtmlEscape(T("Deleted:")) + " " + shown + "<BR>\n");
                } else {
                    failed("Could not delete:", inside ? strerror(errno) : "");
                }
                break;
            case FileAction::Move: {
                const std::string target = MoveTarget(form.targetDirectory, path);
                // Never over an existing file.
                if (inside && renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, target.c_str(),
                                        RENAME_NOREPLACE) == 0) {
                    ++done;
                    SendRaw(work, HtmlEscape(T("Moved:")) + " " + shown + "<BR>\n");
                } else {
                    failed("Could not move:", inside ? strerror(errno) : "");
                }
                break;
            }
            case FileAction::Copy: {
                const std::string target = MoveTarget(form.targetDirectory, path);
                const int code = inside ? ZLKCopyFile(target.c_str(), path.c_str()) : -1;
                if (code == 0) {
                    ++done;
                    SendRaw(work, HtmlEscape(T("Copied:")) + " " + shown + "<BR>\n");
                } else {
                    failed("Could not copy:", inside ? "code " + std::to_string(code) : "");
                }
                break;
            }
            case FileAction::Shift: {
                std::string message;
                const int code = inside ? ZLKShiftFile(form.direction, path, form.sourcePath,
                                                       form.mirrorPath, message)
                                        : -102;
                if (code == 0) {
                    ++done;
                    SendRaw(work, HtmlEscape(T("Moved:")) + " " + shown + "<BR>\n");
                } else if (code != -106) {
                    if (code == -16)
                        SendRaw(work, "<FONT COLOR=red>" +
                                          HtmlEscape(T("This file has an Extended Attribute and "
                                                       "the target area doesn't support Extended "
                                                       "Attributes.")) +
                                          "</FONT><BR>\n");
                    else if (code == -13)
                        SendRaw(work, "<FONT COLOR=red>" +
                                          HtmlEscape(T("Target area out of space.")) +
                                          "</FONT><BR>\n");
                    failed("Could not move:", "");
                }
                break;
            }
            case FileAction::None:
                break;
        }
        HttpSendDataFlush(work);
    }
    static constexpr const char *kActions[] = {"", "inventory.delete", "inventory.move",
                                               "inventory.copy", "inventory.shift"};
    if (form.action != FileAction::None)
        AuditBatch(work, kActions[static_cast<int>(form.action)], form.sourcePath, done,
                   form.entries.size());
    const char *total = form.action == FileAction::Delete ? "Total files deleted:"
                        : form.action == FileAction::Copy ? "Total files copied:"
                                                          : "Total files moved:";
    SendRaw(work, "<P><B>" + HtmlEscape(T(total)) + "</B> " + WithCommas(done) + "</P>\n");
    EndPage(work);
    return 200;
}

}  // namespace zlk::inventory
