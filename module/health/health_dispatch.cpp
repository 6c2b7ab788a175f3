// The health service: notices, the refresh words, and the page chosen by the
// path after the service keyword.
#include <strings.h>

#include <atomic>
#include <string>

#include "health_internal.h"
#include "health_pages.h"
#include "health_rules.h"
#include "pagekit/module_globals.h"
#include "pagekit/page_pieces.h"
#include "pagekit/rights.h"

namespace zlk::health {
namespace {

std::atomic<bool> g_autoRefresh{false};
std::atomic<int> g_refreshSeconds{0};

bool EqualNoCase(const std::string &a, const char *b) {
    return strcasecmp(a.c_str(), b) == 0;
}

int Answer(HWORK work, int status) {
    HttpSendErrorResponse(work, status);
    return status;
}

}  // namespace

std::atomic<bool> healthGoingDown{false};

bool AutoRefreshOn() {
    return g_autoRefresh.load();
}
int RefreshSeconds() {
    return g_refreshSeconds.load();
}

static int Dispatch(HWORK work, const char *query, int queryLength, uint32_t rights) {
    if (rights & LANTERN_NOTICE_DEREGISTERED) {
        healthGoingDown.store(true);
        return 0;
    }
    if (IsNotice(rights)) return 0;

    RefreshRequest refresh;
    switch (
        ParseRefreshQuery(std::string_view(query ? query : "", query ? queryLength : 0), refresh)) {
        case RefreshParse::Invalid:
            return Answer(work, 400);
        case RefreshParse::Valid:
            g_refreshSeconds.store(refresh.seconds);
            g_autoRefresh.store(refresh.on);
            break;
        case RefreshParse::NotRefresh:
            break;
    }

    std::string path;
    if (!RequestPath(work, path)) return Answer(work, 400);
    uint32_t method = 0;
    if (!HttpReturnRequestMethod(work, &method)) return Answer(work, 500);
    const std::vector<std::string> parts = ComponentsAfterService(path);
    if (parts.size() == 2 && EqualNoCase(parts[0], "UPDATE") &&
        EqualNoCase(parts[1], "TrafficLight"))
        return BuildAndSendLightUpdates(work);
    // The public service's Nagios user file takes an administrator's login.
    const bool administrator = (rights & rights::kAdministrator) != 0;
    if (method == LANTERN_METHOD_POST) {
        if (!administrator) return Answer(work, 401);
        return performnagiosaction(work);
    }
    // One component, chosen by its length alone.
    if (parts.size() == 1) {
        switch (parts[0].size()) {
            case 6:
                return BuildAndSendFutureHealthPage(work);
            case 8:
                return redirectToGanglia(work);
            case 11:
                if (!administrator) return Answer(work, 401);
                return BuildAndSendNagiosUserConfigPage(work);
            case 14:
                return displayNagiosUserHelp(work);
            case 16:
                return displayNagiosDetailHelp(work);
            default:
                break;
        }
    }
    return Answer(work, 400);
}

}  // namespace zlk::health

extern "C" int healthMethod(HWORK work, const char *query, int queryLength, uint32_t rights) {
    return zlk::health::Dispatch(work, query, queryLength, rights);
}
