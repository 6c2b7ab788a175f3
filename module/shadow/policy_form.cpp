// The policy form: create, view and change a policy; delete and stop it.
#include <strings.h>

#include <cstdio>
#include <string>
#include <vector>

#include "pagekit/escaping.h"
#include "pagekit/page_pieces.h"
#include "shadow_internal.h"

namespace zlk::shadow {

namespace {

std::string Select(const char *name, int low, int high, int64_t current, const char *format,
                   const char *label) {
    std::string out = std::string("<SELECT NAME=") + name + AriaLabel(label) + ">";
    for (int i = low; i <= high; ++i) {
        char text[16];
        std::snprintf(text, sizeof text, format, i);
        out += std::string("<OPTION VALUE=") + std::to_string(i) +
               (i == current ? " SELECTED>" : ">") + text + "</OPTION>";
    }
    return out + "</SELECT>";
}

std::string NameSelect(const char *name, const char *const *table, size_t count, int64_t current,
                       int64_t firstIndex, const char *label) {
    std::string out = std::string("<SELECT NAME=") + name + AriaLabel(label) + ">";
    for (size_t i = 0; i < count; ++i) {
        const std::string label = T(table[i]);
        out += "<OPTION VALUE=\"" + HtmlEscape(table[i]) + "\"" +
               (static_cast<int64_t>(i) + firstIndex == current ? " SELECTED>" : ">") +
               HtmlEscape(label) + "</OPTION>";
    }
    return out + "</SELECT>";
}

std::string Radio(const char *name, const std::string &value, const std::string &label,
                  bool checked) {
    return std::string("<LABEL><INPUT TYPE=RADIO NAME=") + name + " VALUE=\"" + HtmlEscape(value) +
           "\"" + (checked ? " CHECKED" : "") + "> " + HtmlEscape(label) + "</LABEL> ";
}

std::string Direction(const char *name, int64_t current, const char *label) {
    // 0 is "greater than" (older, larger); anything else "less than".
    return std::string("<SELECT NAME=") + name + AriaLabel(label) + "><OPTION VALUE=\"" +
           HtmlEscape(kGreaterThan) + "\"" + (current == 0 ? " SELECTED" : "") + ">" +
           HtmlEscape(T(kGreaterThan)) + "</OPTION><OPTION VALUE=\"" + HtmlEscape(kLessThan) +
           "\"" + (current != 0 ? " SELECTED" : "") + ">" + HtmlEscape(T(kLessThan)) +
           "</OPTION></SELECT>";
}

std::string Results(const ShadowPolicy &p) {
    if (p.lastMonth == 0)
        return "<P>" + HtmlEscape(T("This command has not been executed yet")) + "</P>\n";
    const int weekday =
        p.lastWeekday >= 0 && p.lastWeekday < 7 ? static_cast<int>(p.lastWeekday) : 7;
    const int month = p.lastMonth >= 1 && p.lastMonth <= 12 ? static_cast<int>(p.lastMonth) : 0;
    char when[160];
    std::snprintf(when, sizeof when, "%02d:%02d, %s, %s %d, %d", static_cast<int>(p.lastHour),
                  static_cast<int>(p.lastMinutes), T(dayTable[weekday]), T(monthTable[month]),
                  static_cast<int>(p.lastDay), static_cast<int>(p.lastYear));
    auto row = [](const char *label, const std::string &value) {
        return "<TR><TD>" + HtmlEscape(T(label)) + "</TD><TD>" + HtmlEscape(value) + "</TD></TR>";
    };
    return "<TABLE>" + row("Last Executed", when) +
           row("Files moved:", WithCommas(p.lastFilesMoved)) +
           row("Space moved:", std::to_string(p.lastMBMoved) + " MB") +
           row("Total files moved:", WithCommas(p.totalFilesMoved)) +
           row("Total space moved:", std::to_string(p.totalMBMoved) + " MB") + "</TABLE>\n";
}

std::string VolumeSelect(const ShadowPolicy &p) {
    const bool all = strcasecmp(p.volume.c_str(), kAllShadowedVolumes) == 0;
    std::string out = "<SELECT NAME=VOLUME" + AriaLabel("Volume Selection") + "><OPTION VALUE=\"" +
                      HtmlEscape(T(kAllShadowedVolumes)) + "\"" + (all ? " SELECTED>" : ">") +
                      HtmlEscape(T(kAllShadowedVolumes)) + "</OPTION>";
    for (const ShadowArea &a : CurrentShadowAreas()) {
        if (a.shadowPath.empty()) continue;
        out += "<OPTION VALUE=\"" + HtmlEscape(a.name) + "\"" +
               (!all && a.name == p.volume ? " SELECTED>" : ">") + HtmlEscape(a.name) + "</OPTION>";
    }
    return out + "</SELECT>";
}

std::string SubdirectoryFields(const ShadowPolicy &p) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < p.subdirPath.size() && lines.size() < 8) {
        size_t end = p.subdirPath.find("\r\n", start);
        if (end == std::string::npos) end = p.subdirPath.size();
        if (end > start) lines.push_back(p.subdirPath.substr(start, end - start));
        start = end + 2;
    }
    static const char *const kScopes[] = {"None", "Apply only in subdirectory",
                                          "Exclude subdirectory"};
    std::string out = "<SELECT NAME=SCOPE" + AriaLabel("Subdirectory Restriction") + ">";
    for (int i = 0; i < 3; ++i)
        out += "<OPTION VALUE=" + std::to_string(i) +
               (p.subdirRestriction == i ? " SELECTED>" : ">") + HtmlEscape(T(kScopes[i])) +
               "</OPTION>";
    out +=
        "</SELECT><BR>" + HtmlEscape(T("Subdirectory list:  (Example: /subdir1/subdir2)")) + "<BR>";
    for (size_t i = 0; i < 8; ++i)
        out += "<INPUT TYPE=TEXT NAME=SUBPATH" + std::to_string(i + 1) + AriaLabel("Subdirectory") +
               " SIZE=48 MAXLENGTH=256 VALUE=\"" + (i < lines.size() ? HtmlEscape(lines[i]) : "") +
               "\"><BR>";
    return out;
}

}  // namespace

