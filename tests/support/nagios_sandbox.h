// A real Nagios with a sandbox configuration of its own: one host and one
// service whose check exits with the number in a state file, checked every
// second, all its files in one directory.
#pragma once

#include <string>

namespace lantern::test {

class Sandbox;

inline constexpr char kNagiosBinary[] = "/usr/sbin/nagios4";

// Lays out the configuration below box's directory /nagios with the service's
// first exit code (0 ok, 1 warning, 2 critical, 3 unknown); returns the path
// of the main configuration file, to pass to kNagiosBinary.
std::string LayOutNagios(const Sandbox &box, int exitCode = 0);

// Sets the exit code of the service's next checks.
void SetNagiosState(const Sandbox &box, int exitCode);

}  // namespace lantern::test
