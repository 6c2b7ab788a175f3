// Pieces the file-browser pages share: path and form-field rules (pure, unit
// tested), page building blocks, and the command runner.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "frame/command_runner.h"
#include "lantern/lantern.h"

namespace zlk::fs {

inline constexpr char kRootAlias[] = "/fSrOoT";  // the root directory's service path
inline constexpr char kPublicPrefix[] = "/sys/login";
inline constexpr char kConsoleDirectory[] = "/opt/tarvek/zlk";
inline constexpr char kRightsSentence[] = "You may not have file system rights in this location.";

// ---- paths and query words --------------------------------------------------

// True when query ("?WORD...") starts with word.
bool QueryWordIs(const char *query, int queryLength, std::string_view word);
// "/" for any path that starts with the root alias, else the path.
std::string ApplyRootAlias(std::string_view path);
// How a path relates to the console's own files under /sys/login.
enum class PublicPath { NotPublic, Mapped, Refused };
// Maps "/sys/login/rest" to the console directory (below LANTERN_ROOT) + rest.
// Refused for a path containing "..".
PublicPath MapPublicPath(std::string_view path, std::string &out);
// The console directory on this machine.
std::string ConsoleDirectory();
// dir + "/" + name without doubling the separator.
std::string JoinPath(std::string_view directory, std::string_view name);
// The text before the last "/" ("" when that is the root).
std::string ParentDirectory(std::string_view path);
// The text after the last "/".
std::string BaseName(std::string_view path);
// "d rwx r.x r.x": the type (d, l or .) and the nine permission bits.
std::string PermissionText(mode_t mode, bool isLink);

// ---- text ---------------------------------------------------------------------

// Decodes a form value: "+" to blank when plusIsBlank, then %-escapes. A bad
// escape stays as it is. False when the result would hold a NUL byte.
bool DecodeFormValue(std::string_view in, bool plusIsBlank, std::string &out);
// Percent-encodes everything but unreserved characters and "/" for a URL path.
std::string UrlPath(std::string_view path);
// Percent-encodes a query value (everything but unreserved characters).
std::string UrlQueryValue(std::string_view value);
// HTML text / quoted attribute value.
std::string Html(std::string_view text);
// A string for '...' inside an HTML attribute's script.
std::string ScriptInAttribute(std::string_view text);
// CR LF pairs become LF (a lone CR stays).
std::string DosToUnix(std::string_view text);
// The file name a browser sent, reduced to its last component (after "/", "\"
// or ":"). Empty when nothing usable is left ("." and ".." are refused).
std::string UploadFileName(std::string_view sent);
// 1,234,567.
std::string WithCommas(uint64_t value);
// strftime "%c" in local time.
std::string LocalTimeText(time_t when);

// ---- multipart upload ---------------------------------------------------------

struct UploadHead {
    std::string boundaryLine;  // the opening boundary line without its line end
    std::string fileName;      // last component of the sent name
    size_t dataOffset = 0;     // where the file's bytes start in the first buffer
};
// Reads the part header from the first body buffer. 0, or 400 for a body
// without Content-Disposition, file name or the blank line after the header,
// or with a name that reduces to nothing or is longer than 256 bytes.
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

// ---- the remote file protocol -------------------------------------------------------

// Handles "<ZLKRemote Request>" sequences against the process-wide handle table.
std::string ProcessRemoteRequests(std::string_view body);
// Closes every open handle and frees the slots.
void ResetRemoteTable();
inline constexpr int kRemoteHandleBase = 1000;
inline constexpr int kRemoteSlots = 100;
inline constexpr int kRemoteMaxRead = 8191;

// ---- commands ---------------------------------------------------------------------

// RunCommand and RunAs: command_runner.h.

// ---- page pieces --------------------------------------------------------------------

// 200 (optionally no-cache) and the common header. 0 or the send error.
int StartPage(HWORK work, const std::string &title, const char *helpURL = nullptr,
              void (*extraHead)(HWORK) = nullptr, bool noCache = false);
// "</DIV></BODY></HTML>".
void EndPage(HWORK work);
void SendRaw(HWORK work, std::string_view text);
// A red failure block: sentence, the path (and " => target"), the rights sentence.
int SendOperationFailure(HWORK work, const std::string &path, const char *sentence,
                         const std::string &target = "", const char *rightsSentence = nullptr,
                         int error = 0);
// After an operation on path: the listing of its directory, or the root redirect.
int ShowContainingDirectory(HWORK work, const std::string &path);
// The opening of a table of listing-style rows; fixed columns keep the
// directory and file tables of one page aligned.
inline constexpr char kEntryTableOpen[] =
    "<TABLE WIDTH=\"100%\" CELLSPACING=0 CELLPADDING=3 BORDER=0 "
    "STYLE=\"table-layout:fixed;overflow-wrap:anywhere\">"
    "<COL STYLE=\"width:9em\"><COL><COL STYLE=\"width:9em\"><COL STYLE=\"width:15em\">"
    "<COL STYLE=\"width:9em\">\n";
// A listing-style row of one entry.
struct EntryRowOptions {
    bool browse = false;
    bool dark = false;
};
void SendEntryRow(HWORK work, const std::string &path, const std::string &label,
                  const struct stat &st, bool isLink, const EntryRowOptions &options);
// The table head of listing-style rows.
void SendEntryTableHead(HWORK work, const std::string &linkBase, int sortColumn);
// Sends an open file: content type by extension, length, the bytes through the
// transmit area. 200, or the status sent.
int SendOpenFile(HWORK work, const std::string &path, int fd, const struct stat &st);
// Opens path (non-blocking, so that a FIFO cannot hold the worker) and sends it
// when it is a regular file. 403 when it cannot be opened or is not a file.
int SendRegularFile(HWORK work, const std::string &path);
// The decoded request path; false when it cannot be had.
bool RequestPath(HWORK work, std::string &path);
// The first body buffer as text; false (the caller answers 400) when there is none.
bool FirstBodyBuffer(HWORK work, std::string_view &body);
// The login's identity (the daemon's own without a login).
void LoginIdentity(HWORK work, uid_t &uid, gid_t &gid);
// Translated text.
const char *T(const char *msgid);

// Handlers shared across files.
// The listing of directory (query: "?NAME", "?SIZE", "?DATE", "?FSBROWSE").
int ListDirectory(HWORK work, const std::string &directory, const char *query, int queryLength);
// The URL path of an entry ("/" is served under the root alias).
std::string EntryUrl(const std::string &path);
int fsDirectoryMethod(HWORK work, const char *query, int queryLength);
int fsDownloadFileMethod(HWORK work);
int fsDisplayInfo(HWORK work, uint32_t rights);
int fsDisplayAttributes(HWORK work);
int fsGenerateAttributeInfo(HWORK work, const std::string &path, int flags);
void generateFSActivityTable(HWORK work, const std::string &path, bool isFile);
int fsHelpMethod(HWORK work);
int fsFileAndDirHelpMethod(HWORK work);
int fsUploadHelpMethod(HWORK work);
int fsUpLoadMethod(HWORK work);
int fsUpLoadFile(HWORK work);
int fsEditFile(HWORK work);
int fsSaveFile(HWORK work, uint32_t rights, bool systemFile);
int fsSaveWithConfigurationWrap(HWORK work, uint32_t rights);
int fsViewFile(HWORK work);
int fsSetFileAttributes(HWORK work);
int fsDeleteFile(HWORK work);
int fsRenameFile(HWORK work);
int fsCreateFolder(HWORK work);
int fsDeleteFolder(HWORK work);
int fsRenameFolder(HWORK work);
int fsCreateHardLink(HWORK work);
int fsCreateSymLink(HWORK work);
int fsTextSearchSetupMethod(HWORK work);
int fsTextSearchMethod(HWORK work, const char *query, int queryLength, uint32_t rights);
int fsGrepFileMethod(HWORK work, const char *query, int queryLength, uint32_t rights);
int fsInfoMethod(HWORK work, const std::string &mountPoint);

// The identity rule per entry, with an optional cache of group memberships
// for pages that look at many entries.
struct GroupMembershipCache;
void AssumeEntryGroup(HWORK work, const char *path, GroupMembershipCache *cache);
GroupMembershipCache *NewGroupMembershipCache();
void FreeGroupMembershipCache(GroupMembershipCache *cache);

inline constexpr uint32_t kLoggedInRights = 0x10000004u;

}  // namespace zlk::fs
