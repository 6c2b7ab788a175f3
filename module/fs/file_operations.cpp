// Attribute changes, delete, rename, folders and links: each runs with the
// user's file-system identity, so the kernel decides what is allowed.
#include <ftw.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "fs_internal.h"
#include "fs_pages.h"
#include "pagekit/audit_trail.h"

namespace zlk::fs {
namespace {

constexpr char kLinkRightsSentence[] =
    "You may not have file system rights in this location or the link target path may be invalid.";

// The request's Content-Length must be there and readable.
bool HasContentLength(HWORK work) {
    char value[257];
    uint32_t size = 256;
    return HttpQueryInfo(work, HTTP_QUERY_CONTENT_LENGTH, value, &size) == 0;
}

enum class Field { Ok, BadBody, NoPath };

// The value of field "name=value" at the start of the first body buffer,
// decoded; the value ends at the first "&" (values arrive form-encoded).
Field ReadField(HWORK work, const char *name, bool plusIsBlank, bool needLength, std::string &path,
                std::string &value) {
    if (needLength && !HasContentLength(work)) return Field::BadBody;
    std::string_view body;
    if (!FirstBodyBuffer(work, body)) return Field::BadBody;
    if (!RequestPath(work, path)) return Field::NoPath;
    const std::string prefix = std::string(name) + "=";
    if (body.substr(0, prefix.size()) != prefix) return Field::BadBody;
    body.remove_prefix(prefix.size());
    body = body.substr(0, body.find('&'));
    while (!body.empty() && (body.back() == '\r' || body.back() == '\n')) body.remove_suffix(1);
    if (!DecodeFormValue(body, plusIsBlank, value)) return Field::BadBody;
    return Field::Ok;
}

int FieldStatus(Field f) {
    return f == Field::NoPath ? 500 : 400;
}

int RemoveOne(const char *path, const struct stat *, int type, struct FTW *) {
    const int rc = (type == FTW_DP) ? rmdir(path) : unlink(path);
    return rc == 0 ? 0 : errno;
}

// The directory and everything below it; a symbolic link only loses itself.
int RemoveTree(const std::string &path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return errno;
    if (!S_ISDIR(st.st_mode)) return unlink(path.c_str()) == 0 ? 0 : errno;
    const int rc = nftw(path.c_str(), RemoveOne, 32, FTW_DEPTH | FTW_PHYS);
    return rc == 0 ? 0 : (rc > 0 ? rc : errno);
}

}  // namespace

int fsSetFileAttributes(HWORK work) {
    std::string path, value;
    if (Field f = ReadField(work, "ATTRS", true, false, path, value); f != Field::Ok)
        return FieldStatus(f);
    path = ApplyRootAlias(path);
    unsigned long mode = 0;
    bool valid = !value.empty() && value.size() <= 5;
    for (char c : value) {
        if (c < '0' || c > '9')
            valid = false;
        else
            mode = mode * 10 + static_cast<unsigned long>(c - '0');
    }
    if (!valid || mode > 07777) return 400;
    fsAssumeEntryGroupForUser(work, path.c_str());
    if (chmod(path.c_str(), static_cast<mode_t>(mode)) != 0) {
        const int error = errno;
        AuditAction(work, "file.attributes", path + " " + value, error);
        printf("chmod for %s  attrs:%lX(%lu)(%s)(%s), retVal:%d errno:%d(%s) euid:%d egid:%d\n",
               path.c_str(), mode, mode, value.c_str(), "", -1, error, strerror(error),
               static_cast<int>(geteuid()), static_cast<int>(getegid()));
        return SendOperationFailure(work, path,
                                    "An error occurred while trying to set file attributes", "",
                                    nullptr, error);
    }
    AuditAction(work, "file.attributes", path + " " + value);
    return ShowContainingDirectory(work, path);
}

int fsDeleteFile(HWORK work) {
    std::string_view body;
    if (!FirstBodyBuffer(work, body)) return 400;
    std::string path;
    if (!RequestPath(work, path)) return 500;
    fsAssumeEntryGroupForUser(work, path.c_str());
    const int error = unlink(path.c_str()) == 0 ? 0 : errno;
    AuditAction(work, "file.delete", path, error);
    if (error)
        return SendOperationFailure(
            work, path, "An error occurred while trying to delete this file", "", nullptr, error);
    return ShowContainingDirectory(work, path);
}

int fsRenameFile(HWORK work) {
    std::string path, target;
    if (Field f = ReadField(work, "NAME", true, true, path, target); f != Field::Ok)
        return FieldStatus(f);
    if (target.empty()) return 400;
    fsAssumeEntryGroupForUser(work, path.c_str());
    const int error = rename(path.c_str(), target.c_str()) == 0 ? 0 : errno;
    AuditAction(work, "file.rename", path + " -> " + target, error);
    if (error)
        return SendOperationFailure(work, path, "An error occurred while trying to rename a file.",
                                    target, nullptr, error);
    return ShowContainingDirectory(work, path);
}

int fsCreateFolder(HWORK work) {
    std::string path, name;
    if (Field f = ReadField(work, "CREATE_FOLDER_NAME", true, true, path, name); f != Field::Ok)
        return FieldStatus(f);
    path = ApplyRootAlias(path);
    if (name.empty()) return 400;
    const std::string folder = JoinPath(path, name);
    fsAssumeEntryGroupForUser(work, path.c_str());
    if (mkdir(folder.c_str(), 0775) != 0) {
        const int error = errno;
        AuditAction(work, "folder.create", folder, error);
        printf("path name is %s\n", path.c_str());
        printf("name ptr is %s\n", name.c_str());
        return SendOperationFailure(
            work, folder, "An error occurred while trying to create a folder.", "", nullptr, error);
    }
    AuditAction(work, "folder.create", folder);
    return ListDirectory(work, path, nullptr, 0);
}

int fsDeleteFolder(HWORK work) {
    std::string_view body;
    if (!FirstBodyBuffer(work, body)) return 400;
    std::string path;
    if (!RequestPath(work, path)) return 500;
    if (ApplyRootAlias(path) == "/") return 400;  // never the whole tree
    fsAssumeEntryGroupForUser(work, path.c_str());
    const int error = RemoveTree(path);
    AuditAction(work, "folder.delete", path, error);
    if (error)
        return SendOperationFailure(
            work, path, "An error occurred while trying to delete this file", "", nullptr, error);
    return ShowContainingDirectory(work, path);
}

int fsRenameFolder(HWORK work) {
    std::string path, target;
    if (Field f = ReadField(work, "RENAME_FOLDER_NAME", true, true, path, target); f != Field::Ok)
        return FieldStatus(f);
    if (target.empty() || ApplyRootAlias(path) == "/") return 400;
    const std::string parent = ParentDirectory(path);
    printf("\n\nDirectory Rename %s/%s to %s\n\n", parent.c_str(), BaseName(path).c_str(),
           target.c_str());
    fsAssumeEntryGroupForUser(work, (parent.empty() ? "/" : parent.c_str()));
    int error = rename(path.c_str(), target.c_str()) == 0 ? 0 : errno;
    if (error == EXDEV) {
        // Another file system: mv copies and removes, as the user.
        int status = -1;
        error = RunCommand(
            {"mv", "--", path, target}, RunAs::ThreadIdentity,
            [](std::string_view) { return true; }, &status);
        if (error == 0 && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) error = EIO;
    }
    AuditAction(work, "folder.rename", path + " -> " + target, error);
    if (error)
        return SendOperationFailure(work, path,
                                    "An error occurred while trying to rename/move a directory.",
                                    target, nullptr, error);
    return ShowContainingDirectory(work, path);
}

int fsCreateHardLink(HWORK work) {
    std::string path, target;
    if (Field f = ReadField(work, "HARDLINK_PATH", false, true, path, target); f != Field::Ok)
        return FieldStatus(f);
    path = ApplyRootAlias(path);
    if (target.empty()) return 400;
    fsAssumeEntryGroupForUser(work, path.c_str());
    const int error = link(path.c_str(), target.c_str()) == 0 ? 0 : errno;
    AuditAction(work, "file.hardlink", path + " -> " + target, error);
    if (error)
        return SendOperationFailure(work, path,
                                    "An error occurred while trying to create a hard link.", target,
                                    kLinkRightsSentence, error);
    const std::string parent = ParentDirectory(path);
    return ListDirectory(work, parent.empty() ? "/" : parent, nullptr, 0);
}

int fsCreateSymLink(HWORK work) {
    std::string path, target;
    if (Field f = ReadField(work, "SYMLINK_PATH", true, true, path, target); f != Field::Ok)
        return FieldStatus(f);
    path = ApplyRootAlias(path);
    if (target.empty()) return 400;
    fsAssumeEntryGroupForUser(work, path.c_str());
    const int error = symlink(path.c_str(), target.c_str()) == 0 ? 0 : errno;
    AuditAction(work, "file.symlink", path + " -> " + target, error);
    if (error)
        return SendOperationFailure(work, path,
                                    "An error occurred while trying to create a symbolic link.",
                                    target, kLinkRightsSentence, error);
    return ListDirectory(work, "/", nullptr, 0);
}

}  // namespace zlk::fs
