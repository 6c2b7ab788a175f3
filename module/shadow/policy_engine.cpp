// The policy manager thread and the worker thread of each running policy.
#include <pthread.h>
#include <strings.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>

#include "lantern/lantern.h"
#include "shadow_engine.h"

namespace zlk::shadow {

namespace {

constexpr size_t kThreadStack = 0x80000;
constexpr auto kFirstWait = std::chrono::seconds(7);
constexpr auto kRereadAfter = std::chrono::seconds(120);
constexpr auto kWorkerGrace = std::chrono::seconds(30);

// Threads may still wait on these when the process exits: never destroyed.
std::mutex &wakeMutex = *new std::mutex;
std::condition_variable &wakeSignal = *new std::condition_variable;
int SVTSemaphore = 0;  // posts not yet taken, guarded by wakeMutex
std::mutex &liveMutex = *new std::mutex;
std::condition_variable &liveSignal = *new std::condition_variable;
int liveWorkers = 0;  // guarded by liveMutex

std::atomic<bool> WTDExit{false};
std::mutex managerMutex;  // start and stop
bool managerRunning = false;
pthread_t managerThread;
int managerInterval = 60;

// Waits for a post or the time-out; true when a post was taken.
bool WaitForPost(std::chrono::seconds limit) {
    std::unique_lock<std::mutex> lock(wakeMutex);
    const bool posted =
        wakeSignal.wait_for(lock, limit, [] { return SVTSemaphore > 0 || WTDExit.load(); });
    if (SVTSemaphore > 0) --SVTSemaphore;
    return posted;
}

bool StopWanted() {
    return WTDExit.load() || LanternGoingDown();
}

PolicyWorker *FindWorker(uint32_t id) {
    for (PolicyWorker &w : activeShadowVolumePolicyList)
        if (w.uniqueID == id) return &w;
    return nullptr;
}
ShadowPolicy *FindPolicy(uint32_t id) {
    for (ShadowPolicy &p : scheduledShadowVolumePolicyList)
        if (p.uniqueID == id) return &p;
    return nullptr;
}

// Called under PolicyListMutex; false when the policy had no worker record.
bool RemoveWorker(uint32_t id) {
    for (auto it = activeShadowVolumePolicyList.begin(); it != activeShadowVolumePolicyList.end();
         ++it)
        if (it->uniqueID == id) {
            std::printf("freeing worker structure for %lx\n",
                        static_cast<unsigned long>(it->thread));
            activeShadowVolumePolicyList.erase(it);
            return true;
        }
    return false;
}

void SetLastRun(ShadowPolicy &p, time_t now) {
    std::tm local{};
    localtime_r(&now, &local);
    p.lastYear = local.tm_year + 1900;
    p.lastMonth = local.tm_mon + 1;
    p.lastDay = local.tm_mday;
    p.lastHour = local.tm_hour;
    p.lastMinutes = local.tm_min;
    p.lastWeekday = local.tm_wday;
}

struct StopState {
    uint32_t id;
    bool executeNow;
    time_t lastMinute;
    bool expired;
};

// Asked after every entry of the walk.
bool ShouldStop(void *context) {
    auto *state = static_cast<StopState *>(context);
    if (StopWanted()) return true;
    {
        std::lock_guard<std::mutex> guard(PolicyListMutex);
        const PolicyWorker *w = FindWorker(state->id);
        if (!w || (w->flags & kStopRequested)) return true;
    }
    if (state->executeNow) return false;
    const time_t now = PolicyClockNow();
    if (now / 64 == state->lastMinute) return false;
    state->lastMinute = now / 64;
    if (ShadowVolumePolicyTimeCheck(state->id, true, true, now) == 0) {
        std::printf("Policy time expired; exiting.\n");
        state->expired = true;
        return true;
    }
    return false;
}

void RunPolicy(uint32_t id, uint32_t executeNow) {
    ShadowPolicy policy;
    {
        std::lock_guard<std::mutex> guard(PolicyListMutex);
        if (!FindWorker(id)) {
            std::printf("Unable to find policy worker for %08lX\n", static_cast<unsigned long>(id));
            return;
        }
        ShadowPolicy *p = FindPolicy(id);
        if (!p) {
            std::printf("Unable to find policy %08lX\n", static_cast<unsigned long>(id));
            return;
        }
        p->lastFilesMoved = 0;
        p->lastMBMoved = 0;
        p->processingFlag = 1;
        SetLastRun(*p, PolicyClockNow());
        policy = *p;
        UpdatePolicyXMLFiles(false);
    }
    const bool all = strcasecmp(policy.volume.c_str(), kAllShadowedVolumes) == 0;
    StopState state{id, executeNow != 0, PolicyClockNow() / 64, false};
    bool stopped = false;
    for (const ShadowArea &area : CurrentShadowAreas()) {
        if (stopped) break;
        if (!area.present || area.shadowPath.empty() || area.cloud) continue;
        if (!all && area.name != policy.volume) continue;
        std::printf("Running policy %s on volume %s\n", policy.name.c_str(), area.name.c_str());
        PolicyRun run;
        run.volume = area.name;
        run.direction = policy.direction == 1 ? 1 : 0;
        char resolved[PATH_MAX];
        const std::string &given = run.direction == 1 ? area.mountPath : area.shadowPath;
        run.sourceRoot = realpath(given.c_str(), resolved) ? resolved : given;
        run.patterns = SplitPatterns(policy.searchString);
        run.criteria = MakePolicyCriteria(policy, PolicyClockNow());
        ResolveScope(policy, run.sourceRoot, run);
        RunTally tally;
        EnforceShadowPolicy(run, tally, ShouldStop, &state);
        stopped = ShouldStop(&state) || state.expired;
        std::lock_guard<std::mutex> guard(PolicyListMutex);
        ShadowPolicy *p = FindPolicy(id);
        if (!p) {
            std::printf("Unable to find policy2: %08lX\n", static_cast<unsigned long>(id));
            return;
        }
        p->lastFilesMoved += tally.files;
        p->totalFilesMoved += tally.files;
        p->lastMBMoved += tally.bytes >> 20;
        p->totalMBMoved += tally.bytes >> 20;
        if (PolicyWorker *w = FindWorker(id)) {
            w->filesMoved += tally.files;
            w->megabytesMoved += tally.bytes >> 20;
        }
        if (all) UpdatePolicyXMLFiles(false);
        if (!all) break;
    }
    std::lock_guard<std::mutex> guard(PolicyListMutex);
    if (ShadowPolicy *p = FindPolicy(id)) {
        p->processingFlag = 0;
        if (p->frequency == kOneTime) p->inactiveFlag = 1;
        // Off the active list first, so that a reading never takes it back as running.
        RemoveWorker(id);
        UpdatePolicyXMLFiles(false);
        std::printf("Done implementing policy %s\n", p->name.c_str());
    }
}

struct Handed {
    uint32_t id;
    uint32_t executeNow;
};

void *ShadowPolicyProcedure(void *argument) {
    const Handed handed = *static_cast<Handed *>(argument);
    delete static_cast<Handed *>(argument);
    try {
        RunPolicy(handed.id, handed.executeNow);
    } catch (...) {
        std::printf("shadow policy %08lX ended by an error\n",
                    static_cast<unsigned long>(handed.id));
    }
    try {
        std::lock_guard<std::mutex> guard(PolicyListMutex);
        if (RemoveWorker(handed.id))
            if (ShadowPolicy *p = FindPolicy(handed.id)) p->processingFlag = 0;
    } catch (...) {
    }
    std::fflush(stdout);
    std::lock_guard<std::mutex> guard(liveMutex);
    --liveWorkers;
    liveSignal.notify_all();
    return nullptr;
}

// Starts the worker of one due policy; called under PolicyListMutex.
void StartWorker(ShadowPolicy &p) {
    const uint32_t executeNow = p.executeNowFlag;
    p.executeNowFlag = 0;
    // One worker per policy: a run already going takes the request.
    if (FindWorker(p.uniqueID)) return;
    activeShadowVolumePolicyList.push_back(PolicyWorker{});
    PolicyWorker &w = activeShadowVolumePolicyList.back();
    w.uniqueID = p.uniqueID;
    w.handedID = p.uniqueID;
    w.handedExecuteNow = executeNow;
    p.processingFlag = 1;
    pthread_attr_t attributes;
    const bool sized = pthread_attr_init(&attributes) == 0 &&
                       pthread_attr_setstacksize(&attributes, kThreadStack) == 0;
    if (sized) pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    auto *handed = new Handed{p.uniqueID, executeNow};
    {
        std::lock_guard<std::mutex> guard(liveMutex);
        ++liveWorkers;
    }
    const int error =
        pthread_create(&w.thread, sized ? &attributes : nullptr, ShadowPolicyProcedure, handed);
    if (sized) pthread_attr_destroy(&attributes);
    if (error != 0) {
        std::printf("****Error Creating Policy Worker Thread****\n");
        delete handed;
        activeShadowVolumePolicyList.pop_back();
        p.processingFlag = 0;
        std::lock_guard<std::mutex> guard(liveMutex);
        --liveWorkers;
        return;
    }
    if (!sized) pthread_detach(w.thread);
}

void CheckSchedules() {
    std::lock_guard<std::mutex> guard(PolicyListMutex);
    const time_t now = PolicyClockNow();
    std::tm local{};
    localtime_r(&now, &local);
    bool changed = false;
    for (ShadowPolicy &p : scheduledShadowVolumePolicyList) {
        if (p.executeNowFlag == 0 && PolicyTimeCheck(p, local, false) != 1) continue;
        StartWorker(p);
        changed = true;
    }
    // A cleared execute-now flag that was not stored would start the policy
    // again after the next reading.
    if (changed) UpdatePolicyXMLFiles(false);
}

void *ShadowPolicyManagerProcedure(void *) {
    const auto interval = std::chrono::seconds(managerInterval);
    WaitForPost(std::min<std::chrono::seconds>(kFirstWait, interval));
    ParsePolicyXMLFiles();
    auto lastRead = std::chrono::steady_clock::now();
    for (;;) {
        WaitForPost(interval);
        if (StopWanted()) {
            std::printf("SVT Thread Shutdown\n");
            break;
        }
        try {
            if (std::chrono::steady_clock::now() - lastRead > kRereadAfter) {
                ParsePolicyXMLFiles();
                lastRead = std::chrono::steady_clock::now();
            }
            CheckSchedules();
        } catch (...) {
            // Memory ran out: the next check tries again.
        }
        std::fflush(stdout);
    }
    std::fflush(stdout);
    return nullptr;
}

std::vector<PolicyVolume> VolumesFromFileSharing() {
    std::vector<PolicyVolume> volumes;
    for (const ShadowArea &a : CurrentShadowAreas())
        volumes.push_back({a.name, a.mountPath, (a.status & 0x20000000u) != 0});
    return volumes;
}

}  // namespace

void StartPolicyManager(int intervalSeconds) {
    std::lock_guard<std::mutex> guard(managerMutex);
    if (managerRunning) return;
    managerInterval = intervalSeconds < 1 ? 1 : intervalSeconds > 60 ? 60 : intervalSeconds;
    if (zlk2hbxLoadHandle) SetPolicyVolumeSource(VolumesFromFileSharing);
    WTDExit = false;
    // The files are read by the manager: this may run inside the loader
    // (the module's constructor), where the volume list's look-ups would wait
    // on the loader's lock.
    pthread_attr_t attributes;
    const bool sized = pthread_attr_init(&attributes) == 0 &&
                       pthread_attr_setstacksize(&attributes, kThreadStack) == 0;
    managerRunning = pthread_create(&managerThread, sized ? &attributes : nullptr,
                                    ShadowPolicyManagerProcedure, nullptr) == 0;
    if (sized) pthread_attr_destroy(&attributes);
    std::printf(managerRunning ? "Dispatching policy manager thread\n"
                               : "****Error Creating Policy Worker Thread****\r\n");
    std::fflush(stdout);
}

void StopPolicyManager() {
    std::lock_guard<std::mutex> guard(managerMutex);
    if (!managerRunning) return;
    WTDExit = true;
    WakePolicyManager();
    WakePolicyManager();
    pthread_join(managerThread, nullptr);
    managerRunning = false;
    RequestPolicyStop(0, true);
    std::unique_lock<std::mutex> lock(liveMutex);
    if (!liveSignal.wait_for(lock, kWorkerGrace, [] { return liveWorkers == 0; }))
        std::printf("shadow policy workers still running at shutdown: %d\n", liveWorkers);
}

bool PolicyManagerRunning() {
    std::lock_guard<std::mutex> guard(managerMutex);
    return managerRunning;
}

void WakePolicyManager() {
    std::lock_guard<std::mutex> lock(wakeMutex);
    ++SVTSemaphore;
    wakeSignal.notify_all();
}

int RequestPolicyStop(uint32_t uniqueID, bool all) {
    std::lock_guard<std::mutex> guard(PolicyListMutex);
    int asked = 0;
    for (PolicyWorker &w : activeShadowVolumePolicyList)
        if (all || w.uniqueID == uniqueID) {
            w.flags |= kStopRequested;
            ++asked;
        }
    return asked;
}

int LivePolicyWorkers() {
    std::lock_guard<std::mutex> guard(liveMutex);
    return liveWorkers;
}

}  // namespace zlk::shadow
