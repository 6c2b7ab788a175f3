// Logins: the records of logged-in users, the credential check behind the
// login cookie and Basic credentials, the helper that checks passwords, the
// login and logout pages and the answers to requests that fail authorization.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/work_object.h"

namespace lantern {

inline constexpr uint32_t kLoginInvalidated = 0x1;
inline constexpr uint32_t kLoginPrivileged = 0x20;
inline constexpr uint32_t kLoginPrivilegedToo = 0x40;
inline constexpr uint32_t kLoginPasswordExpired = 0x10;
inline constexpr int kMaxSupplementaryGroups = 64;
inline constexpr int kTokenSize = 680;
inline constexpr int kUserNameSize = 512;
inline constexpr int kMaxUserNameLength = 509;

// Results of the credential check besides the HTTP statuses.
inline constexpr int kLoginPasswordHasExpired = 12;

struct LoginRecord {
    LoginRecord *next;
    LoginRecord *previous;
    std::atomic<int> useCount;
    std::atomic<uint32_t> lastUse;
    uint32_t loginTime;
    std::atomic<uint32_t> flags;
    uint32_t reserved;
    uid_t uid;
    gid_t gid;
    int groupCount;  // supplementary groups, so handlers open files with the user's whole identity
    gid_t groups[kMaxSupplementaryGroups];
    uint32_t codePage;
    uint32_t tokenLength;
    uint32_t userNameLength;
    char token[kTokenSize];
    char userName[kUserNameSize];
};

// ---- Settings (lanternd.conf) ------------------------------------------------

extern int LoginReuseTime;  // "LoginReuseTime": seconds a password check is trusted (3600)
extern int UseHostIDs;      // "UseHostIDs": build redirect addresses from the Host header (1)

// Reads LoginReuseTime, UseHostIDs and the session scan's two intervals
// ("LoggedInUsersWatchdogTime", "LoggedInUsersInactivityTime").
void ReadLoginSettings();

// ---- Login records (login_records.cpp) -----------------------------------------

// Seconds on a clock that never jumps; the records' times are on it.
uint32_t LoginClockSeconds();

// The valid record whose token equals token, with its use count raised and its
// last use set to now, or null. A record whose password check is older than
// LoginReuseTime is invalidated (and removed when unused) instead of returned.
LoginRecord *AcquireLoggedInUser(const char *token, int length, uint32_t now);
// Puts a new record (use count already set by the caller) at the head of the list.
void InsertLoggedInUser(LoginRecord *record);
// 0 when the record was unlinked and freed; -1 when it is not in the list or
// still in use (it is then only marked invalidated). lock: 1 takes the write
// lock, 0 when the caller holds it.
int DeleteLoggedInUser(LoginRecord *record, int lock);
// Removes every unused record (shutdown).
void DeleteLoggedInUsersList();
// One pass of the session scan: removes unused records that are invalidated
// or idle for LoggedInUsersInactivityTime seconds. Returns how many went.
int ScanLoggedInList(uint32_t now);
// The watchdog's scan (one pass at the current time).
void LoggedInListScanProcess();
// Number of records in the list (tests and diagnostics).
int LoggedInUserCount();
// Drops a work object's reference to a record.
void ReleaseLoginRecord(LoginRecord *record);

// ---- The credential check (login_check.cpp) --------------------------------------

// Checks Basic credentials or the login cookie's token; attaches the login
// record to the work object (holding a reference) on 200 and 12. Returns 200,
// 12 (logged in, password expired), 401 or 500.
int DoKVSLocalLogin(WorkObject *work, const char *token, int length);

// The name tried on a second attempt: ".admin.org.tree" and "admin.org.tree"
// both give "admin"; "" when the name has no "." to cut at.
std::string ShortenedLoginName(std::string_view name);

// ---- The helper (login_helper.cpp) --------------------------------------------------

// What the helper's output said.
struct HelperReport {
    int result = 0;  // 19 once a failure line was seen
    int uid = -1;
    int gid = -1;
    int expired = 0;
    int privileges = 0;
    bool sawUid = false;
    bool sawGid = false;
};

// Classifies one output line (without its line end). Returns false when
// reading must stop.
bool ClassifyHelperLine(std::string_view line, HelperReport &report);
// The check's result once all lines are read: 19, 5 (no UID or GID; both are
// then -1) or 0.
int FinishHelperReport(HelperReport &report);

// Runs the helper with the two tokens on its standard input and classifies
// its output. Returns 0, 5, 19, 401 (helper could not be run) or 500.
int GetInfoFromPAM(const char *userName, const char *password, int *uid, int *gid, int *expired,
                   int *privileges);

// Seconds the helper may take before it is killed (tests shorten it).
extern int HelperTimeoutSeconds;

// ---- Pages and refusals (login_pages.cpp, authorization.cpp) -------------------------

// Registers "_LOGIN_SERVER_", "_LOGIN_SERVER2_" and "_LOGOUT_SERVER_". 0 or the
// registration error.
int InitializeLoginMethod();
int loginMethod(HWORK work, const char *query, int queryLength, uint32_t rights);
int logoutMethod(HWORK work, const char *query, int queryLength, uint32_t rights);

// The answer to a request that failed authorization: a 302 to the TLS port, a
// 302 to the login page, or a 401 with the Basic challenge. The header is left
// open for the caller to send. Returns the status prepared.
int ProcessAuthorizationFailure(WorkObject *work);
// Sets text to the WWW-Authenticate line; returns its length.
int GetAuthenticateHeader(const char **text);
// The TLS listening port to redirect a connection on *address (network order)
// to; *address may be replaced. *port is -1 when the daemon has none.
void FindSSLPort(uint32_t *address, int *port);
// As FindSSLPort; without a TLS port, the alternate port or the first
// listening port. *tls is 1 for a TLS port.
void FindAnyPort(uint32_t *address, int *port, int *tls);

// True for a redirect target that stays on this server: one leading "/", not
// "//", no scheme, no backslash, no control characters.
bool IsLocalPath(std::string_view target);
// True when a POST comes from a page of another site (Origin or
// Sec-Fetch-Site). Requests that carry an Authorization header are not judged.
bool CrossSitePost(const WorkObject *work);

// The value of a header line by name (any case) from the raw request head.
bool RawHeaderValue(const WorkObject *work, std::string_view name, std::string &value);
// The Host header's host without port and trailing "/", when it is a plain
// host name or address; "" otherwise.
std::string RequestHostName(const WorkObject *work);

// The cookies, as the login and refusal paths write them.
inline constexpr char kLoginCookie[] = "lanternWMLlogin";
inline constexpr char kUsernameCookie[] = "lanternUsername";
inline constexpr char kReferralCookie[] = "loginReferralURL";
inline constexpr char kLoginCookieCleared[] =
    "lanternWMLlogin= ; path=/; expires=Friday, 01-Jan-1999 00:00:00 GMT";
inline constexpr char kReferralCookieCleared[] =
    "loginReferralURL= ; path=/; expires=Friday, 01-Jan-1999 00:00:00 GMT";
inline constexpr char kLoginServiceTag[] = "_LOGIN_SERVER_";
inline constexpr char kLoginService2Tag[] = "_LOGIN_SERVER2_";
inline constexpr char kLogoutServiceTag[] = "_LOGOUT_SERVER_";

int AddCookie(WorkObject *work, std::string_view cookie);

}  // namespace lantern
