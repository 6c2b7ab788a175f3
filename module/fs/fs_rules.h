// The file browser's pure rules: paths, form fields, upload heads, search
// queries and the output of the tools it reads. No page, no request: unit tested.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <string_view>

namespace zlk::fs {

inline constexpr char kRootAlias[] = "/fSrOoT";  // the root directory's service path
inline constexpr char kPublicPrefix[] = "/sys/login";

// ---- paths --------------------------------------------------

// "/" for any path that starts with the root alias, else the path.
std::string ApplyRootAlias(std::string_view path);
// How a path relates to the console's own files under /sys/login.
enum class PublicPath { NotPublic, Mapped, Refused };
// Maps "/sys/login/rest" to the console directory (below LANTERN_ROOT) + rest.
// Refused for a path containing "..".
PublicPath MapPublicPath(std::string_view path, std::string &out);
// dir + "/" + name without doubling the separator.
std::string JoinPath(std::string_view directory, std::string_view name);
// The text before the last "/" ("" when that is the root).
std::string ParentDirectory(std::string_view path);
// The text after the last "/".
std::string BaseName(std::string_view path);
// "d rwx r.x r.x": the type (d, l or .) and the nine permission bits.
std::string PermissionText(mode_t mode, bool isLink);

// The file name a browser sent, reduced to its last component (after "/", "\"
// or ":"). Empty when nothing usable is left ("." and ".." are refused).
std::string UploadFileName(std::string_view sent);
// The URL path of an entry ("/" is served under the root alias).
std::string EntryUrl(const std::string &path);

// ---- multipart upload ---------------------------------------------------------

struct UploadHead {
    std::string boundaryLine;  // the opening boundary line without its line end
    std::string fileName;      // last component of the sent name
    size_t dataOffset = 0;     // where the file's bytes start in the first buffer
};
// Reads the part header from the first body buffer. 0, or 400 for a body
// without Content-Disposition, file name or the blank line after the header,
// or with a name that reduces to nothing, holds a NUL or is longer than 256 bytes.
int ParseUploadHead(std::string_view first, UploadHead &head);

// ---- search query texts ---------------------------------------------------------

struct SearchQuery {
    std::string pattern;    // decoded
    std::string fileTypes;  // decoded shell wildcard
    bool caseSensitive = false;
    bool subdirectories = false;
};
// "?GREP=on&Pattern=p&FileTypes=t[&CaseSensitive=on][&SearchSubDir=on]".
// False when the listing should be shown instead.
bool ParseSearchQuery(std::string_view query, SearchQuery &out);
struct TailQuery {
    std::string pattern;
    long lines = 0;  // 0: all matching lines
};
// "?TAIL=on&Pattern=p[&Lines=n]". False for an empty pattern.
bool ParseTailQuery(std::string_view query, TailQuery &out);
// "path:count" from grep -c -H. False for lines to skip (no "/", no ":",
// count 0 or not a number).
bool ParseCountLine(std::string_view line, std::string &path, long &count);

// ---- activity and mounts ----------------------------------------------------------

struct ActivityRow {
    std::string command, pid, user, descriptor, name;
};
// One line of lsof output (the header line and short lines give false).
bool ParseActivityLine(std::string_view line, ActivityRow &row);
// "open for read & write fd(3)", "current working directory", ...
std::string DescribeDescriptor(std::string_view descriptor);

struct MountUsage {
    std::string device, type, size, used, available, usePercent, mountPoint;
};
// The line of "df -hPT" output for mountPoint.
bool FindMountUsage(std::string_view dfOutput, std::string_view mountPoint, MountUsage &out);

}  // namespace zlk::fs
