// Text search over a directory's files with grep (and find for its
// subdirectories), and the matching lines of one file. Pattern, paths and
// wildcard reach the programs as separate arguments, never through a shell.
#include <dirent.h>
#include <fnmatch.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>

#include "fs_internal.h"
#include "fs_pages.h"
#include "pagekit/page_helpers.h"

namespace zlk::fs {
namespace {

constexpr size_t kFilesPerRun = 512;
constexpr size_t kTailLineBytes = 511;

std::vector<std::string> GrepCommand(const SearchQuery &q) {
    std::vector<std::string> argv = {"grep", "-c", "-H"};
    if (!q.caseSensitive) argv.push_back("-i");
    argv.push_back("-e");
    argv.push_back(q.pattern);
    return argv;
}

// The directory's regular files whose names match the wildcard, in name order.
std::vector<std::string> MatchingFiles(const std::string &directory, const std::string &wildcard) {
    std::vector<std::string> names;
    struct DirCloser {
        void operator()(DIR *d) const { closedir(d); }
    };
    std::unique_ptr<DIR, DirCloser> dir(opendir(directory.c_str()));
    if (!dir) return names;
    while (struct dirent *d = readdir(dir.get())) {
        if (fnmatch(wildcard.c_str(), d->d_name, FNM_PERIOD) != 0) continue;
        const std::string path = JoinPath(directory, d->d_name);
        struct stat st;
        if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) names.push_back(path);
    }
    std::sort(names.begin(), names.end());
    return names;
}

void ReportStatus(int rc, int status) {
    if (rc != 0) {
        printf("pclose() failed. errno: %d\n", rc);
    } else if (!WIFEXITED(status) || WEXITSTATUS(status) > 1) {
        printf("pclose() returned: %d\n", status);
    }
}

}  // namespace

int fsTextSearchSetupMethod(HWORK work) {
    std::string path;
    if (!RequestPath(work, path)) return 400;
    const std::string directory = ApplyRootAlias(path);
    std::string title = std::string(T("Text Search")) + " " + directory;
    if (StartPage(work, title, "/FSHelp") != 0) return 500;
    const std::string text =
        "<FORM METHOD=GET ACTION=\"" + HtmlEscape(EntryUrl(directory)) +
        "\"><INPUT TYPE=hidden NAME=GREP VALUE=on>\n<TABLE CELLPADDING=4>"
        "<TR><TD><LABEL FOR=Pattern>" +
        HtmlEscape(T("Text Pattern")) +
        "</LABEL></TD><TD><INPUT TYPE=text NAME=Pattern ID=Pattern SIZE=60></TD></TR>\n"
        "<TR><TD><LABEL FOR=FileTypes>" +
        HtmlEscape(T("File Types")) +
        "</LABEL></TD><TD><INPUT TYPE=text NAME=FileTypes ID=FileTypes SIZE=20 "
        "VALUE=\"*\"></TD></TR>\n"
        "<TR><TD></TD><TD><INPUT TYPE=checkbox NAME=CaseSensitive ID=CaseSensitive><LABEL "
        "FOR=CaseSensitive>" +
        HtmlEscape(T("Match Case")) +
        "</LABEL>&nbsp;&nbsp;<INPUT TYPE=checkbox NAME=SearchSubDir ID=SearchSubDir>"
        "<LABEL FOR=SearchSubDir>" +
        HtmlEscape(T("Search Subdirectories")) +
        "</LABEL></TD></TR>\n"
        "<TR><TD>" +
        HtmlEscape(T("Search Directory")) + "</TD><TD><B>" + HtmlEscape(directory) +
        "</B></TD></TR>\n"
        "<TR><TD></TD><TD><INPUT TYPE=submit VALUE=\"" +
        HtmlEscape(T("Search")) + "\"></TD></TR></TABLE></FORM>\n";
    SendRaw(work, text);
    EndPage(work);
    return 200;
}

