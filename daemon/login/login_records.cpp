// The list of logged-in users. Workers look records up under the read lock
// and raise use counts; a record is freed only under the write lock with its
// count at 0, so a request never loses the record it authenticated with.
#include <pthread.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

#include "core/watchdog.h"
#include "credential_token.h"
#include "lantern/lantern.h"
#include "login/login.h"

namespace lantern {
namespace {

pthread_rwlock_t userListLock = PTHREAD_RWLOCK_INITIALIZER;
LoginRecord *LoggedInList = nullptr;

class ReadLock {
  public:
    ReadLock() { pthread_rwlock_rdlock(&userListLock); }
    ~ReadLock() { pthread_rwlock_unlock(&userListLock); }
    ReadLock(const ReadLock &) = delete;
    ReadLock &operator=(const ReadLock &) = delete;
};

class WriteLock {
  public:
    WriteLock() { pthread_rwlock_wrlock(&userListLock); }
    ~WriteLock() { pthread_rwlock_unlock(&userListLock); }
    WriteLock(const WriteLock &) = delete;
    WriteLock &operator=(const WriteLock &) = delete;
};

bool InList(const LoginRecord *record) {
    for (LoginRecord *r = LoggedInList; r; r = r->next)
        if (r == record) return true;
    return false;
}

void Unlink(LoginRecord *record) {
    if (record->previous)
        record->previous->next = record->next;
    else
        LoggedInList = record->next;
    if (record->next) record->next->previous = record->previous;
    record->next = record->previous = nullptr;
}

// The name part of the record's user name, for log lines.
int LoggedNameLength(const LoginRecord *record) {
    const char *colon =
        static_cast<const char *>(std::memchr(record->userName, ':', record->userNameLength));
    return colon ? static_cast<int>(colon - record->userName)
                 : static_cast<int>(record->userNameLength);
}

void FreeRecord(LoginRecord *record) {
    WipeCredentials(record->token, sizeof record->token);
    delete record;
}

// Unlinks and frees an unused record; the caller holds the write lock.
// Marks a record in use invalidated instead.
int RemoveLocked(LoginRecord *record, bool checkMembership) {
    if (checkMembership && !InList(record)) return -1;
    record->flags.fetch_or(kLoginInvalidated);
    if (record->useCount.load() != 0) return -1;
    Unlink(record);
    return 0;
}

void LogDeleted(const LoginRecord *record) {
    if (PAMFlag)
        Dprintf("User %.*s [uid=%d gid=%d] logged out and deleted from list.\n",
                LoggedNameLength(record), record->userName, static_cast<int>(record->uid),
                static_cast<int>(record->gid));
}

bool Removable(const LoginRecord *record, uint32_t now) {
    if (record->useCount.load() != 0) return false;
    if (record->flags.load() & kLoginInvalidated) return true;
    return now - record->lastUse.load() >= static_cast<uint32_t>(LoggedInUsersInactivityTime);
}

}  // namespace

uint32_t LoginClockSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint32_t>(ts.tv_sec);
}

LoginRecord *AcquireLoggedInUser(const char *token, int length, uint32_t now) {
    if (!token || length <= 0) return nullptr;
    LoginRecord *stale = nullptr;
    {
        ReadLock lock;
        for (LoginRecord *r = LoggedInList; r; r = r->next) {
            if (r->tokenLength != static_cast<uint32_t>(length) ||
                (r->flags.load() & kLoginInvalidated) ||
                std::memcmp(r->token, token, static_cast<size_t>(length)) != 0)
                continue;
            r->useCount.fetch_add(1);
            if (LoginReuseTime > 0 && now - r->loginTime <= static_cast<uint32_t>(LoginReuseTime)) {
                r->lastUse.store(now);
                return r;
            }
            // Held while the lock changes hands, so it cannot be freed under us.
            stale = r;
            break;
        }
    }
    if (!stale) return nullptr;
    WriteLock lock;
    stale->useCount.fetch_sub(1);
    if (RemoveLocked(stale, false) == 0) {
        LogDeleted(stale);
        FreeRecord(stale);
    }
    return nullptr;
}

void InsertLoggedInUser(LoginRecord *record) {
    WriteLock lock;
    record->previous = nullptr;
    record->next = LoggedInList;
    if (LoggedInList) LoggedInList->previous = record;
    LoggedInList = record;
}

int DeleteLoggedInUser(LoginRecord *record, int lock) {
    if (!record) return -1;
    int rc;
    if (lock) {
        WriteLock held;
        rc = RemoveLocked(record, true);
    } else {
        rc = RemoveLocked(record, true);
    }
    if (rc != 0) return rc;
    LogDeleted(record);
    FreeRecord(record);
    return 0;
}

void DeleteLoggedInUsersList() {
    WriteLock lock;
    LoginRecord *r = LoggedInList;
    while (r) {
        LoginRecord *next = r->next;
        if (RemoveLocked(r, false) == 0) {
            LogDeleted(r);
            FreeRecord(r);
        }
        r = next;
    }
}

int ScanLoggedInList(uint32_t now) {
    int removed = 0;
    for (;;) {
        LoginRecord *found = nullptr;
        {
            ReadLock lock;
            for (LoginRecord *r = LoggedInList; r && !found; r = r->next)
                if (Removable(r, now)) found = r;
        }
        if (!found) return removed;
        // The record may have been taken or removed meanwhile: the write lock
        // re-checks both before anything is freed.
        WriteLock lock;
        if (!InList(found) || !Removable(found, now)) continue;
        if (RemoveLocked(found, false) == 0) {
            LogDeleted(found);
            FreeRecord(found);
            ++removed;
        }
    }
}

void LoggedInListScanProcess() {
    if (LanternGoingDown()) return;
    ScanLoggedInList(LoginClockSeconds());
}

int LoggedInUserCount() {
    ReadLock lock;
    int n = 0;
    for (LoginRecord *r = LoggedInList; r; r = r->next) ++n;
    return n;
}

void ReleaseLoginRecord(LoginRecord *record) {
    if (record) record->useCount.fetch_sub(1);
}

}  // namespace lantern
