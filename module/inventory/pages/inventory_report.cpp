// The inventory report of a tree (a volume, or any directory through the
// general inventory) and of a shadow volume's two areas: key statistics,
// trend graph, charts, data tables and the custom scan form.
#include <dirent.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <utility>

#include "inventory_internal.h"
#include "pagekit/escaping.h"
#include "pagekit/page_helpers.h"
#include "pagekit/page_pieces.h"
#include "trend_file.h"
#include "volume_list.h"

namespace zlk::inventory {

namespace {

std::string Stripe(bool &dark) {
    dark = !dark;
    return dark ? pzSTRIPE_DARK : pzSTRIPE_LIGHT;
}

std::string Cell(const std::string &html, bool right = false) {
    return std::string("<TD CLASS=\"tablecol\"") + (right ? " ALIGN=RIGHT" : "") + ">" + html +
           "</TD>";
}

std::string FindLink(int type, uint32_t index, const std::string &name, const std::string &query) {
    char head[48];
    std::snprintf(head, sizeof head, "/hbxdinv/FIND/%02d_%u_", type, index);
    return head + UrlQueryValue(name) + "?" + query;
}

std::string Now() {
    const time_t now = time(nullptr);
    char text[32] = "";
    ctime_r(&now, text);
    return text;
}

// One walk of a record with its progress bar, paused in the saved copy.
void Walk(HWORK work, InventoryRecord &record, const std::string &path, uint32_t mode,
          SavedReport &saved) {
    saved.Pause(true);
    GenerateProgressBar(work, record, mode, mode == 0 ? "" : nullptr);
    saved.Pause(false);
    std::printf("*** DoSubdirectoryInventory(%s) ------->\n", path.c_str());
    const time_t start = time(nullptr);
    DoSubdirectoryInventory(record, path.c_str(), 0);
    std::printf("<------- DoSubdirectoryInventory(%s) *** Elapsed Time(seconds): %ld\n",
                path.c_str(), static_cast<long>(time(nullptr) - start));
}

uint64_t AvailableMegabytes(const std::string &path) {
    struct statvfs vfs;
    if (statvfs(path.c_str(), &vfs) != 0) return 0;
    return static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize / (1024 * 1024);
}

std::string SectionLinks(bool shadow) {
    static constexpr const char *kSections[][2] = {
        {"Label2", "File type profiles"},          {"Label2A", "File owner profiles"},
        {"Label3", "Last modified profiles"},      {"Label4", "Last accessed profiles"},
        {"Label5", "Change time profiles"},        {"Label6", "File size profiles"},
        {"Label7", "Links to specific reports"},   {"Label6A", "Custom Directory Tree Scan"},
        {"Label8", "Available space trend graph"}, {"Label6A", "Custom Shadow Volume Options"}};
    std::string out;
    for (size_t i = 0; i < (shadow ? 10u : 8u); ++i) {
        if (shadow && i == 7) continue;
        out += "<A HREF=\"#" + std::string(kSections[i][0]) + "\">" +
               HtmlEscape(T(kSections[i][1])) + "</A><BR>\n";
    }
    return out;
}

struct StatRow {
    const char *label;
    std::string values[3];
};

std::string KeyStatistics(const std::vector<StatRow> &rows, bool shadow) {
    std::string out = "<TABLE CELLSPACING=0 CELLPADDING=3 BORDER=0><TR " +
                      std::string(pzSTRIPE_HEADER) + "><TD><B>" + HtmlEscape(T("Key Statistics")) +
                      "</B></TD><TD><B>" + HtmlEscape(T("Totals")) + "</B></TD>";
    if (shadow)
        out += "<TD><B>" + HtmlEscape(T("Primary Area")) + "</B></TD><TD><B>" +
               HtmlEscape(T("Shadow Area")) + "</B></TD>";
    out += "</TR>\n";
    bool dark = false;
    for (const StatRow &row : rows) {
        out += "<TR " + Stripe(dark) + ">" + Cell(HtmlEscape(T(row.label)));
        for (int i = 0; i < (shadow ? 3 : 1); ++i) out += Cell(row.values[i], true);
        out += "</TR>\n";
    }
    return out + "</TABLE>\n";
}

std::vector<StatRow> StatRows(const InventoryRecord *records[3], const std::string paths[3]) {
    std::vector<StatRow> rows = {
        {"Total Subdirectories", {}},    {"Total Files", {}}, {"Space In Use", {}},
        {"Space Available", {}},         {"File Types", {}},  {"Soft Link Files", {}},
        {"Soft Link Subdirectories", {}}};
    for (int i = 0; i < 3 && records[i]; ++i) {
        const InventoryRecord &r = *records[i];
        rows[0].values[i] = WithCommas(r.totalSubdirectories);
        rows[1].values[i] = WithCommas(r.totalFiles);
        rows[2].values[i] = WithCommas(r.spaceInUse / (1024 * 1024)) + " MB";
        uint64_t available = 0;
        if (!paths[i].empty())
            available = AvailableMegabytes(paths[i]);
        else if (i == 0 && records[1] && records[2])
            available = AvailableMegabytes(paths[1]) + AvailableMegabytes(paths[2]);
        rows[3].values[i] = WithCommas(available) + " MB";
        rows[4].values[i] = WithCommas(r.extensions.size());
        rows[5].values[i] = WithCommas(r.softLinkFiles);
        rows[6].values[i] = WithCommas(r.softLinkSubdirectories);
    }
    return rows;
}

void TrendSection(HWORK work, const std::string &path, const char *area) {
    const std::string trend = TrendFilePath(path);
    if (CheckForTDF(trend) != 0) return;
    SendRaw(work, "<A NAME=\"Label8\"></A><P><B>" + HtmlEscape(path) + " (" + HtmlEscape(T(area)) +
                      "):</B> " + HtmlEscape(T("Available space trend graph")) + "</P>\n");
    BuildTrendGraph(work, trend, false);
}

// Age and size tables: one row per bucket, linked to its listing.
struct AgeReport {
    const char *title;
    int type;
};

const AgeBucket *AgeTable(const InventoryRecord &r, int type) {
    return type == kModifiedReport   ? r.modifyTable
           : type == kAccessedReport ? r.accessTable
                                     : r.changeTable;
}

std::string TableHead(const char *first, bool shadow) {
    std::string out = "<TABLE WIDTH=\"100%\" CELLSPACING=0 CELLPADDING=3 BORDER=0><TR " +
                      std::string(pzSTRIPE_HEADER) + "><TD><B>" + HtmlEscape(T(first)) +
                      "</B></TD>";
    const char *columns[] = {"Space In Use", "File Count"};
    const char *shadowColumns[] = {"Total Space In Use", "Total File Count", "Primary Space",
                                   "Primary Files",      "Shadow Space",     "Shadow Files"};
    if (shadow)
        for (const char *c : shadowColumns)
            out += "<TD ALIGN=RIGHT><B>" + HtmlEscape(T(c)) + "</B></TD>";
    else
        for (const char *c : columns) out += "<TD ALIGN=RIGHT><B>" + HtmlEscape(T(c)) + "</B></TD>";
    return out + "</TR>\n";
}

// The rows of one table for a plain report (records[1] null) or a shadow
// report (combined, primary, shadow).
struct Tally {
    uint64_t space = 0, files = 0;
};

class TableWriter {
  public:
    TableWriter(const InventoryRecord *records[3], const std::string paths[3])
        : records_(records), paths_(paths) {}
    bool shadow() const { return records_[1] != nullptr; }
    void Row(const std::string &label, int type, uint32_t index, const std::string &linkName,
             bool linked, const Tally tallies[3]) {
        out_ += "<TR " + Stripe(dark_) + ">";
        const bool link0 = linked && tallies[0].files != 0;
        if (!shadow()) {
            out_ +=
                Cell(link0 ? "<A HREF=\"" + FindLink(type, index, linkName, UrlPath(paths_[0])) +
                                 "\">" + HtmlEscape(label) + "</A>"
                           : HtmlEscape(label));
        } else {
            out_ += Cell(HtmlEscape(label));
        }
        out_ += Cell(HtmlEscape(SizeText(tallies[0].space)), true) +
                Cell(WithCommas(tallies[0].files), true);
        if (shadow()) {
            for (int area = 1; area <= 2; ++area) {
                const std::string &own = paths_[area], &other = paths_[area == 1 ? 2 : 1];
                const std::string count = WithCommas(tallies[area].files);
                out_ += Cell(HtmlEscape(SizeText(tallies[area].space)), true);
                out_ += Cell(linked && tallies[area].files != 0
                                 ? "<A HREF=\"" +
                                       FindLink(type, index, linkName,
                                                UrlPath(own) + (area == 1 ? "//P" : "//S") +
                                                    UrlPath(other)) +
                                       "\">" + count + "</A>"
                                 : count,
                             true);
            }
        }
        out_ += "</TR>\n";
    }
    std::string Take() { return std::exchange(out_, {}) + "</TABLE>\n"; }
    void Open(const char *first) {
        dark_ = false;
        out_ = TableHead(first, shadow());
    }

