// Pure rules of the health family's outside input: the Nagios statistics
// line, the refresh query, the request path of the health service.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zlk::health {

// ---- traffic light ---------------------------------------------------------------

struct ServiceCounts {
    long ok = 0, warning = 0, unknown = 0, critical = 0;
};
// "Services Ok/Warn/Unk/Crit: 12 / 0 / 1 / 0" (the words matched without regard
// to case, blanks allowed around the numbers). Nothing when the line has no
// "Services Ok" or not four numbers.
std::optional<ServiceCounts> ParseServiceCounts(std::string_view line);
// 3 any critical, else 2 any warning, else 10 any unknown, else 1.
int TrafficLightOf(const ServiceCounts &counts);
// The traffic light when the statistics cannot be had.
inline constexpr int kLightWithoutNagios = 2;

// ---- the health service's requests -----------------------------------------------

// "?UPDATE<n>" (n 0 to 300) or "?NOUPDATE", without regard to case.
struct RefreshRequest {
    bool on = false;
    int seconds = 0;
};
enum class RefreshParse { NotRefresh, Valid, Invalid };
RefreshParse ParseRefreshQuery(std::string_view query, RefreshRequest &out);

// The components of the path after its first (the service keyword); empty
// components are skipped.
std::vector<std::string> ComponentsAfterService(std::string_view path);

}  // namespace zlk::health
