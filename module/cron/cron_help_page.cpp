// displayCronHelp: the help page of the form.
#include "cron/cron_internal.h"
#include "pagekit/escaping.h"
#include "pagekit/page_helpers.h"
#include "pagekit/page_pieces.h"

namespace zlk::cron {

int displayCronHelp(HWORK work) {
    if (HttpSendSuccessfulResponse(work, HttpReturnString(5)) != 0 ||
        BuildAndSendHelpHeader(work, T("Schedule Task"), 0) != 0) {
        HttpSendErrorResponse(work, 500);
        return 500;
    }
    std::string out = "<DL>\n";
    const std::pair<const char *, const char *> rows[] = {
        {"(REQUIRED) Description:",
         "The name of the job and of its file in the cron.d directory: letters, digits, \"_\" "
         "and \"-\"."},
        {"Command to Execute:", "The command line cron runs, at most 66 characters."},
        {"Start Time:", "The hour and minute; \"*\" means every hour or every minute."},
        {"for weekly commands", "The day of the week, or \"*\" for every day."},
        {"for one time or monthly commands", "The month and day of the month, or \"*\"."},
        {"Command Owner:", "The user the command runs as: the user who created it."},
    };
    for (const auto &[term, text] : rows)
        out += "<DT><B>" + HtmlEscape(T(term)) + "</B></DT><DD>" + HtmlEscape(T(text)) + "</DD>\n";
    SendRaw(work, out + "</DL>\n");
    EndPage(work);
    HttpEndDataResponse(work);
    return 200;
}

}  // namespace zlk::cron
