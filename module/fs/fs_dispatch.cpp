// The file-system method: the URL path is the file-system path and a query
// word selects the operation.
#include <fcntl.h>
#include <sys/fsuid.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "fs_internal.h"
#include "fs_pages.h"

namespace zlk::fs {
namespace {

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

// The file browser's words, searched in order: POST words first (longer
// words before the words they begin with), then the query words of any
// method, then the help pages by name.
constexpr WordRoute kRoutes[] = {
    {"EDITSAVE", Match::PostWord,
     [](const PageCall &c) { return fsSaveWithConfigurationWrap(c.work, c.rights); }},
    {"ATTR", Match::PostWord, [](const PageCall &c) { return fsSetFileAttributes(c.work); }},
    {"RENAME_FOLDER", Match::PostWord, [](const PageCall &c) { return fsRenameFolder(c.work); }},
    {"DELETE", Match::PostWord, [](const PageCall &c) { return fsDeleteFile(c.work); }},
    {"RENAME", Match::PostWord, [](const PageCall &c) { return fsRenameFile(c.work); }},
    {"UPLOAD", Match::PostWord, [](const PageCall &c) { return fsUpLoadFile(c.work); }},
    {"CREATE_FOLDER", Match::PostWord, [](const PageCall &c) { return fsCreateFolder(c.work); }},
    {"REMOVE_FOLDER", Match::PostWord, [](const PageCall &c) { return fsDeleteFolder(c.work); }},
    {"CREATE_SYMLINK", Match::PostWord, [](const PageCall &c) { return fsCreateSymLink(c.work); }},
    {"CREATE_HARDLINK", Match::PostWord,
     [](const PageCall &c) { return fsCreateHardLink(c.work); }},
    {"ATTR", Match::QueryWord, [](const PageCall &c) { return fsDisplayAttributes(c.work); }},
    {"INFO", Match::QueryWord, [](const PageCall &c) { return fsDisplayInfo(c.work, c.rights); }},
    {"UPLOAD", Match::QueryWord, [](const PageCall &c) { return fsUpLoadMethod(c.work); }},
    {"EDIT", Match::QueryWord, [](const PageCall &c) { return fsEditFile(c.work); }},
    {"SEARCH", Match::QueryWord, [](const PageCall &c) { return fsTextSearchSetupMethod(c.work); }},
    {"GREP", Match::QueryWord,
     [](const PageCall &c) {
         return fsTextSearchMethod(c.work, c.query, c.queryLength, c.rights);
     }},
    {"TAIL", Match::QueryWord,
     [](const PageCall &c) { return fsGrepFileMethod(c.work, c.query, c.queryLength, c.rights); }},
    {"VIEW", Match::QueryWord, [](const PageCall &c) { return fsViewFile(c.work); }},
    {"FSHelp", Match::PageName, [](const PageCall &c) { return fsHelpMethod(c.work); }},
    {"FILE_ATTR_HELP", Match::PageName,
     [](const PageCall &c) { return fsFileAndDirHelpMethod(c.work); }},
    {"UPLOAD_HELP", Match::PageName, [](const PageCall &c) { return fsUploadHelpMethod(c.work); }},
};

int Dispatch(HWORK work, const char *query, int queryLength, uint32_t rights) {
    std::string path;
    if (!RequestPath(work, path)) return 400;
    uint32_t method = 0;
    if (!HttpReturnRequestMethod(work, &method)) return 500;

    if (!(rights & rights::kLoggedIn)) return ServeConsoleFileOnly(work, path);

    const PageCall call{work,
                        query,
                        queryLength,
                        rights,
                        method == LANTERN_METHOD_POST,
                        std::string_view(path).substr(path.empty() ? 0 : 1)};
    if (const WordRoute *route = FindRoute(kRoutes, call)) return route->run(call);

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
    SendUnreadablePath(work, error);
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
    if (zlk::IsNotice(rights)) return 0;
    return zlk::fs::Dispatch(work, query, queryLength, rights);
}

extern "C" int faviconMethod(HWORK work, const char *, int, uint32_t rights) {
    if (zlk::IsNotice(rights)) return 0;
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