int generateShadowCRONForm(HWORK work, bool isNew, const ShadowPolicy &p, bool running) {
    const std::string title =
        isNew ? T("Create New Shadow Volume Policy") : T("View / Edit Shadow Volume Policy");
    const std::string help = ServiceRoot() + (isNew ? "/HELP8" : "/HELP9");
    StartPage(work, title, help.c_str(), nullptr, true);
    char id[16];
    std::snprintf(id, sizeof id, "%08X", p.uniqueID);
    const std::string root = ServiceRoot();
    std::string out;
    if (!isNew) out += Results(p);
    out += "<FORM METHOD=POST ACTION=\"" + root + "/F" + id + "\">\n<TABLE>\n";
    auto line = [&out](const std::string &label, const std::string &field) {
        out += "<TR><TD>" + HtmlEscape(T(label.c_str())) + "</TD><TD>" + field + "</TD></TR>\n";
    };
    line("Description (required):",
         "<INPUT TYPE=TEXT NAME=name" + AriaLabel("Description (required):") +
             " SIZE=48 MAXLENGTH=64 VALUE=\"" + HtmlEscape(p.name) + "\">");
    line("Start Time:", Select("shour", 0, 23, p.startHour, "%02d", "Start hour") + " : " +
                            Select("sminutes", 0, 59, p.startMinutes, "%02d", "Start minute"));
    line("End Time:", Select("ehour", 0, 23, p.endHour, "%02d", "End hour") + " : " +
                          Select("eminutes", 0, 59, p.endMinutes, "%02d", "End minute"));
    line("Start Day:", NameSelect("weekday", dayTable, 7, p.startWeekday, 0, "Start weekday") +
                           " " + HtmlEscape(T("for weekly commands")) + "<BR>" +
                           NameSelect("month", monthTable + 1, 12, p.startMonth, 1, "Start month") +
                           " " + Select("day", 1, 31, p.startDate, "%d", "Start day of the month") +
                           " " + HtmlEscape(T("for one time or monthly commands")));
    std::string frequency;
    for (int i = 0; i < 5; ++i)
        frequency +=
            Radio("frequency", kFrequencyLabels[i], T(kFrequencyLabels[i]), p.frequency == i);
    line("Frequency:", frequency);
    line("Execute now", "<INPUT TYPE=CHECKBOX NAME=EXECUTE" + AriaLabel("Execute now") +
                            " VALUE=00000001" + std::string(p.executeNowFlag ? " CHECKED" : "") +
                            ">");
    line("Command Status:", Radio("status", "Active", T("Active"), p.inactiveFlag == 0) +
                                Radio("status", "Inactive", T("Inactive"), p.inactiveFlag != 0));
    line("Volume Selection", VolumeSelect(p));
    line("Volume Operations",
         Radio("OPERATION", "00000001", T("Move selected files from primary area to shadow area."),
               p.direction == 1) +
             "<BR>" +
             Radio("OPERATION", "00000000",
                   T("Move selected files from shadow area to primary area."), p.direction != 1));
    line("Subdirectory Restriction", SubdirectoryFields(p));
    line("Search Pattern", "<INPUT TYPE=TEXT NAME=SEARCHSTRING" + AriaLabel("Search Pattern") +
                               " SIZE=40 MAXLENGTH=64 VALUE=\"" + HtmlEscape(p.searchString) +
                               "\"> " + HtmlEscape(T("(comma delimited extensions)")));
    auto box = [](const char *name, uint32_t filter, const char *label) {
        return std::string("<LABEL><INPUT TYPE=CHECKBOX NAME=") + name + " VALUE=1" +
               (filter != kCriterionUnused ? " CHECKED" : "") + "> " + HtmlEscape(T(label)) +
               "</LABEL> ";
    };
    line("Time Stamp Restrictions",
         box("MODIFIED", p.modifiedFilter, "Modified") +
             box("ACCESSED", p.accessedFilter, "Accessed") +
             box("CREATED", p.changedFilter, "Changed") + "<BR>" + HtmlEscape(T("Time from now")) +
             " " + Direction("rangedir", p.rangeDirection, "Time from now") + " " +
             Select("rangedays", 0, 14, p.rangeDays, "%d", "Days") + " " + HtmlEscape(T("Days")) +
             " " + Select("rangeweeks", 0, 10, p.rangeWeeks, "%d", "Weeks") + " " +
             HtmlEscape(T("Weeks")) + " " +
             Select("rangemonths", 0, 24, p.rangeMonths, "%d", "Months") + " " +
             HtmlEscape(T("Months")) + " " +
             Select("rangeyears", 0, 24, p.rangeYears, "%d", "Years") + " " +
             HtmlEscape(T("Years")));
    line("File Size Restriction", Direction("sizedir", p.sizeDirection, "File Size Restriction") +
                                      " <INPUT TYPE=TEXT NAME=SIZESTRING" + AriaLabel("Size (KB)") +
                                      " SIZE=20 VALUE=\"" + std::to_string(p.sizeRestriction) +
                                      "\"> " + HtmlEscape(T("Size (KB)")));
    out += "</TABLE>\n<INPUT TYPE=HIDDEN NAME=UNIQUEID VALUE=" + std::string(id) + ">\n";
    if (isNew)
        out += "<P>" + HtmlEscape(T("To schedule this shadow volume policy, click")) +
               " <INPUT TYPE=SUBMIT VALUE=\"" + HtmlEscape(T("Submit")) + "\"></P><P>" +
               HtmlEscape(T("To reset the form, click")) + " <INPUT TYPE=RESET VALUE=\"" +
               HtmlEscape(T("Reset")) + "\"></P></FORM>\n";
    else
        out += "<P>" + HtmlEscape(T("To change this shadow volume policy, click")) +
               " <INPUT TYPE=SUBMIT VALUE=\"" + HtmlEscape(T("Submit")) + "\"></P></FORM>\n" +
               "<FORM METHOD=POST ACTION=\"" + root + "/D" + id + "\" onsubmit=\"return confirm('" +
               ScriptInAttribute(T("Are you sure you want to delete this policy?")) + "')\"><P>" +
               HtmlEscape(T("To delete this shadow volume policy, click")) +
               " <INPUT TYPE=SUBMIT VALUE=\"" + HtmlEscape(T("Delete")) + "\"></P></FORM>\n";
    if (!isNew && running)
        out += "<FORM METHOD=POST ACTION=\"" + root + "/X" + id + "\" onsubmit=\"return confirm('" +
               ScriptInAttribute(T("Are you sure you want to stop this running policy?")) +
               "')\"><P>" +
               HtmlEscape(T("To stop this shadow volume policy that is currently running, click")) +
               " <INPUT TYPE=SUBMIT VALUE=\"" + HtmlEscape(T("Stop")) + "\"></P></FORM>\n";
    SendRaw(work, out);
    EndPage(work);
    return 200;
}

}  // namespace zlk::shadow
