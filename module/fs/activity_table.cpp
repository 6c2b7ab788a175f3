// Which processes use an entry: lsof's view, as a table.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "frame/module_paths.h"
#include "frame/page_helpers.h"
#include "fs_internal.h"
#include "fs_pages.h"

namespace zlk::fs {
namespace {

std::vector<std::string_view> Words(std::string_view line, size_t count, std::string_view &rest) {
    std::vector<std::string_view> words;
    size_t i = 0;
    while (words.size() < count) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        if (i >= line.size()) break;
        const size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
        words.push_back(line.substr(start, i - start));
    }
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    rest = line.substr(i);
    return words;
}

}  // namespace

bool ParseActivityLine(std::string_view line, ActivityRow &row) {
    std::string_view rest;
    const auto words = Words(line, 4, rest);
    if (words.size() < 4 || words[0] == "COMMAND") return false;
    for (char c : words[1])
        if (c < '0' || c > '9') return false;
    row.command = std::string(words[0]);
    row.pid = std::string(words[1]);
    row.user = std::string(words[2]);
    row.descriptor = std::string(words[3]);
    // The name is the last column; it may hold blanks, so take it from the
    // path's leading "/" when there is one.
    const size_t slash = rest.find('/');
    row.name = std::string(slash == std::string_view::npos ? rest : rest.substr(slash));
    return true;
}

std::string DescribeDescriptor(std::string_view fd) {
    if (fd == "txt") return "executable being run";
    if (fd == "mem") return "memory mapped file";
    if (fd == "cwd") return "current working directory";
    if (fd == "rtd") return "root directory";
    size_t digits = 0;
    while (digits < fd.size() && fd[digits] >= '0' && fd[digits] <= '9') ++digits;
    const char *what = "open file";
    if (digits > 0 && digits < fd.size()) {
        switch (fd[digits]) {
            case 'u':
                what = "open for read & write";
                break;
            case 'r':
                what = "open for read";
                break;
            case 'w':
                what = "open for write";
                break;
        }
    }
    int number = 0;
    for (size_t i = 0; i < digits && i < 9; ++i) number = number * 10 + (fd[i] - '0');
    return std::string(what) + " fd(" + std::to_string(number) + ")";
}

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
    text += "><TH COLSPAN=5 ALIGN=left>" +
            Html(T(isFile ? "Current File Usage" : "File System Activity in this Directory")) +
            "</TH></TR>\n<TR " + pzSTRIPE_HEADER + ">";
    for (const char *c : {"Entry", "File Activity", "User", "Process ID", "Command"})
        text += "<TH ALIGN=left>" + Html(T(c)) + "</TH>";
    text += "</TR>\n";
    bool dark = false;
    for (const ActivityRow &r : rows) {
        dark = !dark;
        text += std::string("<TR ") + (dark ? pzSTRIPE_DARK : pzSTRIPE_LIGHT) +
                "><TD CLASS=tablecol>" + Html(r.name) + "</TD><TD CLASS=tablecol>" +
                Html(T(DescribeDescriptor(r.descriptor).c_str())) + "</TD><TD CLASS=tablecol>" +
                Html(r.user) + "</TD><TD CLASS=tablecol><A HREF=\"/ProcessInfo/" + r.pid + "\">" +
                r.pid + "</A></TD><TD CLASS=tablecol>" + Html(r.command) + "</TD></TR>\n";
    }
    text += "</TABLE>\n";
    SendRaw(work, text);
}

}  // namespace zlk::fs

extern "C" int generateFSInfoTmpFile(HWORK work) {
    using namespace zlk::fs;
    std::string path;
    if (!zlk::SystemPath("/tmp/zlkfsinfo", path)) return 400;
    // Never follow a link planted under the shared name.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return 400;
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
        for (char c : Html(text)) {
            if (c == ' ')
                out += "&nbsp;";
            else
                out += c;
        }
        HttpSendDataSprintf(work, "%s<BR>\n", out.c_str());
    }
    fclose(file);
    unlink(path.c_str());
    return 200;
}
