// The directory listing: directories first, then everything else, each group
// in the chosen order.
#include <dirent.h>
#include <fcntl.h>
#include <sys/fsuid.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "fs_internal.h"
#include "fs_pages.h"
#include "pagekit/page_helpers.h"

namespace zlk::fs {
namespace {

enum class SortOrder { Name, Size, Date };

struct Entry {
    std::string name;
    uint64_t size;
    time_t mtime;
    mode_t mode;
    bool isLink;
};

// lstat, and for a symbolic link the target's stat when it can be had.
bool Examine(const std::string &path, struct stat &st, bool &isLink) {
    if (lstat(path.c_str(), &st) != 0) return false;
    isLink = S_ISLNK(st.st_mode);
    if (isLink) {
        struct stat target;
        if (stat(path.c_str(), &target) == 0) st = target;
    }
    return true;
}

// Names ascend without regard to case, equal names keep directory order;
// sizes and dates descend, equal keys in reverse directory order (the order
// the console has always shown).
void SortEntries(std::vector<Entry> &entries, SortOrder order) {
    if (order == SortOrder::Name) {
        std::stable_sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) {
            return strcasecmp(a.name.c_str(), b.name.c_str()) < 0;
        });
        return;
    }
    std::reverse(entries.begin(), entries.end());
    if (order == SortOrder::Size) {
        std::stable_sort(entries.begin(), entries.end(),
                         [](const Entry &a, const Entry &b) { return a.size > b.size; });
    } else {
        std::stable_sort(entries.begin(), entries.end(),
                         [](const Entry &a, const Entry &b) { return a.mtime > b.mtime; });
    }
}

struct DirCloser {
    void operator()(DIR *d) const { closedir(d); }
};

void SendListingHeader(HWORK work, const std::string &directory, bool browse) {
    if (browse) {
        BuildAndSendHeader(work, directory.c_str(), directory.c_str(), 0, 0, 0, AddBrowseSelectCode,
                           nullptr, nullptr);
        HttpSendDataSprintf(work, "<DIV CLASS=tablehead>%s</DIV>\n",
                            HtmlEscape(T("File System Browser")).c_str());
        return;
    }
    BuildAndSendHeader(work, directory.c_str(), directory.c_str(), 0, 0, 0, nullptr, nullptr,
                       "/FSHelp");
    const std::string url = HtmlEscape(EntryUrl(directory));
    std::string text =
        "<FORM NAME=DetailReport METHOD=POST ACTION=\"/hbxdinv/DOIT2\">"
        "<INPUT TYPE=hidden NAME=TARGETDIR VALUE=\"" +
        HtmlEscape(directory) +
        "\"></FORM>\n"
        "<P CLASS=fsactions>"
        "<A HREF=\"" +
        url + "?UPLOAD\" TITLE=\"" + HtmlEscape(T("Upload file to host")) +
        "\"><IMG SRC=\"/sys/login/fileup.png\" ALT=\"\" BORDER=0 ALIGN=middle>&nbsp;" +
        HtmlEscape(T("Upload")) +
        "</A>&nbsp;&nbsp;&nbsp;"
        "<A HREF=\"" +
        url + "?SEARCH\" TITLE=\"" + HtmlEscape(T("Text Search (GREP)")) +
        "\"><IMG SRC=\"/sys/login/search.png\" ALT=\"\" BORDER=0 ALIGN=middle>&nbsp;" +
        HtmlEscape(T("Text Search")) +
        "</A>&nbsp;&nbsp;&nbsp;"
        "<A HREF=\"javascript:document.DetailReport.submit()\">" +
        HtmlEscape(T("Inventory")) + "</A></P>\n<DIV CLASS=tablehead>" +
        HtmlEscape(T("Directory Listing")) + "</DIV>\n";
    SendRaw(work, text);
}

}  // namespace

int ListDirectory(HWORK work, const std::string &directoryIn, const char *query, int queryLength) {
    const std::string directory = ApplyRootAlias(directoryIn);
    if (HttpSendSuccessfulResponseNoCache(work, HttpReturnString(5)) != 0) return 500;
    SortOrder order = SortOrder::Name;
    int sortColumn = 0;
    if (QueryWordIs(query, queryLength, "SIZE")) {
        order = SortOrder::Size;
        sortColumn = 1;
    } else if (QueryWordIs(query, queryLength, "DATE")) {
        order = SortOrder::Date;
        sortColumn = 2;
    }
    const bool browse = QueryWordIs(query, queryLength, "FSBROWSE");

    fsAssumeEntryGroupForUser(work, directory.c_str());
    std::unique_ptr<DIR, DirCloser> dir(opendir(directory.c_str()));
    SendListingHeader(work, directory, browse);
    if (!dir) {
        const int error = errno;
        SendUnreadablePath(work, error);
        EndPage(work);
        return 200;
    }

    std::unique_ptr<GroupMembershipCache, void (*)(GroupMembershipCache *)> groups(
        NewGroupMembershipCache(), FreeGroupMembershipCache);
    std::vector<Entry> directories, others;
    while (struct dirent *d = readdir(dir.get())) {
        const char *name = d->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        const std::string path = JoinPath(directory, name);
        AssumeEntryGroup(work, path.c_str(), groups.get());
        struct stat st;
        bool isLink = false;
        if (!Examine(path, st, isLink)) {
            const int error = errno;
            printf("fsDirectoryMethod statCcode1:%d (%d)%s for %s euid:%d egid:%d\n", -1, error,
                   strerror(error), path.c_str(), static_cast<int>(setfsuid(-1)),
                   static_cast<int>(setfsgid(-1)));
            continue;
        }
        Entry e{name, static_cast<uint64_t>(st.st_size), st.st_mtime, st.st_mode, isLink};
        (S_ISDIR(st.st_mode) ? directories : others).push_back(std::move(e));
    }
    // Directories sort by name (for NAME and SIZE) or by date.
    SortEntries(directories, order == SortOrder::Date ? SortOrder::Date : SortOrder::Name);
    SortEntries(others, order);

    SendRaw(work, kEntryTableOpen);
    SendEntryTableHead(work, directory, sortColumn);
    EntryRowOptions options;
    options.browse = browse;
    auto send = [&](const std::string &path, const std::string &label, const struct stat &st,
                    bool isLink) {
        options.dark = !options.dark;
        SendEntryRow(work, path, label, st, isLink, options);
    };
    auto sendEntry = [&](const Entry &e) {
        struct stat st {};
        st.st_size = static_cast<off_t>(e.size);
        st.st_mtime = e.mtime;
        st.st_mode = e.mode;
        send(JoinPath(directory, e.name), e.name, st, e.isLink);
    };
    auto sendPath = [&](const std::string &path, const std::string &label) {
        struct stat st;
        bool isLink = false;
        if (Examine(path, st, isLink)) send(path, label, st, isLink);
    };
    sendPath(directory, ".");
    const std::string parent = ParentDirectory(directory);
    if (directory != "/") sendPath(parent.empty() ? "/" : parent, "..");
    for (const Entry &e : directories) sendEntry(e);
    SendRaw(work, "</TABLE>\n");
    SendRaw(work, kEntryTableOpen);
    for (const Entry &e : others) sendEntry(e);
    SendRaw(work, "</TABLE>\n");
    EndPage(work);
    return 200;
}

int fsDirectoryMethod(HWORK work, const char *query, int queryLength) {
    std::string path;
    if (!RequestPath(work, path)) return 400;
    return ListDirectory(work, path, query, queryLength);
}

}  // namespace zlk::fs
