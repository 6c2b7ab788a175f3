// The policy engine: the manager thread that checks the schedules, one worker
// thread per running policy, the walk that selects files and the shift of a
// file between a volume's primary and shadow areas.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "shadow_policy.h"

extern "C" {

/* Shifts path (below sourceRoot) to the same place below mirrorRoot through
 * the file-sharing module. direction 1: primary to shadow, else back. 0;
 * -101/-102 the path is not below the root; -103 too long; -104 the module
 * offers no shift; -105 no listed volume has that root; -106 a file of the
 * system's own that is never moved; else the module's negative code. */
int ZLKShiftFile(int direction, const char *path, const char *sourceRoot, const char *mirrorRoot);

}  // extern "C"

namespace zlk::shadow {

// ---- clock -------------------------------------------------------------------

// Where a sandbox keeps seconds to add to the clock (a signed decimal), so that
// tests can make a policy due without waiting. Read only below a sandbox
// prefix: on a real system the clock is the system's.
inline constexpr char kTestClockFile[] = "/var/opt/tarvek/zlk/shadow-clock";
time_t PolicyClockNow();
// Seconds between the manager's schedule checks: the daemon's
// "ShadowPolicyInterval" setting (1 to 60), else 60.
int ConfiguredPolicyInterval();

// ---- volumes -------------------------------------------------------------------

struct ShadowArea {
    std::string name;
    std::string mountPath;
    std::string shadowPath;  // empty: not shadowed
    uint32_t status = 0;
    bool present = false;
    bool cloud = false;
};
// The volumes as the file-sharing module reports them (refreshed).
std::vector<ShadowArea> CurrentShadowAreas();

// The shift of one file of a volume: relative is "/dir/name" below the source
// area. Same codes as ZLKShiftFile.
int ShiftVolumeFile(const std::string &volume, int direction, const std::string &relative);

// ---- the walk ------------------------------------------------------------------

// What one run of a policy on one volume walks and selects.
struct PolicyRun {
    std::string volume;
    std::string sourceRoot;
    int direction = 1;
    std::vector<std::string> patterns;  // empty patterns dropped
    PolicyCriteria criteria;
    int64_t subdirMode = 0;              // 0 none, 1 only in, 2 all but
    std::vector<std::string> subdirs;    // whole paths below sourceRoot
    std::vector<std::string> wildNames;  // mode 2: excluded directory names with wildcards
};
struct RunTally {
    uint64_t files = 0;
    uint64_t bytes = 0;
    uint64_t failures = 0;
};
// Splits "a,b , c" into its patterns (leading spaces skipped, empty ones dropped).
std::vector<std::string> SplitPatterns(const std::string &list);
// The scope lists of a policy below root: whole paths of the lines of
// subdir_path that stay below root (by whole components, after resolving),
// and in mode 2 the wildcard names. Lines that leave root are dropped.
void ResolveScope(const ShadowPolicy &policy, const std::string &root, PolicyRun &run);
// True when path is root or below it, by whole components.
bool PathWithin(const std::string &root, const std::string &path);
// Walks the source area once, testing every pattern, and shifts each selected
// file. stop() is asked after each entry; a true answer ends the walk. Returns
// false when the walk's root cannot be opened.
using StopQuery = bool (*)(void *context);
bool EnforceShadowPolicy(const PolicyRun &run, RunTally &tally, StopQuery stop, void *context,
                         int (*shift)(const std::string &volume, int direction,
                                      const std::string &relative) = ShiftVolumeFile);

// ---- threads -------------------------------------------------------------------

// Starts the manager (once). interval: seconds between schedule checks (1 to
// 60; the daemon's "ShadowPolicyInterval" setting, 60 when unset).
void StartPolicyManager(int intervalSeconds);
// Ends the manager, asks every worker to stop and waits for them (bounded).
// Later calls do nothing.
void StopPolicyManager();
bool PolicyManagerRunning();
// Wakes the manager early (after a change from the pages).
void WakePolicyManager();
// Asks the worker of that policy (or every worker, id 0 and all true) to stop.
// The number of workers asked.
int RequestPolicyStop(uint32_t uniqueID, bool all);
// Workers alive (started and not yet ended).
int LivePolicyWorkers();

}  // namespace zlk::shadow
