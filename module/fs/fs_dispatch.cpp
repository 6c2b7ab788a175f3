// The file-system method: the URL path is the file-system path and a query
// word selects the operation.
#include <fcntl.h>
#include <sys/fsuid.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "frame/page_helpers.h"
#include "fs_internal.h"
#include "fs_pages.h"

namespace zlk::fs {
namespace {

bool IsNotice(uint32_t rights) {
    return (rights & (LANTERN_NOTICE_REGISTERED | LANTERN_NOTICE_DEREGISTERED)) != 0;
}

// The console's own files (style sheets, images, scripts) belong to the
// system and go out with the daemon's identity, to every caller alike.
// Returns the errno of opening it as a directory: ENOTDIR means a file,
// which was sent (status holds the answer).
int ServeConsoleFile(HWORK work, const std::string &mapped, int &status) {
    const uid_t uid = static_cast<uid_t>(setfsuid(getuid()));
    const gid_t gid = static_cast<gid_t>(setfsgid(getgid()));
    const int fd = open(mapped.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int error = fd >= 0 ? 0 : errno;
    if (fd >= 0) close(fd);
    if (error == ENOTDIR) status = fsDownloadFileMethod(work);
    setfsuid(uid);
    setfsgid(gid);
    return error;
}

// Without a login only the console's own files are served.
int ServeConsoleFileOnly(HWORK work, const std::string &path) {
    std::string mapped;
    if (MapPublicPath(path, mapped) != PublicPath::Mapped) return 401;
    int status = 401;
    ServeConsoleFile(work, mapped, status);
    return status;
}

using Operation = int (*)(HWORK);

struct PostWord {
    const char *word;
    Operation operation;
};
// Longer words stand before the words they begin with.
constexpr PostWord kPostWords[] = {
    {"ATTR", fsSetFileAttributes},
    {"RENAME_FOLDER", fsRenameFolder},
    {"DELETE", fsDeleteFile},
    {"RENAME", fsRenameFile},
    {"UPLOAD", fsUpLoadFile},
    {"CREATE_FOLDER", fsCreateFolder},
    {"REMOVE_FOLDER", fsDeleteFolder},
    {"CREATE_SYMLINK", fsCreateSymLink},
    {"CREATE_HARDLINK", fsCreateHardLink},
};

int Dispatch(HWORK work, const char *query, int queryLength, uint32_t rights) {
    std::string path;
    if (!RequestPath(work, path)) return 400;
    uint32_t method = 0;
    if (!HttpReturnRequestMethod(work, &method)) return 500;

    if (!(rights & kLoggedInRights)) return ServeConsoleFileOnly(work, path);

    if (method == LANTERN_METHOD_POST && query) {
        if (QueryWordIs(query, queryLength, "EDITSAVE"))
            return fsSaveWithConfigurationWrap(work, rights);
        for (const PostWord &w : kPostWords)
            if (QueryWordIs(query, queryLength, w.word)) return w.operation(work);
    }
    if (query) {
        if (QueryWordIs(query, queryLength, "ATTR")) return fsDisplayAttributes(work);
        if (QueryWordIs(query, queryLength, "INFO")) return fsDisplayInfo(work, rights);
        if (QueryWordIs(query, queryLength, "UPLOAD")) return fsUpLoadMethod(work);
        if (QueryWordIs(query, queryLength, "EDIT")) return fsEditFile(work);
        if (QueryWordIs(query, queryLength, "SEARCH")) return fsTextSearchSetupMethod(work);
        if (QueryWordIs(query, queryLength, "GREP"))
            return fsTextSearchMethod(work, query, queryLength, rights);
        if (QueryWordIs(query, queryLength, "TAIL"))
            return fsGrepFileMethod(work, query, queryLength, rights);
        if (QueryWordIs(query, queryLength, "VIEW")) return fsViewFile(work);
    }
    const std::string_view page = std::string_view(path).substr(path.empty() ? 0 : 1);
    if (page == "FSHelp") return fsHelpMethod(work);
    if (page == "FILE_ATTR_HELP") return fsFileAndDirHelpMethod(work);
    if (page == "UPLOAD_HELP") return fsUploadHelpMethod(work);

    path = ApplyRootAlias(path);
    std::string mapped;
    switch (MapPublicPath(path, mapped)) {
        case PublicPath::Refused:
            return 400;
        case PublicPath::Mapped: {
            int status = 400;
            if (ServeConsoleFile(work, mapped, status) == ENOTDIR) return status;
            path = mapped;
            break;
        }
        case PublicPath::NotPublic:
            break;
    }
    fsAssumeEntryGroupForUser(work, path.c_str());
    if (access(path.c_str(), F_OK) != 0) {
        const int error = errno;
        printf("ZLK file system method access ()failure for %s err:%d errno:(%d)%s\n", path.c_str(),
               -1, error, strerror(error));
        return 400;
    }
    struct stat st;
    if (stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return ListDirectory(work, path, query, queryLength);
        if (S_ISREG(st.st_mode)) return fsDownloadFileMethod(work);
    }
    const int error = errno;
    StartPage(work, path, "/FSHelp");
    HttpSendDataSprintf(work, "<P><FONT COLOR=red><B>%s</B><BR>%s<BR>errno: %d (%s)</FONT></P>\n",
                        Html(T("ZLK file system method error.")).c_str(),
                        Html(T("opendir() was unable to validate this path. You may not have file "
                               "system rights in this location."))
                            .c_str(),
                        error, Html(strerror(error)).c_str());
    EndPage(work);
    return 200;
}

}  // namespace

int fsDownloadFileMethod(HWORK work) {
    std::string path;
    if (!RequestPath(work, path)) return 400;
    std::string mapped;
    switch (MapPublicPath(path, mapped)) {
        case PublicPath::Refused:
            return 400;
        case PublicPath::Mapped:
            path = mapped;
            break;
        case PublicPath::NotPublic:
            break;
    }
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return 400;
    fsAssumeEntryGroupForUser(work, path.c_str());
    return SendRegularFile(work, path);
}

}  // namespace zlk::fs

extern "C" int fsInterfaceMethod(HWORK work, const char *query, int queryLength, uint32_t rights) {
    if (zlk::fs::IsNotice(rights)) return 0;
    try {
        return zlk::fs::Dispatch(work, query, queryLength, rights);
    } catch (...) {
        return 500;
    }
}

extern "C" int faviconMethod(HWORK work, const char *, int, uint32_t rights) {
    if (zlk::fs::IsNotice(rights)) return 0;
    char host[65] = "";
    uint32_t size = 64;
    if (HttpQueryInfo(work, HTTP_QUERY_HOST, host, &size) != 0 || size == 0 || size > 64)
        return 400;
    host[size] = '\0';
    // The host comes from the request: nothing that could break the header line.
    for (uint32_t i = 0; i < size; ++i)
        if (host[i] == '\r' || host[i] == '\n' || host[i] == '\0') return 400;
    char location[160];
    snprintf(location, sizeof location, "Location: %s://%s/sys/login/status_normal.png\r\n",
             HttpReturnHttpString(work), host);
    int rc = HttpOpenResponseHeaderTag(work, 302);
    if (rc == 0) rc = HttpAddResponseHeaderTags(work, location, static_cast<int>(strlen(location)));
    if (rc == 0) rc = HttpAddResponseHeaderContentLengthTag(work, 0, 0);
    if (rc == 0) rc = HttpSendResponseHeader(work);
    return rc == 0 ? 302 : 500;
}
