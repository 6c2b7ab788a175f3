// Which processes use an entry: lsof's view, as a table.
#include <fcntl.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "fs_internal.h"
#include "fs_pages.h"
#include "pagekit/module_paths.h"
#include "pagekit/page_helpers.h"

namespace zlk::fs {
void generateFSActivityTable(HWORK work, const std::string &path, bool isFile) {
    const std::string directory = isFile ? ParentDirectory(path) : path;
    std::vector<ActivityRow> rows;
    auto collect = [&](std::string_view line) {
        ActivityRow row;
        if (ParseActivityLine(line, row) && (!isFile || row.name == path)) rows.push_back(row);
        return rows.size() < 10000;
    };
    int status = 0;
    const int rc = RunCommand({"lsof", "-w", "+d", directory.empty() ? "/" : directory},
                              RunAs::ThreadIdentity, collect, &status);
    if (rc != 0) printf("generateFSActivityTable(%s) lsof rc %d\n", path.c_str(), rc);

    std::string text = "<BR><TABLE WIDTH=\"100%\" CELLSPACING=0 CELLPADDING=3 BORDER=0>\n<TR ";
    text += pzSTRIPE_HEADER;
    text +=
        "><TH COLSPAN=5 ALIGN=left>" +
        HtmlEscape(T(isFile ? "Current File Usage" : "File System Activity in this Directory")) +
        "</TH></TR>\n<TR " + pzSTRIPE_HEADER + ">";
    for (const char *c : {"Entry", "File Activity", "User", "Process ID", "Command"})
        text += "<TH ALIGN=left>" + HtmlEscape(T(c)) + "</TH>";
    text += "</TR>\n";
    bool dark = false;
    for (const ActivityRow &r : rows) {
        dark = !dark;
        text += std::string("<TR ") + (dark ? pzSTRIPE_DARK : pzSTRIPE_LIGHT) +
                "><TD CLASS=tablecol>" + HtmlEscape(r.name) + "</TD><TD CLASS=tablecol>" +
                HtmlEscape(T(DescribeDescriptor(r.descriptor).c_str())) +
                "</TD><TD CLASS=tablecol>" + HtmlEscape(r.user) +
                "</TD><TD CLASS=tablecol><A HREF=\"/ProcessInfo/" + r.pid + "\">" + r.pid +
                "</A></TD><TD CLASS=tablecol>" + HtmlEscape(r.command) + "</TD></TR>\n";
    }
    text += "</TABLE>\n";
    SendRaw(work, text);
}

namespace {

bool IsRegularFile(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace
}  // namespace zlk::fs

extern "C" int generateFSInfoTmpFile(HWORK work) {
    using zlk::fs::IsRegularFile;
    std::string path;
    if (!zlk::SystemPath(zlk::kActivityHandOff, path)) return 400;
    // The hand-off lives in a root-only directory: read it as the daemon, and
    // still never through a link.
    const uid_t uid = static_cast<uid_t>(setfsuid(getuid()));
    const gid_t gid = static_cast<gid_t>(setfsgid(getgid()));
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    const bool regular = fd >= 0 && IsRegularFile(fd);
    if (regular) unlink(path.c_str());
    setfsuid(uid);
    setfsgid(gid);
    if (!regular) {
        if (fd >= 0) close(fd);
        return 400;
    }
    FILE *file = fdopen(fd, "r");
    if (!file) {
        close(fd);
        return 400;
    }
    char line[1024];
    while (fgets(line, sizeof line, file)) {
        std::string_view text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
        std::string out;
        for (char c : zlk::HtmlEscape(text)) {
            if (c == ' ')
                out += "&nbsp;";
            else
                out += c;
        }
        HttpSendDataSprintf(work, "%s<BR>\n", out.c_str());
    }
    fclose(file);
    return 200;
}
