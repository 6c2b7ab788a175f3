// The network discovery service: the word after the service keyword chooses
// the form, a help page or a scan.
#include <string>

#include "discover_internal.h"
#include "health_pages.h"
#include "health_rules.h"
#include "pagekit/module_globals.h"
#include "pagekit/page_pieces.h"
#include "pagekit/rights.h"

namespace zlk::health {
namespace {

constexpr WordRoute kRoutes[] = {
    {"MainHelp", Match::PageName, MainDiscoverHelpPage},
    {"HostScanHelp", Match::PageName, HostScanHelpPage},
    {"ServiceScanHelp", Match::PageName, ServiceScanHelpPage},
    {"HostPortScanHelp", Match::PageName, HostPortScanHelpPage},
    {"SCAN_SUBNET", Match::PageName, SubnetScanAction},
    {"SCAN_SERVICE", Match::PageName, ServiceScanAction},
};

int Answer(HWORK work, int status) {
    HttpSendErrorResponse(work, status);
    return status;
}

int Dispatch(HWORK work, const char *query, int queryLength, uint32_t rights) {
    if (IsNotice(rights)) return 0;
    std::string path;
    if (!RequestPath(work, path)) return Answer(work, 400);
    uint32_t method = 0;
    if (!HttpReturnRequestMethod(work, &method)) return Answer(work, 500);
    const std::vector<std::string> parts = ComponentsAfterService(path);
    const PageCall call{work,
                        query,
                        queryLength,
                        rights,
                        method == LANTERN_METHOD_POST,
                        parts.empty() ? std::string_view() : std::string_view(parts[0])};
    if (parts.empty()) return DiscoverFormPage(call);
    if (parts[0] == "PORT_SCAN") {
        // The rest of the path is the host; a "/" in it is refused there.
        std::string host;
        for (size_t i = 1; i < parts.size(); ++i) host += (i > 1 ? "/" : "") + parts[i];
        return HostPortScanPage(call, host);
    }
    if (parts.size() == 1)
        if (const WordRoute *route = FindRoute(kRoutes, call)) return route->run(call);
    return Answer(work, 404);
}

}  // namespace

std::string DiscoverURL(std::string_view word) {
    std::string url = std::string("/") + pzNetDiscoverService;
    if (!word.empty()) url += "/" + std::string(word);
    return url;
}

using namespace zlk::rights;

const PageRow kNetDiscoverRow{nullptr, &pzNetDiscoverService, kAdminPage,
                              Guarded<NetDiscoverMethod>};

}  // namespace zlk::health

extern "C" int NetDiscoverMethod(HWORK work, const char *query, int queryLength, uint32_t rights) {
    return zlk::health::Dispatch(work, query, queryLength, rights);
}
