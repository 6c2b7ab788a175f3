// The page: the list of entries and the form (generateCRONDocument,
// generateCRONForm).
#include <cstdio>
#include <cstring>
#include <ctime>

#include "cron/cron_internal.h"
#include "pagekit/escaping.h"
#include "pagekit/page_helpers.h"
#include "pagekit/page_pieces.h"

namespace zlk::cron {
namespace {

std::string Options(const std::vector<std::string> &values, const std::string &selected) {
    std::string out;
    for (const std::string &v : values)
        out += "<OPTION VALUE=\"" + HtmlEscape(v) + "\"" + (v == selected ? " SELECTED" : "") +
               ">" + HtmlEscape(v) + "\n";
    return out;
}

std::vector<std::string> Numbers(int from, int to) {
    std::vector<std::string> out{"*"};
    char text[16];
    for (int i = from; i <= to; ++i) {
        snprintf(text, sizeof text, "%02d", i);
        out.emplace_back(text);
    }
    return out;
}

std::string Two(int value) {
    if (value < 0) return "*";
    char text[16];
    snprintf(text, sizeof text, "%02d", value);
    return text;
}

std::string IdText(uint32_t id) {
    char text[16];
    snprintf(text, sizeof text, "%08u", id);
    return text;
}

// generateCRONForm: empty for a new command, or the entry to change.
std::string CronForm(const ScheduledCommand *edit, const CronTime &time) {
    const std::string action =
        std::string("/") + kCronTag + "/form" + (edit ? IdText(edit->id) : std::string());
    std::string out = "<H3>" +
                      HtmlEscape(T(edit ? "Edit the selected scheduled command:"
                                        : "Create a new scheduled command:")) +
                      "</H3>\n";
    if (edit && edit->entry.readOnly) {
        out += "<P>" + HtmlEscape(edit->name) + ": <CODE>" + HtmlEscape(edit->entry.line) +
               "</CODE></P><P>" +
               HtmlEscape(T("This entry uses time fields or a command length the form cannot "
                            "show; it can be deleted here and changed in its file.")) +
               "</P>\n";
    } else {
        // Each field carries its name: the label beside it or, where one label
        // serves two fields, its own.
        out += "<FORM METHOD=POST ACTION=\"" + action + "\">\n<TABLE>\n<TR><TD><LABEL FOR=name>" +
               HtmlEscape(T("(REQUIRED) Description:")) +
               "</LABEL></TD><TD><INPUT TYPE=text NAME=name ID=name MAXLENGTH=64 SIZE=40 VALUE=\"" +
               HtmlEscape(edit ? edit->name : "") + "\"></TD></TR>\n<TR><TD><LABEL FOR=command>" +
               HtmlEscape(T("Command to Execute:")) +
               "</LABEL></TD><TD><INPUT TYPE=text NAME=command ID=command MAXLENGTH=64 SIZE=40 "
               "VALUE=\"" +
               HtmlEscape(edit ? edit->entry.command : "") + "\"></TD></TR>\n<TR><TD>" +
               HtmlEscape(T("Start Time:")) + "</TD><TD><SELECT NAME=hour" + AriaLabel("Hour") +
               ">" + Options(Numbers(0, 23), Two(time.hour)) + "</SELECT> : <SELECT NAME=minutes" +
               AriaLabel("Minutes") + ">" + Options(Numbers(0, 59), Two(time.minute)) +
               "</SELECT></TD></TR>\n<TR><TD><LABEL FOR=weekday>" +
               HtmlEscape(T("for weekly commands")) +
               "</LABEL></TD><TD><SELECT NAME=weekday ID=weekday>" +
               Options(DayNames(), getDayString(time.dayOfWeek)) + "</SELECT></TD></TR>\n<TR><TD>" +
               HtmlEscape(T("for one time or monthly commands")) + "</TD><TD><SELECT NAME=month" +
               AriaLabel("Month") + ">" + Options(MonthNames(), getMonthString(time.month)) +
               "</SELECT> <SELECT NAME=day" + AriaLabel("Day") + ">" +
               Options(Numbers(1, 31), Two(time.dayOfMonth)) + "</SELECT></TD></TR>\n";
        if (edit)
            out += "<TR><TD>" + HtmlEscape(T("Command Owner:")) + "</TD><TD>" +
                   HtmlEscape(edit->entry.owner) + "</TD></TR>\n";
        out += "</TABLE>\n";
        if (edit) {
            out += HtmlEscape(T("To change this timed command, click")) +
                   " <INPUT TYPE=submit VALUE=\"" + HtmlEscape(T("Submit")) + "\"></FORM>\n";
        } else {
            out += "<INPUT TYPE=submit VALUE=\"" + HtmlEscape(T("Submit")) +
                   "\"> <INPUT TYPE=reset></FORM>\n";
        }
    }
    if (edit)
        out += "<FORM METHOD=POST ACTION=\"/" + std::string(kCronTag) + "/formdel" +
               IdText(edit->id) + "\">" + HtmlEscape(T("To delete this timed command, click")) +
               " <INPUT TYPE=submit VALUE=\"" + HtmlEscape(T("Delete")) + "\"></FORM>\n";
    return out;
}

int SendDocument(HWORK work, const std::string &notice, const ScheduledCommand *edit) {
    const std::string help = std::string("/") + kCronTag + "/HELP";
    if (StartPage(work, T("Schedule Task"), help.c_str(), nullptr, true) != 0) {
        HttpSendErrorResponse(work, 500);
        return 500;
    }
    const int error = TheList().Ensure(work, false);
    std::string out;
    if (!notice.empty()) out += notice;
    if (error)
        out += "<P><FONT COLOR=#8b0000>" + HtmlEscape(T("The cron.d directory cannot be read:")) +
               " " + HtmlEscape(strerror(error)) + "</FONT></P>\n";
    const std::string heading = "<B>" + HtmlEscape(T("Currently Scheduled CRON Jobs:")) + "</B>";
    const auto list = TheList().Snapshot();
    // The entries are the descriptions of the heading's term: a definition
    // list needs that term before them, and none when there is nothing.
    if (list.empty()) {
        out += "<P>" + heading + "</P>\n<HR>\n";
    } else {
        out += "<DL>\n<DT>" + heading + " <A HREF=\"/" + std::string(kCronTag) + "/buildList\">" +
               HtmlEscape(T("Rebuild scheduled list")) + "</A>\n";
        for (const ScheduledCommand &c : list) {
            out += "<DD><A HREF=\"/" + std::string(kCronTag) + "/ID" + IdText(c.id) + "\">" +
                   HtmlEscape(c.name) + "</A>";
            if (c.entry.readOnly) out += " <CODE>" + HtmlEscape(c.entry.timeText) + "</CODE>";
            out += "\n";
        }
        out += "</DL>\n<HR>\n";
    }
    out += CronForm(edit, edit ? edit->entry.time : PresetAfterOneMinute(time(nullptr)));
    SendRaw(work, out);
    EndPage(work);
    HttpEndDataResponse(work);
    return 200;
}

}  // namespace

int generateCRONDocument(HWORK work, const std::string &notice) {
    return SendDocument(work, notice, nullptr);
}

int ShowEntryForm(HWORK work, uint32_t id) {
    TheList().Ensure(work, false);
    const auto found = TheList().Find(id);
    return SendDocument(work, "", found ? &*found : nullptr);
}

}  // namespace zlk::cron
