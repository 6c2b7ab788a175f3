// The help texts of the options page and the policy form.
#include <string>

#include "pagekit/escaping.h"
#include "pagekit/page_helpers.h"
#include "pagekit/page_pieces.h"
#include "shadow_internal.h"

namespace zlk::shadow {

int ShowHelpPage(HWORK work, int page) {
    struct Help {
        const char *title;
        const char *text;
    };
    static const Help kHelp[] = {
        {"Shelvane Options",
         "The volume table lists every volume with its shadow status. A shadowed volume can "
         "be inventoried across both areas, and its log lists every file a policy moved. The "
         "policy table lists the policies with their last run and the files they moved; click "
         "a name to view, change, run, stop or delete the policy. The duplicate file options "
         "say what clients see when a name exists in both areas."},
        {"Create New Shadow Volume Policy",
         "Give the policy a description, a schedule (one time, hourly, daily, weekly or "
         "monthly, within a start and end time), the volume (or all shadowed volumes), the "
         "direction of the moves, and which files move: name patterns separated by commas, "
         "the age of their time stamps, their size and the subdirectories. Tick Execute now "
         "to run the policy at once."},
        {"View / Edit Shadow Volume Policy",
         "The results of the last run and the totals are shown above the form. Change any "
         "field and submit to store the policy; Delete removes it, and Stop ends a run that "
         "is in progress."},
    };
    const Help &help = kHelp[page >= 7 && page <= 9 ? page - 7 : 0];
    const char *type = HttpReturnString(5);
    if (HttpSendSuccessfulResponse(work, type) != 0) return 500;
    BuildAndSendHelpHeader(work, T(help.title), 0);
    SendRaw(work, "<P>" + HtmlEscape(T(help.text)) + "</P>\n");
    EndPage(work);
    return 200;
}

}  // namespace zlk::shadow
