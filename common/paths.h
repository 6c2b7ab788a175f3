// Every fixed absolute path the system names goes through SystemPath, so that
// a LANTERN_ROOT sandbox prefix moves all of them at once.
#pragma once

#include <string>
#include <string_view>

namespace lantern {

inline constexpr std::string_view kConfigFile = "/etc/opt/tarvek/lanternd.conf";
inline constexpr std::string_view kPidFile = "/var/run/lanternd.pid";
inline constexpr std::string_view kSSLv2SideFile = "/etc/opt/tarvek/OPENSSLv2";
inline constexpr std::string_view kServerCert = "/etc/opt/tarvek/lanternd/server.pem";
inline constexpr std::string_view kServerKey = "/etc/opt/tarvek/lanternd/server.key";
inline constexpr std::string_view kSystemCert = "/etc/ssl/servercerts/servercert.pem";
inline constexpr std::string_view kSystemKey = "/etc/ssl/servercerts/serverkey.pem";
inline constexpr std::string_view kPamService = "/etc/pam.d/lanternd";
inline constexpr std::string_view kMimeTypeFile = "/etc/opt/tarvek/lanternd/mimetyp.txt";
inline constexpr std::string_view kServiceControl = "/usr/sbin/rctarvek-lanternd";

// The sandbox prefix, or "" when LANTERN_ROOT is unset or empty.
const std::string &SandboxRoot();

// path below the sandbox prefix when path is absolute and a prefix is set;
// otherwise path unchanged. Relative names (bare library names on "load"
// lines, say) are left alone so the loader's search still applies.
std::string SystemPath(std::string_view path);

}  // namespace lantern
