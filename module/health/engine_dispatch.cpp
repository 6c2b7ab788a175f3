// The health engine's service: its notices start and stop the engine, and
// the word after the service keyword chooses the page.
#include <cstdio>
#include <string>

#include "health_engine.h"
#include "health_internal.h"
#include "health_pages.h"
#include "health_rules.h"
#include "pagekit/module_globals.h"
#include "pagekit/page_pieces.h"
#include "pagekit/rights.h"

namespace zlk::health {
namespace {

constexpr WordRoute kRoutes[] = {
    {"RESET", Match::PageName, ResetItemsAction},
    {"LEFT_CLICK", Match::PageName, LeftClickAction},
    {"ZLKHE_TYPES", Match::PageName, HealthTypesPage},
    {"TYPES_HELP", Match::PageName, TypesHelpPage},
    {"MONITORED_HELP", Match::PageName, MonitoredHelpPage},
};

int Dispatch(HWORK work, const char *query, int queryLength, uint32_t rights) {
    // Rows 11 and 12 both notify: the engine starts once and stops at the
    // first deregistration (or the module's exit), its threads joined.
    if (rights & LANTERN_NOTICE_DEREGISTERED) {
        StopHealthEngine();
        return 0;
    }
    if (rights & LANTERN_NOTICE_REGISTERED) return StartHealthEngine();

    std::string path;
    if (!RequestPath(work, path)) {
        HttpSendErrorResponse(work, 400);
        return 400;
    }
    uint32_t method = 0;
    if (!HttpReturnRequestMethod(work, &method)) {
        HttpSendErrorResponse(work, 500);
        return 500;
    }
    const std::vector<std::string> parts = ComponentsAfterService(path);
    const PageCall call{work,
                        query,
                        queryLength,
                        rights,
                        method == LANTERN_METHOD_POST,
                        parts.empty() ? std::string_view() : std::string_view(parts[0])};
    if (parts.size() == 1)
        if (const WordRoute *route = FindRoute(kRoutes, call)) return route->run(call);
    if (parts.size() == 2 && call.post) return RegisterItemAction(call, parts[0], parts[1]);
    return MonitoredItemsPage(call);
}

// Row 12's path, formatted from the service keyword when the row registers.
char g_typesPath[512];
const char *g_typesPathText = g_typesPath;
bool FormatTypesPath() {
    std::snprintf(g_typesPath, sizeof g_typesPath, "%s/ZLKHE_TYPES", pzHealthEngineService);
    return true;
}

}  // namespace

using namespace zlk::rights;

const PageRow kHealthEngineRow{"View Monitored Items", &pzHealthEngineService, kAdminPage,
                               Guarded<healthEngineMethod>, Heading::GroupOperations};
const PageRow kHealthTypesRow{
    "ZLK Health Types",       &g_typesPathText, kAdminPage,     Guarded<healthEngineMethod>,
    Heading::GroupOperations, RowKind::Page,    FormatTypesPath};

}  // namespace zlk::health

extern "C" int healthEngineMethod(HWORK work, const char *query, int queryLength, uint32_t rights) {
    return zlk::health::Dispatch(work, query, queryLength, rights);
}
