// What the file browser's pages share beyond the page library: the handlers
// one page calls in another, listing rows, and the identity rule per entry.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "fs_rules.h"
#include "lantern/lantern.h"
#include "pagekit/command_runner.h"
#include "pagekit/escaping.h"
#include "pagekit/page_pieces.h"
#include "pagekit/rights.h"
#include "pagekit/word_table.h"

namespace zlk::fs {

// ---- the remote file protocol -------------------------------------------------------

// Handles "<ZLKRemote Request>" sequences against the process-wide handle table.
std::string ProcessRemoteRequests(std::string_view body);
// Closes every open handle and frees the slots.
void ResetRemoteTable();
inline constexpr int kRemoteHandleBase = 1000;
inline constexpr int kRemoteSlots = 100;
inline constexpr int kRemoteMaxRead = 8191;

// ---- page pieces ---------------------------------------------------------------

// The red block of a path that could not be opened, into a started page.
void SendUnreadablePath(HWORK work, int error);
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
// The login's identity (the daemon's own without a login).
void LoginIdentity(HWORK work, uid_t &uid, gid_t &gid);

// Handlers shared across files.
// The listing of directory (query: "?NAME", "?SIZE", "?DATE", "?FSBROWSE").
int ListDirectory(HWORK work, const std::string &directory, const char *query, int queryLength);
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

}  // namespace zlk::fs
