// Pure rules of the server-group pages: group names, the group file's text
// and its form, the group's settings and items, the group data cookie, the
// state a group item shows and when an item's state is mailed.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zlk::health {

using FormPairs = std::vector<std::pair<std::string, std::string>>;

// ---- names -----------------------------------------------------------------------

// A group name is one file-name component: 1 to 255 bytes, no "/", no "..",
// no control character, not beginning with "." or "-".
bool ValidGroupName(std::string_view name);
// A background map: a group name made of letters, digits, ".", "_" and "-".
bool ValidMapName(std::string_view name);
// A colour for an item's text: "#" and 3 or 6 hex digits, or 1 to 20 letters.
bool ValidColor(std::string_view color);

// ---- group files -----------------------------------------------------------------

// "name=value&..." with names and values percent-encoded (only unreserved
// characters, "%", "=" and "&" remain: the text is also a valid cookie value).
std::string EncodeFormPairs(const FormPairs &pairs);
// Parses a form body in order; false when a value would hold a NUL byte.
bool ParseFormPairs(std::string_view body, FormPairs &out);

// The text of a group file: one "name=value" line (encoded as above) ending
// in CR LF per field, in order. Fields whose names begin with
// "HEALTH_MONITOR_SAVE_OPTIONS", "GROUP_NAME" or "PASSWORD" are left out.
std::string GroupFileText(const FormPairs &pairs);
// A group file's text read back as a form body: each CR LF becomes "&", up to
// the first empty line or the end.
std::string GroupFileToForm(std::string_view fileText);
// The file of a multipart/form-data body (the first part that names a file
// name), given the request's Content-Type. False for a body that is not such
// a form, has no file part or does not close it.
bool UploadedFileText(std::string_view contentType, std::string_view body, std::string &out);
// The largest group file (or directory value, or upload) read.
inline constexpr size_t kGroupFileMost = 1u << 20;

// ---- the group -------------------------------------------------------------------

struct GroupItem {
    std::string name, type, address, port, user;
    bool singleSignOn = false;
    int x = -1, y = -1;  // -1: laid out in the next free place
    bool hideNormal = false;
    std::string textColor, textBackground;
};

struct GroupSettings {
    std::string monitorOption;
    std::string title;
    int refreshSeconds = 60;
    bool fullScreen = false;
    bool suspectNotify = false, criticalNotify = false;
    int firstSuspect = 0, otherSuspect = 0, firstCritical = 0, otherCritical = 0;  // minutes
    std::string background;                                                        // a map name
};

struct Group {
    GroupSettings settings;
    std::vector<GroupItem> items;
};

inline constexpr size_t kGroupItemsMost = 1000;
inline constexpr int kRefreshLeast = 5, kRefreshMost = 3600;
inline constexpr int kNotifyMinutesMost = 10080;  // a week

// The group a form (a posted one or a group file's) describes. Every
// "MONITOR_NAME" starts an item; the item fields after it belong to it.
// Settings out of range are brought into range, colours and map names that
// are not valid are dropped; items past kGroupItemsMost are ignored.
Group GroupFromPairs(const FormPairs &pairs);
// The form fields of a group, settings first, then each item's fields.
FormPairs PairsFromGroup(const Group &group);
// The item fields of a form (MONITOR_NAME, MONITOR_TYPE, ...) as one item.
GroupItem ItemFromPairs(const FormPairs &pairs);

// ---- the group data cookie ---------------------------------------------------------

inline constexpr char kGroupCookie[] = "ZLKGroupDataCookie";
// Drafts up to this size travel in the cookie (the daemon sets cookies of up
// to 512 bytes); larger ones stay on the server and the cookie names them, so
// that no request head grows past what browsers and servers take, whatever
// the group holds.
inline constexpr size_t kCookieDraftMost = 400;
// The value of kGroupCookie in a Cookie header: up to ";", CR or LF; empty
// when there is none.
std::string GroupCookieValue(std::string_view cookieHeader);
// A reference to a draft kept on the server: "@" and 32 hex digits.
bool IsDraftReference(std::string_view value);

// ---- states and mail ---------------------------------------------------------------

// The state a GROUP item shows: the worst of its items' states (critical
// over lost connection over warning over unknown over normal); UNKNOWN (4)
// for a group without items.
int WorstState(const std::vector<int> &states);

enum class MailKind { None, Suspect, Critical, Down, NoContact };
// WARNING and YELLOW are suspect, RED critical, DOWN down, CANT_CONNECT no
// contact; other states are not mailed.
MailKind MailKindOf(int state);

// The mail window an item's state falls in, or -1 when no mail is due: none
// before the first time F; from F until F + R, the first window, when the
// state is at most refresh + 2 seconds past F; later, with R not 0, window n
// when the state is at most refresh + 2 seconds past F + n x R. With R = 0
// the first window is the only one. Times in seconds, F and R in minutes.
long MailWindow(long elapsedSeconds, long firstMinutes, long repeatMinutes, long refreshSeconds);

struct MailText {
    std::string subject, text;
};
// The text never begins with "@" (which the mail service reads as a file to
// attach).
MailText GroupMailText(MailKind kind, const std::string &name, const std::string &address,
                       const std::string &port);

// Which windows have been mailed, per item and state episode (the time the
// item entered its state), so that two refreshes within a window, or two
// browsers showing the same group, mail once. Not locked: its owner locks.
class MailLedger {
  public:
    // True (and remembered) when window is due and not mailed yet for this
    // item in this episode.
    bool Claim(const std::string &itemKey, int64_t episode, long window);
    size_t size() const { return entries_.size(); }

    static constexpr size_t kMost = 4096;

  private:
    struct Entry {
        int64_t episode = 0;
        long window = -1;
        uint64_t used = 0;
    };
    std::map<std::string, Entry> entries_;
    uint64_t tick_ = 0;
};

}  // namespace zlk::health
