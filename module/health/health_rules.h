// Pure rules of the health family's outside input: the Nagios statistics
// line, the refresh query, the request path of the health service.
#pragma once

#include <map>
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

// "name=value&..." form fields, values decoded (pluses to blanks, then
// %-escapes); the first field of a name wins. False when a value would hold a
// NUL byte.
bool ParseFormFields(std::string_view body, std::map<std::string, std::string> &out);

// ---- Nagios users and the Ganglia link ---------------------------------------------

enum class NagiosOperation { None, Create, Delete };
struct NagiosUserForm {
    std::string user, password, confirm;
    NagiosOperation operation = NagiosOperation::None;
};
enum class NagiosFormParse { Ok, TooLong, Malformed };
// The user page's posted fields: USERNAME, PASSWORD, CPASSWORD (decoded; over
// 128 characters refused) and OPERATION1 (create) or OPERATION2 (delete).
NagiosFormParse ParseNagiosUserForm(std::string_view body, NagiosUserForm &out);
// A Nagios user name the user file can hold and no tool reads as an option:
// 1 to 128 bytes, no control character, ":" or blank, not beginning with "-".
bool ValidNagiosUserName(std::string_view name);
// The grid node name from the output of "host -4 <name>": the name after
// "domain name pointer ", else hostName; a final "." dropped either way.
std::string GridNodeFromHostOutput(std::string_view output, std::string_view hostName);

// The components of the path after its first (the service keyword); empty
// components are skipped.
std::vector<std::string> ComponentsAfterService(std::string_view path);

}  // namespace zlk::health
