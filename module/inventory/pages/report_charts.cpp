// The charts of a report: the live progress bar, the six chart pairs of a
// record and the available-space trend line. Labels are outside texts (file
// extensions and owner names): each is written as an escaped script string.
#include <algorithm>
#include <cstdio>
#include <ctime>

#include "inventory_internal.h"
#include "pagekit/escaping.h"
#include "pagekit/page_helpers.h"
#include "pagekit/page_pieces.h"
#include "trend_file.h"

namespace zlk::inventory {

namespace {

constexpr char kBarOptions[] =
    "{horizontalBars:true,reverseData:true,chartPadding:{right:100},"
    "axisX:{onlyInteger:true,scaleMinSpace:%d},axisY:{offset:130},"
    "plugins:(Chartist.plugins&&Chartist.plugins.tooltip)?"
    "[Chartist.plugins.tooltip({appendToBody:true})]:[]}";

std::string BarOptions(int spacing) {
    char text[sizeof kBarOptions + 16];
    std::snprintf(text, sizeof text, kBarOptions, spacing);
    return text;
}

std::string ScriptList(const std::vector<std::string> &labels) {
    std::string out;
    for (const std::string &label : labels) {
        if (!out.empty()) out += ',';
        out += "'" + ScriptEscape(label) + "'";
    }
    return out;
}

std::string NumberList(const std::vector<uint64_t> &values) {
    std::string out;
    for (uint64_t value : values) {
        if (!out.empty()) out += ',';
        out += std::to_string(value);
    }
    return out;
}

int chartCounter = 0;  // element ids; only unique within a page matters

std::string NextChartId() {
    return "zlkchart" + std::to_string(__atomic_add_fetch(&chartCounter, 1, __ATOMIC_RELAXED));
}

// Bars of the first 23 list entries and an "other" bar for the rest.
template <typename Entry, typename Label, typename Value>
void ListChart(HWORK work, const char *chartClass, const std::vector<Entry> &entries,
               uint64_t otherTally, uint64_t total, const char *otherLabel, Label label,
               Value value) {
    std::vector<std::string> labels;
    std::vector<uint64_t> series;
    uint64_t shown = 0;
    for (size_t i = 0; i < entries.size() && i < 23; ++i) {
        labels.push_back(label(entries[i]));
        series.push_back(value(entries[i]));
        shown += value(entries[i]);
    }
    if (entries.size() > 23 || otherTally != 0) {
        labels.push_back(T(otherLabel));
        series.push_back(total > shown ? total - shown : 0);
    }
    GenerateChart(work, chartClass, labels, series);
}

void AgeCharts(HWORK work, const AgeBucket *table, const char *byteTitle, const char *countTitle,
               const char *byteClass, const char *countClass) {
    std::vector<std::string> labels(AccessTimeStringTable, AccessTimeStringTable + kAgeBuckets);
    std::vector<uint64_t> bytes, counts;
    for (int i = 0; i < kAgeBuckets; ++i) {
        bytes.push_back(table[i].space);
        counts.push_back(table[i].files);
    }
    GenerateCommonChartHeader(work, byteTitle);
    GenerateChart(work, byteClass, labels, bytes);
    GenerateCommonChartHeader(work, countTitle);
    GenerateChart(work, countClass, labels, counts);
}

std::string ExtensionLabel(const ExtensionEntry &e) {
    return e.extension.empty() ? T("(No Extension)") : e.extension;
}

}  // namespace

std::string SizeText(uint64_t bytes) {
    char text[32];
    return calculateSize(bytes, text);
}

void GenerateProgressBar(HWORK work, InventoryRecord &record, uint32_t mode, const char *title) {
    SetProgressMode(record, mode);
    const char *chartClass = "ct-EntriesScanned";
    const char *label = "Entries Scanned";
    if (mode == 0 || mode == 4) {
        chartClass = "ct-FilesScanned";
        label = "Files Scanned";
    } else if (mode == 1) {
        chartClass = "ct-DirectoriesSearched";
        label = "Directories Searched";
    } else if (mode == 2) {
        chartClass = "ct-PrimaryEntriesScanned";
        title = "Primary";
    } else if (mode == 3) {
        chartClass = "ct-ShadowEntriesScanned";
        title = "Shadow";
    }
    const std::string id = NextChartId();
    std::string page;
    if (title && *title)
        page += "<DIV STYLE=\"font-family:Arial;font-size:1.5em;font-weight:bold\">" +
                HtmlEscape(T(title)) + "</DIV>\n";
    // The poll goes to this page's own origin: a Host header never names it.
    char poll[64];
    std::snprintf(poll, sizeof poll, "/hbxdinv/SCAN?/progress_%u_%u", mode, record.progressSlot);
    page += "<DIV ID=\"" + id + "\" CLASS=\"" + chartClass +
            "\" STYLE=\"width:650px;height:100px\"></DIV>\n<SCRIPT>\n(function(){var label='" +
            ScriptEscape(T(label)) + "';var chart=new Chartist.Bar('#" + id +
            "',{labels:[label],series:[[0]]}," + BarOptions(50) + ");\nfunction poll(){fetch('" +
            poll +
            "',{credentials:'same-origin'}).then(function(r){return r.text();})"
            ".then(function(t){var v=parseInt(t,10);if(!isNaN(v))"
            "chart.update({labels:[label],series:[[v]]});}).catch(function(){});}\n"
            "var timer=setInterval(poll,1000);window.addEventListener('load',function(){"
            "clearInterval(timer);poll();});})();\n</SCRIPT>\n";
    SendRaw(work, page);
    HttpSendDataFlush(work);
}

void GenerateCommonChartHeader(HWORK work, const char *title) {
    SendRaw(work, "<BR><DIV STYLE=\"margin-left:17%;font-size:24px\">" + HtmlEscape(T(title)) +
                      "</DIV>\n");
}

void GenerateChart(HWORK work, const char *chartClass, const std::vector<std::string> &labels,
                   const std::vector<uint64_t> &series) {
    const std::string id = NextChartId();
    SendRaw(work,
            "<DIV ID=\"" + id + "\" CLASS=\"" + chartClass +
                "\" STYLE=\"width:650px;height:400px\"></DIV>\n<SCRIPT>\nnew Chartist.Bar('#" + id +
                "',{labels:[" + ScriptList(labels) + "],series:[[" + NumberList(series) + "]]}," +
                BarOptions(60) + ");\n</SCRIPT>\n");
}

void GenerateAllCharts(HWORK work, InventoryRecord &record) {
    if (record.extensions.empty()) return;
    // Type and owner charts: by space for the byte chart, by count for the
    // count chart (the extension list is ordered here, the owners by SortTypeList).
    auto extensions = record.extensions;
    auto bySpace = [](const ExtensionEntry &a, const ExtensionEntry &b) {
        return a.space > b.space;
    };
    auto byFiles = [](const ExtensionEntry &a, const ExtensionEntry &b) {
        return a.files > b.files;
    };
    std::stable_sort(extensions.begin(), extensions.end(), bySpace);
    SendRaw(work, "<A NAME=\"Label2\"></A>");
    GenerateCommonChartHeader(work, "File Types (By Bytes In Use)");
    ListChart(work, "ct-FileTypeByByte", extensions, record.otherExtensionFiles, record.spaceInUse,
              "(Other Extensions)", ExtensionLabel,
              [](const ExtensionEntry &e) { return e.space; });
    std::stable_sort(extensions.begin(), extensions.end(), byFiles);
    GenerateCommonChartHeader(work, "File Types (By File Count)");
    ListChart(work, "ct-FileTypeByCount", extensions, record.otherExtensionFiles, record.totalFiles,
              "(Other Extensions)", ExtensionLabel,
              [](const ExtensionEntry &e) { return e.files; });
    SendRaw(work, "<A HREF=\"#Label7\">" + HtmlEscape(T("Data Tables:")) + "</A>\n");

    auto ownerLabel = [](const OwnerEntry &e) { return e.name; };
    SendRaw(work, "<A NAME=\"Label2A\"></A>");
    SortTypeList(record, 1);
    GenerateCommonChartHeader(work, "File Owners (By Bytes In Use)");
    ListChart(work, "ct-FileOwnerByByte", record.owners, record.otherOwnerFiles, record.spaceInUse,
              "(Other Owners)", ownerLabel, [](const OwnerEntry &e) { return e.space; });
    SortTypeList(record, 0);
    GenerateCommonChartHeader(work, "File Owners (By File Count)");
    ListChart(work, "ct-FileOwnerByCount", record.owners, record.otherOwnerFiles, record.totalFiles,
              "(Other Owners)", ownerLabel, [](const OwnerEntry &e) { return e.files; });
    SortTypeList(record, 1);
    SendRaw(work, "<A HREF=\"#Label7\">" + HtmlEscape(T("Data Tables:")) + "</A>\n");

    SendRaw(work, "<A NAME=\"Label3\"></A>");
    AgeCharts(work, record.modifyTable, "Last Modified Times (By Bytes In Use)",
              "Last Modified Times (By File Count)", "ct-LastModifiedByByte",
              "ct-LastModifiedByCount");
    SendRaw(work, "<A NAME=\"Label4\"></A>");
    AgeCharts(work, record.accessTable, "Last Access Times (By Bytes In Use)",
              "Last Access Times (By File Count)", "ct-LastAccessByByte", "ct-LastAccessByCount");
    SendRaw(work, "<A NAME=\"Label5\"></A>");
    AgeCharts(work, record.changeTable, "File Change Times (By Bytes In Use)",
              "File Change Times (By File Count)", "ct-FileChangeByByte", "ct-FileChangeByCount");

    SendRaw(work, "<A NAME=\"Label6\"></A>");
    std::vector<std::string> labels(SizeDataStringTable, SizeDataStringTable + kSizeBuckets);
    std::vector<uint64_t> bytes, counts;
    for (const SizeBucket &bucket : record.sizeTable) {
        bytes.push_back(bucket.space);
        counts.push_back(bucket.files);
    }
    GenerateCommonChartHeader(work, "File Size Chart (By Bytes In Use)");
    GenerateChart(work, "ct-FileSizeByByte", labels, bytes);
    GenerateCommonChartHeader(work, "File Size Chart (By File Count)");
    GenerateChart(work, "ct-FileSizeByCount", labels, counts);
    SendRaw(work, "<A HREF=\"#Label7\">" + HtmlEscape(T("Data Tables:")) + "</A>\n");
    HttpSendDataFlush(work);
}

int BuildTrendGraph(HWORK work, const std::string &trendFile, bool titled) {
    TrendGraph graph;
    const time_t now = time(nullptr);
    if (SampleAvailableSpaceGraph(trendFile, now, graph) != 0) return -1;
    char start[32] = "", end[32] = "";
    ctime_r(&graph.start, start);
    ctime_r(&graph.end, end);
    std::string page;
    if (titled)
        page += "<P>" + HtmlEscape(T("Full history profile for:")) + " <B>" +
                HtmlEscape(T("Available Volume Space")) + "</B></P>\n";
    page += "<P>" + HtmlEscape(T("Start Time:")) + " " + HtmlEscape(start) + "<BR>" +
            HtmlEscape(T("End Time:")) + " " + HtmlEscape(end) + "</P>\n";
    std::vector<std::string> dates;
    for (time_t date : graph.dates) {
        char text[32] = "";
        ctime_r(&date, text);
        std::string shown(text);
        if (shown.size() > 4) shown = shown.substr(4);  // without the weekday
        while (!shown.empty() && shown.back() == '\n') shown.pop_back();
        dates.push_back(shown);
    }
    const std::string id = NextChartId();
    page += "<DIV ID=\"" + id + "\" CLASS=\"ct-TrendLine\" STYLE=\"width:750px;height:" +
            std::string(titled ? "480" : "350") + "px\"></DIV>\n<SCRIPT>\nnew Chartist.Line('#" +
            id + "',{labels:[" + ScriptList(dates) + "],series:[[" + NumberList(graph.values) +
            "]]},{showPoint:false,low:0,high:" + std::to_string(graph.yAxisEnd) +
            ",axisY:{onlyInteger:true,offset:60},axisX:{labelInterpolationFnc:function(v,i){"
            "return i%50===0?v:null;}}});\n</SCRIPT>\n<P>" +
            HtmlEscape(T(graph.unit.c_str())) + " / " + HtmlEscape(graph.xTitle) + "</P>\n";
    SendRaw(work, page);
    return 0;
}

}  // namespace zlk::inventory
