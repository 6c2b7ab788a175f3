// Lookups in lanternd.conf for the daemon's own readers.
#pragma once

#include <cstdio>
#include <functional>
#include <optional>
#include <string>

namespace lantern {

inline constexpr int kConfigLineSize = 512;  // lines of up to 511 characters
inline constexpr int kConfigValueSize = 512;

// lanternd.conf opened for appending ("a") or reading and appending ("a+"),
// created with mode 0600 when missing.
FILE *OpenConfigFile(const char *mode);

// First occurrence of key; a value that does not fit kConfigValueSize counts as absent.
std::optional<std::string> ConfigValue(const char *key);

// Calls visit(value, lineNumber) for every occurrence of key in file order;
// visit returns false to stop the walk.
void ForEachConfigValue(const char *key,
                        const std::function<bool(const std::string &, int)> &visit);

}  // namespace lantern
