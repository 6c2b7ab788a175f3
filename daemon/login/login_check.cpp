// The credential check every authenticated request goes through: a token seen
// within the reuse window finds its login record; any other token is decoded
// and checked by the helper, and a new record is made.
#include <grp.h>
#include <pwd.h>
#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "config_file.h"
#include "core/watchdog.h"
#include "credential_token.h"
#include "http/request_log.h"
#include "http/request_parser.h"
#include "lang/language.h"
#include "lantern/lantern.h"
#include "login/login.h"

namespace lantern {

int LoginReuseTime = 3600;
int UseHostIDs = 1;

namespace {

constexpr int kLogFieldSrcUsr = 8;
constexpr int kAcceptLanguageMax = 32;
// One text for every token that cannot stand for credentials, so that
// neither the answer nor the log tells a forger which check failed.
constexpr char kTokenRejected[] = "Name/Password token rejected";

// The request-log entry of one login attempt.
void LogLoginAttempt(WorkObject *work, const char *userName, int status) {
    if (!HttpLoggerActiveFlag) return;
    char address[16] = "";
    uint32_t port = 0;
    HttpExtractSrcAddress(work, nullptr, &port, address, nullptr);
    const std::string message = ResultText(status);
    static const int kFields[] = {kLogFieldSrcIp, kLogFieldSrcPort, kLogFieldSrcUsr, kLogFieldProt,
                                  kLogFieldMsg};
    HttpLogEntry(nullptr, LANTERN_LOG_USAGE, 0, "LANTERN", 5, kFields, address,
                 static_cast<int>(port), userName, "HTTP", message.c_str());
    if (PAMFlag) {
        if (status == 200 || status == kLoginPasswordHasExpired)
            Dprintf("User %s logged in. %s\n", userName, message.c_str());
        else
            Dprintf("User %s FAILED to logged in. %s", userName, message.c_str());
    }
}

int RefuseToken(WorkObject *work) {
    if (PAMFlag) Dprintf("%s", kTokenRejected);
    LogLoginAttempt(work, "", 401);
    return 401;
}

// Length of the UTF-8 sequence at text[i] (1..4), or 0 when it is not one.
int Utf8Sequence(const unsigned char *text, int i, int length) {
    const unsigned char c = text[i];
    int n = c < 0x80             ? 1
            : (c & 0xE0) == 0xC0 ? 2
            : (c & 0xF0) == 0xE0 ? 3
            : (c & 0xF8) == 0xF0 ? 4
                                 : 0;
    if (n == 0 || i + n > length) return 0;
    for (int k = 1; k < n; ++k)
        if ((text[i + k] & 0xC0) != 0x80) return 0;
    return n;
}

// Decoded text that cannot be "name:password" as the login page (UTF-8,
// no control characters) makes it: garbage from a damaged token is refused
// like a token that does not decode.
bool PlausibleCredentials(const char *text, int length, int &nameLength) {
    const char *colon =
        static_cast<const char *>(std::memchr(text, ':', static_cast<size_t>(length)));
    nameLength = colon ? static_cast<int>(colon - text) : length;
    if (nameLength == 0 || nameLength > kMaxUserNameLength) return false;
    const auto *bytes = reinterpret_cast<const unsigned char *>(text);
    for (int i = 0; i < length;) {
        if (bytes[i] < 0x20 || bytes[i] == 0x7f) return false;
        const int n = Utf8Sequence(bytes, i, length);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

uint32_t RequestCodePage(const WorkObject *work) {
    const char *value = nullptr;
    int length = 0;
    if (!HeaderValue(work, HTTP_QUERY_ACCEPT_LANGUAGE, &value, &length)) return 0;
    char tag[kAcceptLanguageMax + 1];
    const int n = length < kAcceptLanguageMax ? length : kAcceptLanguageMax;
    std::memcpy(tag, value, static_cast<size_t>(n));
    tag[n] = '\0';
    const CodePage *row = FindTheCodePage(tag);
    return row ? static_cast<uint32_t>(row->number) : 0;
}

// The user's supplementary groups, so that a handler acting for the user
// opens exactly what the user may open.
void FillGroups(LoginRecord *record) {
    record->groups[0] = record->gid;
    record->groupCount = 1;
    std::vector<char> buffer(16384);
    passwd pw{};
    passwd *found = nullptr;
    if (getpwuid_r(record->uid, &pw, buffer.data(), buffer.size(), &found) != 0 || !found) return;
    int count = kMaxSupplementaryGroups;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    if (getgrouplist(found->pw_name, record->gid, groups.data(), &count) < 0) {
        groups.resize(static_cast<size_t>(count));
        if (getgrouplist(found->pw_name, record->gid, groups.data(), &count) < 0) return;
        if (count > kMaxSupplementaryGroups) {
            Eprintf("User %s is in %d groups; only the first %d are used", found->pw_name, count,
                    kMaxSupplementaryGroups);
            count = kMaxSupplementaryGroups;
        }
    }
    std::memcpy(record->groups, groups.data(), static_cast<size_t>(count) * sizeof(gid_t));
    record->groupCount = count;
}

// Both attempts of the helper; 0 with the report filled, else its error.
int CheckWithHelper(const std::string &name, const char *password, int &uid, int &gid, int &expired,
                    int &privileges) {
    int rc = GetInfoFromPAM(name.c_str(), password, &uid, &gid, &expired, &privileges);
    if (rc == 0) return 0;
    if (PAMFlag) Dprintf("FAILED (%d) 1st attempt for user for %s\n", rc, name.c_str());
    const std::string shorter = ShortenedLoginName(name);
    if (shorter.empty()) return rc;
    if (PAMFlag) Dprintf("Begin 2nd attempt to Login user %s\n", shorter.c_str());
    return GetInfoFromPAM(shorter.c_str(), password, &uid, &gid, &expired, &privileges);
}

int ReadSeconds(const char *key, int fallback, long least = 1) {
    auto v = ConfigValue(key);
    if (!v) return fallback;
    char *end = nullptr;
    long seconds = std::strtol(v->c_str(), &end, 10);
    if (end != v->c_str() && *end == '\0' && seconds >= least && seconds <= 86400 * 7)
        return static_cast<int>(seconds);
    Eprintf("Ignoring %s %s: not a number of seconds", key, v->c_str());
    return fallback;
}

}  // namespace

void ReadLoginSettings() {
    // 0: every request checks the password afresh.
    LoginReuseTime = ReadSeconds("LoginReuseTime", 3600, 0);
    LoggedInUsersWatchdogTime = ReadSeconds("LoggedInUsersWatchdogTime", 300);
    LoggedInUsersInactivityTime = ReadSeconds("LoggedInUsersInactivityTime", 900);
    UseHostIDs = 1;
    if (auto v = ConfigValue("UseHostIDs"))
        for (const char *off : {"false", "off", "disable", "0"})
            if (strcasecmp(v->c_str(), off) == 0) UseHostIDs = 0;
}

std::string ShortenedLoginName(std::string_view name) {
    if (name.find('.') == std::string_view::npos) return {};
    if (name.front() == '.') name.remove_prefix(1);
    return std::string(name.substr(0, name.find('.')));
}

int DoKVSLocalLogin(WorkObject *work, const char *token, int length) {
    if (!IsValidWork(work)) return 401;
    DropUserReference(work);
    if (!token || length <= 0) return RefuseToken(work);

    const uint32_t now = LoginClockSeconds();
    if (LoginRecord *record = AcquireLoggedInUser(token, length, now)) {
        work->user = record;
        if (PAMFlag)
            Dprintf("Reused user credentials for %.*s\n",
                    static_cast<int>(strnlen(record->userName, kUserNameSize)), record->userName);
        return 200;
    }

    if (length >= kTokenSize) return RefuseToken(work);
    char decoded[kTokenSize + 1];
    const int textLength = uudecode(token, length, decoded);
    int nameLength = 0;
    if (textLength <= 0 || !PlausibleCredentials(decoded, textLength, nameLength)) {
        WipeCredentials(decoded, sizeof decoded);
        return RefuseToken(work);
    }
    const std::string name(decoded, static_cast<size_t>(nameLength));
    const char *password = nameLength < textLength ? decoded + nameLength + 1 : "";

    const uint32_t codePage = RequestCodePage(work);
    if (PAMFlag) Dprintf("user code page is %d\n", static_cast<int>(codePage));

    auto *record = new (std::nothrow) LoginRecord{};
    if (!record) {
        WipeCredentials(decoded, sizeof decoded);
        std::fputs("FAILED getting memory for login.\r\n", stdout);
        LogLoginAttempt(work, name.c_str(), 500);
        return 500;
    }

    int uid = -1, gid = -1, expired = 0, privileges = 0;
    int rc = CheckWithHelper(name, password, uid, gid, expired, privileges);
    WipeCredentials(decoded, sizeof decoded);
    if (rc != 0) {
        if (PAMFlag) Dprintf("ERROR during PAM login. ccode=%d\n", rc);
        LogLoginAttempt(work, name.c_str(), 401);
        delete record;
        return 401;
    }
    if (privileges == 1) record->flags.fetch_or(kLoginPrivileged | kLoginPrivilegedToo);
    if (uid == -1 || gid == -1 ||
        (SupervisorOnlyFlag && !(record->flags.load() & kLoginPrivileged))) {
        if (PAMFlag) Dprintf("ERROR during PAM login. ccode=%d\n", 401);
        LogLoginAttempt(work, name.c_str(), 401);
        delete record;
        return 401;
    }

    const int status = expired ? kLoginPasswordHasExpired : 200;
    LogLoginAttempt(work, name.c_str(), status);

    record->uid = static_cast<uid_t>(uid);
    record->gid = static_cast<gid_t>(gid);
    FillGroups(record);
    record->codePage = codePage;
    std::memcpy(record->token, token, static_cast<size_t>(length));
    record->token[length] = '\0';
    record->tokenLength = static_cast<uint32_t>(length);
    std::memcpy(record->userName, name.data(), name.size());
    record->userName[name.size()] = '\0';
    record->userNameLength = static_cast<uint32_t>(name.size());
    record->useCount.store(1);
    record->loginTime = now;
    record->lastUse.store(now);
    work->user = record;
    InsertLoggedInUser(record);
    return status;
}

}  // namespace lantern
