// The audit trail as the configuration page lists it: the newest lines first.
#include <string>

#include "portal_config.h"
#include "sysinfo_internal.h"

namespace zlk::sysinfo {

int AuditTrailPage(HWORK work) {
    const std::vector<std::string> lines = RecentAuditLines(kAuditTrailLines);
    std::string body = "<P>" +
                       Html(std::string(T("The last state-changing actions, newest first:")) + " " +
                            std::to_string(lines.size())) +
                       "</P>\n";
    if (lines.empty()) return SendPortalPage(work, "Audit Trail", body);
    body += "<PRE>";
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) body += Html(*it) + "\n";
    body += "</PRE>\n";
    return SendPortalPage(work, "Audit Trail", body);
}

}  // namespace zlk::sysinfo