  private:
    const InventoryRecord **records_;
    const std::string *paths_;
    std::string out_;
    bool dark_ = false;
};

Tally FindOwner(const InventoryRecord *r, const std::string &name) {
    if (r)
        for (const OwnerEntry &e : r->owners)
            if (e.name == name) return {e.space, e.files};
    return {};
}

Tally FindExtension(const InventoryRecord *r, const std::string &extension) {
    if (r)
        for (const ExtensionEntry &e : r->extensions)
            if (EqualIgnoringCase(e.extension, extension)) return {e.space, e.files};
    return {};
}

void DataTables(HWORK work, InventoryRecord *records[3], const std::string paths[3]) {
    const InventoryRecord *view[3] = {records[0], records[1], records[2]};
    TableWriter tables(view, paths);
    std::string page =
        "<A NAME=\"Label7\"></A><H3>" + HtmlEscape(T("Links to specific reports")) + "</H3>\n";
    const AgeReport ages[] = {{"Last Modified Range", kModifiedReport},
                              {"Last Accessed Range", kAccessedReport},
                              {"Change Time Range", kChangedReport}};
    for (const AgeReport &report : ages) {
        tables.Open(report.title);
        for (int i = 0; i < kAgeBuckets; ++i) {
            Tally t[3];
            for (int r = 0; r < 3; ++r)
                if (view[r])
                    t[r] = {AgeTable(*view[r], report.type)[i].space,
                            AgeTable(*view[r], report.type)[i].files};
            tables.Row(AccessTimeStringTable[i], report.type, static_cast<uint32_t>(i), "*", true,
                       t);
        }
        page += tables.Take() + "<BR>\n";
    }
    tables.Open("File Size Range");
    for (int i = 0; i < kSizeBuckets; ++i) {
        Tally t[3];
        for (int r = 0; r < 3; ++r)
            if (view[r]) t[r] = {view[r]->sizeTable[i].space, view[r]->sizeTable[i].files};
        tables.Row(SizeDataStringTable[i], kSizeReport, static_cast<uint32_t>(i), "*", true, t);
    }
    page += tables.Take() + "<BR>\n";

    InventoryRecord &main = *records[0];
    const uint64_t threshold = main.spaceInUse / 10000;
    SortTypeList(main, 1);
    tables.Open("File Owner");
    Tally other[3];
    int below = 0;
    for (const OwnerEntry &e : main.owners) {
        if (e.space < threshold && ++below > 100) {
            other[0].space += e.space;
            other[0].files += e.files;
            continue;
        }
        Tally t[3] = {{e.space, e.files}, FindOwner(view[1], e.name), FindOwner(view[2], e.name)};
        tables.Row(e.name, kOwnerReport, e.ownerId, e.name, true, t);
    }
    other[0].space += main.otherOwnerSpace;
    other[0].files += main.otherOwnerFiles;
    if (other[0].files != 0) tables.Row(T("(Other Owners)"), kOwnerReport, 0, "", false, other);
    page += tables.Take() + "<BR>\n";

    tables.Open("File Extension");
    other[0] = {};
    below = 0;
    auto extensions = main.extensions;
    std::stable_sort(
        extensions.begin(), extensions.end(),
        [](const ExtensionEntry &a, const ExtensionEntry &b) { return a.space > b.space; });
    for (const ExtensionEntry &e : extensions) {
        if (e.space < threshold && ++below > 100) {
            other[0].space += e.space;
            other[0].files += e.files;
            continue;
        }
        Tally t[3] = {{e.space, e.files},
                      FindExtension(view[1], e.extension),
                      FindExtension(view[2], e.extension)};
        // The empty extension's row lists the names without one.
        tables.Row(e.extension.empty() ? T("(No Extension)") : e.extension, kExtensionReport, 0,
                   e.extension, true, t);
    }
    other[0].space += main.otherExtensionSpace;
    other[0].files += main.otherExtensionFiles;
    if (other[0].files != 0)
        tables.Row(T("(Other Extensions)"), kExtensionReport, 0, "", false, other);
    page += tables.Take();
    SendRaw(work, page);
}

}  // namespace

int ProgressValuePage(const InventoryRequest &request) {
    const auto query = ParseProgressQuery("?" + request.argument);
    uint64_t value = 0;
    ProgressReading reading;
    if (query && ReadProgress(query->slot, reading)) {
        reading.mode = static_cast<uint32_t>(query->mode);
        value = reading.Count();
    }
    if (HttpSendSuccessfulResponseNoCache(request.work, HttpReturnString(0)) != 0) return 500;
    HttpSendDataSprintf(request.work, "%llu", static_cast<unsigned long long>(value));
    return 200;
}

int DoInventoryScan(HWORK work, const std::string &path, bool withTrend) {
    RefreshVolumeList(zlk2hbxLoadHandle);
    InventoryRecord record;
    InitializeInventoryStructure(record, work, path.c_str(), 0, 0, 0, time(nullptr));
    struct Cleanup {
        InventoryRecord &r;
        ~Cleanup() { CleanupInventoryStructure(r); }
    } cleanup{record};
    if (StartPage(work, T("Volume Inventory"), "/hbxdinv/HELP1", nullptr, true) != 0) return 500;
    SavedReport saved(work, path);
    const time_t started = time(nullptr);
    Walk(work, record, path, 0, saved);
    SendRaw(work, "<H3>" + HtmlEscape(T("Inventory Report for:")) + " " + HtmlEscape(path) +
                      "</H3>\n<P>" + HtmlEscape(T("Report generated on")) + " " +
                      HtmlEscape(Now()) + "<BR>" + HtmlEscape(T("Elapsed Time(seconds):")) + " " +
                      std::to_string(time(nullptr) - started) + "</P>\n");
    const InventoryRecord *records[3] = {&record, nullptr, nullptr};
    const std::string paths[3] = {path, "", ""};
    SendRaw(work, "<TABLE WIDTH=\"100%\"><TR><TD VALIGN=TOP>" + SectionLinks(false) +
                      "</TD><TD VALIGN=TOP>" + KeyStatistics(StatRows(records, paths), false) +
                      "</TD></TR></TABLE>\n");
    if (withTrend) TrendSection(work, path, "Primary Area");
    saved.Pause(true);
    GenerateAllCharts(work, record);
    saved.Pause(false);
    InventoryRecord *tables[3] = {&record, nullptr, nullptr};
    DataTables(work, tables, paths);
    saved.Pause(true);
    BuildCustomScanForm(work, record, nullptr);
    saved.Pause(false);
    EndPage(work);
    saved.Complete();
    return 200;
}

int GenerateShadowVolumeInventory(HWORK work, const std::string &primary,
                                  const std::string &shadow) {
    RefreshVolumeList(zlk2hbxLoadHandle);
    InventoryRecord records[3];
    InitializeInventoryStructure(records[1], work, primary.c_str(), 0, 0, 0, time(nullptr));
    InitializeInventoryStructure(records[2], work, shadow.c_str(), 0, 0, 0, time(nullptr));
    InitializeInventoryStructure(records[0], work, "combined", 0, 0, 0, time(nullptr));
    struct Cleanup {
        InventoryRecord *r;
        ~Cleanup() {
            for (int i = 0; i < 3; ++i) CleanupInventoryStructure(r[i]);
        }
    } cleanup{records};
    if (StartPage(work, T("Shadow Volume Inventory"), "/hbxdinv/HELP3", nullptr, true) != 0)
        return 500;
    SavedReport saved(work, primary);
    const time_t started = time(nullptr);
    Walk(work, records[1], primary, 2, saved);
    Walk(work, records[2], shadow, 3, saved);
    MergeInventoryData(records[0], records[1]);
    MergeInventoryData(records[0], records[2]);
    SendRaw(work, "<H3>" + HtmlEscape(T("Primary Volume Tree:")) + " " + HtmlEscape(primary) +
                      "<BR>" + HtmlEscape(T("Shadow Volume Tree:")) + " " + HtmlEscape(shadow) +
                      "</H3>\n<P>" + HtmlEscape(T("Report generated on")) + " " +
                      HtmlEscape(Now()) + "<BR>" + HtmlEscape(T("Elapsed Time(seconds):")) + " " +
                      std::to_string(time(nullptr) - started) + "</P>\n");
    const InventoryRecord *view[3] = {&records[0], &records[1], &records[2]};
    const std::string paths[3] = {"", primary, shadow};
    SendRaw(work, "<TABLE WIDTH=\"100%\"><TR><TD VALIGN=TOP>" + SectionLinks(true) +
                      "</TD><TD VALIGN=TOP>" + KeyStatistics(StatRows(view, paths), true) +
                      "</TD></TR></TABLE>\n");
    TrendSection(work, primary, "Primary Area");
    TrendSection(work, shadow, "Shadow Area");
    saved.Pause(true);
    GenerateAllCharts(work, records[0]);
    saved.Pause(false);
    InventoryRecord *tables[3] = {&records[0], &records[1], &records[2]};
    DataTables(work, tables, paths);
    saved.Pause(true);
    BuildCustomScanForm(work, records[1], &records[2]);
    saved.Pause(false);
    EndPage(work);
    saved.Complete();
    return 200;
}

void BuildCustomScanForm(HWORK work, const InventoryRecord &record, const InventoryRecord *shadow) {
    std::string action = "/hbxdinv/CUSTOM";
    if (shadow) action += UrlPath(shadow->rawPath);
    action += "?" + UrlPath(record.rawPath);
    std::string page =
        "<A NAME=\"Label6A\"></A><FORM METHOD=POST ACTION=\"" + action + "\"><H3>" +
        HtmlEscape(T(shadow ? "Custom Shadow Volume Options" : "Custom Directory Tree Scan")) +
        "</H3>\n";
    if (shadow) {
        static constexpr const char *kOperations[][2] = {
            {"00000002", "List primary area selected files."},
            {"00000000", "Move selected files from primary area to shadow area."},
            {"00000003", "List shadow area selected files."},
            {"00000001", "Move selected files from shadow area to primary area."}};
        page += "<P><B>" + HtmlEscape(T("Volume Operations")) + "</B><BR>\n";
        for (const auto &op : kOperations)
            page += "<LABEL><INPUT TYPE=RADIO NAME=\"OPERATION\" VALUE=\"" + std::string(op[0]) +
                    "\"" + (&op == &kOperations[0] ? " CHECKED" : "") + "> " +
                    HtmlEscape(T(op[1])) + "</LABEL><BR>\n";
        page += "</P>\n";
    }
    // Each control sits in the label of its text, so that its name is read out.
    page += "<P><LABEL>" + HtmlEscape(T("Search Pattern")) +
            " <INPUT TYPE=TEXT NAME=\"SEARCHSTRING\" VALUE=\"*.*\" SIZE=40></LABEL> "
            "<LABEL><INPUT TYPE=CHECKBOX NAME=\"SUBDIRFLAG\" VALUE=\"on\" CHECKED> " +
            HtmlEscape(T("Search Subdirectories")) + "</LABEL></P>\n<P><LABEL>" +
            HtmlEscape(T("File Owner Restriction")) +
            " <SELECT NAME=\"OWNER\"><OPTION VALUE=\"ffffffff\">" + HtmlEscape(T("None")) +
            "</OPTION>\n";
    // The request reads the owner as a hexadecimal id.
    for (const OwnerEntry &owner : record.owners) {
        char id[16];
        std::snprintf(id, sizeof id, "%08x", owner.ownerId);
        // Id 65534 stands for many owners: the name tells them apart.
        const std::string value =
            owner.ownerId == kNobodyUid ? std::string(id) + ":" + owner.name : std::string(id);
        page +=
            "<OPTION VALUE=\"" + HtmlEscape(value) + "\">" + HtmlEscape(owner.name) + "</OPTION>\n";
    }
    page += "</SELECT></LABEL></P>\n<P><B>" + HtmlEscape(T("Time Stamp Restrictions")) +
            "</B><BR>" + HtmlEscape(T("Time Stamp")) + ": ";
    static constexpr const char *kStamps[][2] = {{"MODIFIED", "Last Modified Time"},
                                                 {"ACCESSED", "Last Accessed Time"},
                                                 {"CREATED", "Last Changed Time"}};
    for (const auto &stamp : kStamps)
        page += "<LABEL><INPUT TYPE=CHECKBOX NAME=\"" + std::string(stamp[0]) +
                "\" VALUE=\"00000000\"> " + HtmlEscape(T(stamp[1])) + "</LABEL> ";
    page += "<BR>" + HtmlEscape(T("Range")) + ":<BR>\n";
    char field[64];
    for (int i = 0; i < kAgeBuckets; ++i) {
        std::snprintf(field, sizeof field, "DRANGE%x\" VALUE=\"%08x", i, 1u << i);
        page += "<LABEL><INPUT TYPE=CHECKBOX NAME=\"" + std::string(field) + "\"> " +
                HtmlEscape(AccessTimeStringTable[i]) + "</LABEL><BR>\n";
    }
    page += "</P><P><B>" + HtmlEscape(T("File Size Restriction")) + "</B><BR>\n";
    for (int i = 0; i < kSizeBuckets; ++i) {
        std::snprintf(field, sizeof field, "SRANGE%x\" VALUE=\"%08x", i, 1u << i);
        page += "<LABEL><INPUT TYPE=CHECKBOX NAME=\"" + std::string(field) + "\"> " +
                HtmlEscape(SizeDataStringTable[i]) + "</LABEL><BR>\n";
    }
    page += "</P><INPUT TYPE=SUBMIT VALUE=\"" + HtmlEscape(T("Start Scan")) + "\"></FORM>\n";
    SendRaw(work, page);
}

int GeneralInventoryPage(const InventoryRequest &request) {
    HWORK work = request.work;
    const std::string &directory = request.argument;
    if (StartPage(work, T("General File Inventory"), "/hbxdinv/HELP2") != 0) return 500;
    DIR *listing = opendir(directory.c_str());
    if (listing == nullptr) {
        SendRaw(work,
                "<P>" + HtmlEscape(T("Invalid path")) + " " + HtmlEscape(directory) + "</P>\n");
        EndPage(work);
        return 200;
    }
    std::string page =
        "<FORM NAME=\"DetailReport\" METHOD=POST ACTION=\"/hbxdinv/DOIT2\"><P>" +
        HtmlEscape(T("Choose Subdirectory to Inventory:")) +
        " <INPUT TYPE=SUBMIT NAME=\"inventory2\" VALUE=\"" + HtmlEscape(T("Start Scan")) +
        "\"> <INPUT TYPE=TEXT NAME=\"TARGETDIR\" ARIA-LABEL=\"" +
        HtmlEscape(T("Subdirectory to inventory")) + "\" SIZE=60 VALUE=\"" + HtmlEscape(directory) +
        "\"></P></FORM>\n<P>" + HtmlEscape(T("Browse Subdirectories:")) + "</P>\n<UL>\n";
    const std::string base = directory.size() <= 1 ? "" : directory;
    std::vector<std::string> names;
    while (const dirent *entry = readdir(listing)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat st;
        if (fstatat(dirfd(listing), entry->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode))
            names.push_back(name);
    }
    closedir(listing);
    std::sort(names.begin(), names.end());
    for (const std::string &name : names)
        page += "<LI><A HREF=\"/hbxdinv2?" + UrlPath(base + "/" + name) + "\">" + HtmlEscape(name) +
                "</A></LI>\n";
    SendRaw(work, page + "</UL>\n");
    EndPage(work);
    return 200;
}

int GeneralInventoryScan(const InventoryRequest &request) {
    HWORK work = request.work;
    const std::string target = FindFormField(request.body, "TARGETDIR").value_or("");
    char resolved[PATH_MAX];
    if (target.empty() || target.size() > kLongestInfo ||
        realpath(target.c_str(), resolved) == nullptr) {
        if (StartPage(work, T("General File Inventory"), "/hbxdinv/HELP2") != 0) return 500;
        SendRaw(work, "<P>" + HtmlEscape(T("Invalid path")) + " " + HtmlEscape(target) + "</P>\n");
        EndPage(work);
        return 200;
    }
    return DoInventoryScan(work, resolved, false);
}

}  // namespace zlk::inventory