int fsTextSearchMethod(HWORK work, const char *query, int queryLength, uint32_t rights) {
    std::string path;
    if (!RequestPath(work, path)) return 400;
    const std::string directory = ApplyRootAlias(path);
    SearchQuery q;
    if (!query || !ParseSearchQuery(std::string_view(query, static_cast<size_t>(queryLength)), q))
        return ListDirectory(work, directory, nullptr, 0);
    if (!(rights & rights::kLoggedIn)) return 401;
    if (HttpSendSuccessfulResponseNoCache(work, HttpReturnString(5)) != 0) return 500;
    BuildAndSendHeader(work, directory.c_str(), directory.c_str(), 0, 0, 0, AddBrowseSelectCode,
                       nullptr, nullptr);
    HttpSendDataSprintf(work, "%s : (\"%s\")\n", HtmlEscape(T("Text Search")).c_str(),
                        HtmlEscape(q.pattern).c_str());

    std::string currentDirectory;
    int found = 0;
    bool tableOpen = false;
    EntryRowOptions options;
    auto onLine = [&](std::string_view line) {
        std::string file;
        long count = 0;
        if (!ParseCountLine(line, file, count)) return true;
        std::string parent = ParentDirectory(file);
        if (parent.empty()) parent = "/";
        if (!tableOpen || parent != currentDirectory) {
            currentDirectory = parent;
            SendRaw(work, tableOpen ? "</TABLE>" : "");
            SendRaw(work, "<BR>" + HtmlEscape(T("Search Directory")) + ":&nbsp;<A HREF=\"" +
                              HtmlEscape(EntryUrl(parent)) + "\">" + HtmlEscape(parent) +
                              "</A><BR><BR>\n" + kEntryTableOpen);
            SendEntryTableHead(work, parent, -1);
            tableOpen = true;
        }
        struct stat lst, st;
        if (lstat(file.c_str(), &lst) != 0) return true;
        const bool isLink = S_ISLNK(lst.st_mode);
        if (!isLink || stat(file.c_str(), &st) != 0) st = lst;
        options.dark = !options.dark;
        SendEntryRow(work, file, BaseName(file), st, isLink, options);
        ++found;
        return true;
    };

    int status = 0;
    if (q.subdirectories) {
        std::vector<std::string> argv = {"find",  directory,   "-type", "f",
                                         "-name", q.fileTypes, "-exec"};
        for (std::string &a : GrepCommand(q)) argv.push_back(std::move(a));
        argv.push_back("--");
        argv.push_back("{}");
        argv.push_back("+");
        ReportStatus(RunCommand(argv, RunAs::ThreadIdentity, onLine, &status), status);
    } else {
        const std::vector<std::string> files = MatchingFiles(directory, q.fileTypes);
        for (size_t at = 0; at < files.size(); at += kFilesPerRun) {
            std::vector<std::string> argv = GrepCommand(q);
            argv.push_back("--");
            const size_t end = std::min(files.size(), at + kFilesPerRun);
            argv.insert(argv.end(), files.begin() + static_cast<long>(at),
                        files.begin() + static_cast<long>(end));
            ReportStatus(RunCommand(argv, RunAs::ThreadIdentity, onLine, &status), status);
        }
    }
    HttpSendDataSprintf(work, "%s<BR> %s: %d\n", tableOpen ? "</TABLE>" : "",
                        HtmlEscape(T("Total files found")).c_str(), found);
    EndPage(work);
    return 200;
}

int fsGrepFileMethod(HWORK work, const char *query, int queryLength, uint32_t rights) {
    std::string path;
    if (!RequestPath(work, path)) return 400;
    path = ApplyRootAlias(path);
    TailQuery q;
    if (!query || !ParseTailQuery(std::string_view(query, static_cast<size_t>(queryLength)), q)) {
        const std::string parent = ParentDirectory(path);
        return ListDirectory(work, parent.empty() ? "/" : parent, nullptr, 0);
    }
    if (!(rights & rights::kLoggedIn)) return 401;
    if (HttpSendSuccessfulResponseNoCache(work, HttpReturnString(5)) != 0) return 500;
    BuildAndSendHeader(work, path.c_str(), path.c_str(), 0, 0, 0, AddBrowseSelectCode, nullptr,
                       nullptr);
    HttpSendDataSprintf(work, "%s : (\"%s\")<BR><BR>\n", HtmlEscape(T("Text Search")).c_str(),
                        HtmlEscape(q.pattern).c_str());
    std::deque<std::string> last;
    bool sendFailed = false;
    auto send = [&](std::string_view line) {
        if (SendDataToTextBox(work, line.data(), static_cast<int>(line.size())) != 0) {
            if (!sendFailed) HttpSendDataSprintf(work, "SendDataToTextBox() err %d.<BR>\n", 1);
            sendFailed = true;
            return false;
        }
        HttpSendDataSprintf(work, "<BR>\n");
        return true;
    };
    int status = 0;
    const int rc = RunCommand(
        {"grep", "-e", q.pattern, "--", path}, RunAs::ThreadIdentity,
        [&](std::string_view line) {
            if (q.lines <= 0) return send(line);
            last.emplace_back(line);
            if (last.size() > static_cast<size_t>(q.lines)) last.pop_front();
            return true;
        },
        &status, kTailLineBytes);
    if (rc != 0) {
        HttpSendDataSprintf(work, "<p> popen() Failed: %d\n", rc);
    } else {
        for (const std::string &line : last)
            if (!send(line)) break;
        // grep ends with 1 when nothing matched: that is an answer, not an error.
        if (!WIFEXITED(status) || WEXITSTATUS(status) > 1) {
            printf("pclose() returned: %d\n", status);
            HttpSendDataSprintf(work, "<p> Error %d building page.\n",
                                WIFEXITED(status) ? WEXITSTATUS(status) : status);
        }
    }
    EndPage(work);
    return 200;
}

}  // namespace zlk::fs

extern "C" char *parmSecurityCheck(const char *text) {
    if (!text) return nullptr;
    const size_t length = strlen(text);
    char *out = static_cast<char *>(malloc(length * 2 + 1));
    if (!out) return nullptr;
    char *p = out;
    for (const char *s = text; *s; ++s) {
        switch (*s) {
            case '\'':
            case '"':
            case '\\':
            case '|':
            case '$':
                *p++ = '\\';
                *p++ = *s;
                break;
            case '`':
                *p++ = '.';
                break;
            default:
                *p++ = *s;
        }
    }
    *p = '\0';
    return out;
}
