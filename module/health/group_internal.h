// What the server-group pages share: the request they serve, the group being
// built (its draft), item passwords, group files, item health and mail, and
// the directory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "group_rules.h"
#include "lantern/lantern.h"
#include "pagekit/word_table.h"

namespace zlk::health {

// One request to the group pages: the call, the login's name, the posted
// form (in order) and the words of the path after the service keyword.
struct GroupRequest {
    PageCall call;
    std::string login;
    FormPairs form;
    std::vector<std::string> words;
    std::string body;  // the raw body (uploads)
    std::string Field(std::string_view name) const;
    // The query's fields: the URL text after its "?", empty without one.
    std::string_view Query() const;
    bool Has(std::string_view name) const;
};

// ---- drafts and item passwords (group_store.cpp) ----------------------------------

// The cookie value that carries a draft's form text: the text itself when it
// is small, else a reference to a copy kept for this login on the server.
std::string DraftCookieValue(const std::string &login, const std::string &formText);
// The draft a cookie value names for this login; empty when none.
std::string DraftFromCookie(const std::string &login, const std::string &cookieValue);
// The request's draft (from its cookie) as a group.
Group RequestDraft(const GroupRequest &request);

// Item passwords stay in this process's memory only (never in a cookie, a
// page, a group file or the directory), per login and item; wiped when
// replaced or dropped.
void KeepItemPassword(const std::string &login, const GroupItem &item, const std::string &password);
std::string ItemPassword(const std::string &login, const GroupItem &item);
// The password to check an item with: the login's own for single sign-on
// items (user then the login's name), else the kept one.
void ItemCredentials(HWORK work, const std::string &login, const GroupItem &item, std::string &user,
                     std::string &password);

// ---- group files (group_files.cpp) -------------------------------------------------

// "/opt/tarvek/zlk/ZLKGroups" on this machine.
std::string GroupDirectory();
// The group file's text. 0, 403 (no such file, or a name that is not one
// component), 500 (it cannot be read). Read as the login (root for
// privileged directory logins).
int ReadGroupFile(HWORK work, const std::string &name, std::string &text);
// Writes the group file (mode 0660, through a temporary file renamed over
// it) as the login (root for privileged directory logins). 0 or errno.
int WriteGroupFile(HWORK work, const std::string &name, const std::string &text);
// 0 or errno.
int DeleteGroupFile(HWORK work, const std::string &name);
// The names of the group files the login can list, sorted.
std::vector<std::string> ListGroupFiles(HWORK work, int *error);

// ---- health and mail (group_health.cpp) ----------------------------------------------

struct ItemHealth {
    int state = 4;
    std::string icon;
    long seconds = 0;
    bool credentialsValid = false;
    int64_t changedAtMs = 0;  // when the state began (the monotonic clock)
};
// The item's state from the health engine; a GROUP item's is the worst of
// its group's items (groups within groups followed a few levels deep).
ItemHealth getItemHealth(HWORK work, const std::string &login, const GroupItem &item,
                         int depth = 0);
// Mails the administrator when the group's settings ask for it and the
// item's state has lasted into a window not mailed yet.
void DoMailNotification(const GroupSettings &settings, const GroupItem &item, int state,
                        int64_t changedAtMs, int64_t nowMs);
// The page refresh of a group, in seconds on the family's time scale.
int ScaledRefreshSeconds(const GroupSettings &settings);

// ---- pages -------------------------------------------------------------------------

// The group page (drawn with the draft), with the draft's cookie set.
int SendGroupPage(const GroupRequest &request, const Group &group, bool fullScreen,
                  const std::string &notice = "");
int ItemAddAction(const GroupRequest &request, bool credentialsRefused);
int ItemEditAction(const GroupRequest &request);
int ItemNewPage(const GroupRequest &request);
int ReportsPage(const GroupRequest &request);
int SaveWindow(const GroupRequest &request);
int generateGroupFile(const GroupRequest &request);
int SelectedGroupAction(const GroupRequest &request);
int GroupClickAction(const GroupRequest &request);
int GroupFileUpload(const GroupRequest &request);
int DeleteGroupAction(const GroupRequest &request);
int SelectGroupPage(const GroupRequest &request);
int NewGroupPage(const GroupRequest &request);
int SaveDirObjectGroup(const GroupRequest &request);
int LoadDirObjectGroup(const GroupRequest &request);
int SelectObjectPage(const GroupRequest &request);
int GroupHelpPage(const GroupRequest &request);
int SelectMethodHelpPage(const GroupRequest &request);
int ServerFileHelpPage(const GroupRequest &request);

// A 403 page naming why (a fixed text of ours).
int RefuseGroupRequest(HWORK work, const char *why);
// "/GroupOperations/<word>".
std::string GroupURL(const char *word);

}  // namespace zlk::health
