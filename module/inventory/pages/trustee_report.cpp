// The trustee reports: every file and directory of a volume (or of a shadow
// volume's two areas) with its trustees and their rights, and the counts.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "inventory_internal.h"
#include "pagekit/escaping.h"
#include "pagekit/page_helpers.h"
#include "pagekit/page_pieces.h"
#include "trustees.h"
#include "volume_list.h"

namespace zlk::inventory {

namespace {

std::string Now() {
    const time_t now = time(nullptr);
    char text[32] = "";
    ctime_r(&now, text);
    return text;
}

// True when root is path or a directory above it, by whole components.
bool Below(const std::string &root, const std::string &path) {
    if (root.empty() || path.compare(0, root.size(), root) != 0) return false;
    return path.size() == root.size() || path[root.size()] == '/' || root.back() == '/';
}

bool HasDotComponent(const std::string &path) {
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const std::string_view part(path.data() + start, end - start);
        if (part == "." || part == "..") return true;
        start = end + 1;
    }
    return false;
}

struct TrusteeContext {
    HWORK work;
    bool shadow;
    InventoryRecord &record;
    const std::vector<VolumeListEntry> &volumes;
    int brokerError = 0;  // the last failure of the identity broker
};

// "/" + volume name + the path below the volume's mount (or shadow) path,
// for the first listed volume whose root holds the path; empty when none
// does or the path names "." or "..".
std::string MakeTrusteePath(bool shadow, const std::string &path,
                            const std::vector<VolumeListEntry> &volumes) {
    if (HasDotComponent(path)) return {};
    for (const VolumeListEntry &v : volumes) {
        const std::string &root = shadow ? v.shadowPath : v.mountPath;
        if (Below(root, path)) {
            std::string rest = path.substr(root.size());
            if (!rest.empty() && rest[0] != '/') rest.insert(0, 1, '/');
            return "/" + v.name + rest;
        }
    }
    return {};
}

void THandler(TrusteeContext &context, bool folder, int event, const char *path, uint32_t rights,
              const std::string &name) {
    std::string out;
    if (event == 1) {
        const std::string volumePath = MakeTrusteePath(context.shadow, path, context.volumes);
        out = "<DL><DT>";
        if (!volumePath.empty())
            out += "<A HREF=\"/hbxdvol/hbxbrowse" + UrlPath(volumePath) +
                   (folder ? "?INFO" : "?LOCK") + "\">" + HtmlEscape(volumePath) + "</A>";
        else
            out += HtmlEscape(path);
        out += "</DT>\n";
        std::lock_guard<std::mutex> hold(context.record.lock);
        ++(folder ? context.record.subdirectoriesWithTrustees : context.record.filesWithTrustees);
    } else if (event == 0) {
        {
            std::lock_guard<std::mutex> hold(context.record.lock);
            ++context.record.totalTrustees;
        }
        out = "<dd><b>" + HtmlEscape(T("Rights:")) + "</b> " + IRMToString(rights) +
              " &nbsp;&nbsp;&nbsp;&nbsp; <b>" + HtmlEscape(T("User / Group")) + "</b>  " +
              HtmlEscape(name) + "</dd>\n";
    } else {
        out = "</DL>\n";
    }
    SendRaw(context.work, out);
    HttpSendDataFlush(context.work);
}

void ListTrustees(TrusteeContext &context, const std::string &path, bool folder) {
    DisplayTrusteeList(
        path.c_str(),
        [&](int event, const char *p, uint32_t rights, const std::string &name) {
            THandler(context, folder, event, p, rights, name);
        },
        &context.brokerError);
}

// Depth-first by directory descriptor; links are known by their own type and
// skipped, as are entries that vanish meanwhile.
void Walk(TrusteeContext &context, int directory, const std::string &path, int depth) {
    DIR *stream = fdopendir(directory);
    if (!stream) {
        close(directory);
        return;
    }
    uint64_t files = 0, directories = 0;
    while (dirent *entry = readdir(stream)) {
        if (InventoryShouldStop()) break;
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat st;
        if (fstatat(dirfd(stream), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        const std::string child = path == "/" ? "/" + name : path + "/" + name;
        if (S_ISLNK(st.st_mode)) continue;
        if (S_ISDIR(st.st_mode)) {
            if (child == "/media" || depth + 1 >= kMaximumDepth) continue;
            {
                std::lock_guard<std::mutex> hold(context.record.lock);
                ++context.record.totalSubdirectories;
            }
            ++directories;
            ListTrustees(context, child, true);
            const int fd = openat(dirfd(stream), name.c_str(),
                                  O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (fd >= 0) Walk(context, fd, child, depth + 1);
        } else {
            {
                std::lock_guard<std::mutex> hold(context.record.lock);
                ++context.record.totalFiles;
            }
            ++files;
            ListTrustees(context, child, false);
        }
    }
    closedir(stream);
    PublishProgress(context.record, files, directories);
}

// The broker's failure, if one hid trustees (a report without them must not
// pass for complete); 0 otherwise.
int DoTrusteeInventory(HWORK work, bool shadow, const std::string &path, InventoryRecord &record,
                       const std::vector<VolumeListEntry> &volumes) {
    TrusteeContext context{work, shadow, record, volumes};
    // The start is resolved once; inside, a link is known by its own type.
    char resolved[PATH_MAX];
    if (realpath(path.c_str(), resolved) == nullptr) return 0;
    ListTrustees(context, resolved, true);
    const int fd = open(resolved, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) Walk(context, fd, resolved, 0);
    return context.brokerError;
}

void BrokerNotice(HWORK work, int error) {
    if (error == 0) return;
    SendRaw(work,
            "<P><B>" +
                HtmlEscape(T("The identity broker did not answer (error ") + std::to_string(error) +
                           T("): trustees it would have named are not listed.")) +
                "</B></P>\n");
}

void KeyTrusteesStatistic(HWORK work, const InventoryRecord &record,
                          const InventoryRecord *shadow) {
    const char *labels[] = {"Total Subdirectories", "Total Files", "Total Trustees",
                            "Subdirectories with Trustees", "Files with Trustees"};
    auto values = [](const InventoryRecord &r) {
        return std::vector<uint64_t>{r.totalSubdirectories, r.totalFiles, r.totalTrustees,
                                     r.subdirectoriesWithTrustees, r.filesWithTrustees};
    };
    const std::vector<uint64_t> primary = values(record);
    const std::vector<uint64_t> second = shadow ? values(*shadow) : std::vector<uint64_t>(5, 0);
    std::string out = "<TABLE CELLSPACING=0 CELLPADDING=3 BORDER=0><TR " +
                      std::string(pzSTRIPE_HEADER) + "><TD><B>" + HtmlEscape(T("Key Statistics")) +
                      "</B></TD><TD ALIGN=RIGHT><B>" + HtmlEscape(T("Totals")) + "</B></TD>";
    if (shadow)
        out += "<TD ALIGN=RIGHT><B>" + HtmlEscape(T("Primary Area")) +
               "</B></TD><TD ALIGN=RIGHT><B>" + HtmlEscape(T("Shadow Area")) + "</B></TD>";
    out += "</TR>\n";
    bool dark = false;
    for (size_t i = 0; i < 5; ++i) {
        dark = !dark;
        out += "<TR " + std::string(dark ? pzSTRIPE_DARK : pzSTRIPE_LIGHT) +
               "><TD CLASS=\"tablecol\">" + HtmlEscape(T(labels[i])) +
               "</TD><TD CLASS=\"tablecol\" ALIGN=RIGHT>" + WithCommas(primary[i] + second[i]) +
               "</TD>";
        if (shadow)
            out += "<TD CLASS=\"tablecol\" ALIGN=RIGHT>" + WithCommas(primary[i]) +
                   "</TD><TD CLASS=\"tablecol\" ALIGN=RIGHT>" + WithCommas(second[i]) + "</TD>";
        out += "</TR>\n";
    }
    SendRaw(work, out + "</TABLE>\n");
}

void Progress(HWORK work, InventoryRecord &record, uint32_t mode, SavedReport &saved) {
    saved.Pause(true);
    GenerateProgressBar(work, record, mode, nullptr);
    saved.Pause(false);
}

}  // namespace

int DoTrusteeScan(HWORK work, const std::string &path) {
    const std::vector<VolumeListEntry> volumes = RefreshVolumeList(zlk2hbxLoadHandle);
    InventoryRecord record;
    InitializeInventoryStructure(record, work, path.c_str(), 0, 0, 0, time(nullptr));
    struct Cleanup {
        InventoryRecord &r;
        ~Cleanup() { CleanupInventoryStructure(r); }
    } cleanup{record};
    if (StartPage(work, T("Volume Trustee Report"), "/hbxdinv/THELP", nullptr, true) != 0)
        return 500;
    SavedReport saved(work, path, "_Trustee.html");
    Progress(work, record, 2, saved);
    SendRaw(work, "<H3>" + HtmlEscape(T("Volume Trustee Report for:")) + " " + HtmlEscape(path) +
                      "</H3>\n<P>" + HtmlEscape(T("Report generated on")) + " " +
                      HtmlEscape(Now()) + "</P>\n");
    const time_t started = time(nullptr);
    const int brokerError = DoTrusteeInventory(work, false, path, record, volumes);
    BrokerNotice(work, brokerError);
    SendRaw(work, "<P>" + HtmlEscape(T("Elapsed Time(seconds):")) + " " +
                      std::to_string(time(nullptr) - started) + "</P>\n");
    KeyTrusteesStatistic(work, record, nullptr);
    EndPage(work);
    saved.Complete();
    return 200;
}

int GenerateShadowVolumeTrusteeReport(HWORK work, const std::string &primary,
                                      const std::string &shadow) {
    const std::vector<VolumeListEntry> volumes = RefreshVolumeList(zlk2hbxLoadHandle);
    InventoryRecord records[2];
    InitializeInventoryStructure(records[0], work, primary.c_str(), 0, 0, 0, time(nullptr));
    InitializeInventoryStructure(records[1], work, shadow.c_str(), 0, 0, 0, time(nullptr));
    struct Cleanup {
        InventoryRecord *r;
        ~Cleanup() {
            CleanupInventoryStructure(r[0]);
            CleanupInventoryStructure(r[1]);
        }
    } cleanup{records};
    if (StartPage(work, T("Shadow Volume Trustee Report"), "/hbxdinv/HELP3", nullptr, true) != 0)
        return 500;
    SavedReport saved(work, primary, "_Trustee.html");
    Progress(work, records[0], 2, saved);
    Progress(work, records[1], 3, saved);
    SendRaw(work, "<H3>" + HtmlEscape(T("Volume Trustee Report for:")) + " " + HtmlEscape(primary) +
                      "</H3>\n<P>" + HtmlEscape(T("Report generated on")) + " " +
                      HtmlEscape(Now()) + "</P>\n");
    const time_t started = time(nullptr);
    SendRaw(work,
            "<H4>" + HtmlEscape(T("Primary Volume Tree:")) + " " + HtmlEscape(primary) + "</H4>\n");
    int brokerError = DoTrusteeInventory(work, false, primary, records[0], volumes);
    SendRaw(work,
            "<H4>" + HtmlEscape(T("Shadow Volume Tree:")) + " " + HtmlEscape(shadow) + "</H4>\n");
    if (int e = DoTrusteeInventory(work, true, shadow, records[1], volumes)) brokerError = e;
    BrokerNotice(work, brokerError);
    SendRaw(work, "<P>" + HtmlEscape(T("Elapsed Time(seconds):")) + " " +
                      std::to_string(time(nullptr) - started) + "</P>\n");
    KeyTrusteesStatistic(work, records[0], &records[1]);
    EndPage(work);
    saved.Complete();
    return 200;
}

}  // namespace zlk::inventory
