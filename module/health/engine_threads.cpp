// The health engine's threads: a scheduler that hands due items to a few
// check workers (so that one silent host does not hold up the others), and
// the credentials thread, which checks one item's credentials at a time. All
// are joined when the engine stops.
#include <pthread.h>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "health_engine.h"
#include "health_internal.h"

namespace zlk::health {
namespace {

// Each silent host holds a worker for up to one poll time-out, so a pass
// ends within about one time-out while fewer hosts than this are silent.
// Idle workers cost a few pages each.
constexpr int kCheckWorkers = 32;
constexpr int64_t kIdleMs = 3 * 60 * 1000;  // items nobody asked about for 3 minutes go

using Types = std::shared_ptr<const std::vector<TypeDefinition>>;

struct Engine {
    std::mutex mutex;
    std::condition_variable wake;  // stop, or work for the check workers
    bool started = false;
    bool stopping = false;
    std::deque<ItemRef> queue;
    Types types;
    std::thread scheduler, credentials;
    std::vector<std::thread> workers;
};
Engine g_engine;

int64_t TickMs() {
    const int64_t ms = 1000 / HealthTimeScale();
    return ms > 0 ? ms : 1;
}

void Name(const char *name) {
    pthread_setname_np(pthread_self(), name);
}

// Waits for ms or until the engine stops; false when it stops.
bool Pause(int64_t ms) {
    std::unique_lock<std::mutex> lock(g_engine.mutex);
    g_engine.wake.wait_for(lock, std::chrono::milliseconds(ms), [] { return g_engine.stopping; });
    return !g_engine.stopping;
}

void CheckAndRecord(const ItemRef &item, const std::vector<TypeDefinition> &types) {
    CheckOutcome outcome;
    try {
        outcome = CheckOneItem(*item, types);
    } catch (...) {
        outcome.state = item->state;  // the check failed to run: nothing learnt
        outcome.icon = item->icon;
    }
    RecordCheck(item, outcome.state, outcome.icon, outcome.ipAddress, MonotonicMs());
}

void SchedulerThread() {
    Name("zlk-health");
    do {
        try {
            const int64_t now = MonotonicMs();
            std::vector<ItemRef> due = TakeDueItems(now, HealthCheckPeriodMs());
            if (!due.empty()) {
                // Read anew for each round: edits take effect without a restart.
                auto types = std::make_shared<const std::vector<TypeDefinition>>(LoadZLKTypes());
                std::lock_guard<std::mutex> lock(g_engine.mutex);
                g_engine.types = std::move(types);
                for (ItemRef &item : due) g_engine.queue.push_back(std::move(item));
                g_engine.wake.notify_all();
            }
            RemoveIdleItems(now, kIdleMs / HealthTimeScale());
        } catch (...) {
            // Out of memory: try again next round.
        }
    } while (Pause(TickMs()));
}

void CheckWorker() {
    Name("zlk-hcheck");
    for (;;) {
        ItemRef item;
        Types types;
        {
            std::unique_lock<std::mutex> lock(g_engine.mutex);
            g_engine.wake.wait(lock, [] { return g_engine.stopping || !g_engine.queue.empty(); });
            if (g_engine.stopping) return;
            item = std::move(g_engine.queue.front());
            g_engine.queue.pop_front();
            types = g_engine.types;
        }
        static const std::vector<TypeDefinition> kNone;
        CheckAndRecord(item, types ? *types : kNone);
    }
}

// One item's credentials, recorded.
bool CheckOneCredential() {
    const ItemRef item = TakeCredentialsItem();
    if (!item) return false;
    const int rc =
        checkItemCredentials(item->type.c_str(), item->name.c_str(), item->address.c_str(),
                             item->port.c_str(), item->user.c_str(), item->password.c_str());
    RecordCredentials(item, rc == 0);
    return true;
}

void CredentialsThread() {
    Name("zlk-hcreds");
    do {
        try {
            while (CheckOneCredential()) {
                std::lock_guard<std::mutex> lock(g_engine.mutex);
                if (g_engine.stopping) return;
            }
        } catch (...) {
        }
    } while (Pause(TickMs()));
}

void JoinAll() {
    if (g_engine.scheduler.joinable()) g_engine.scheduler.join();
    if (g_engine.credentials.joinable()) g_engine.credentials.join();
    for (std::thread &t : g_engine.workers)
        if (t.joinable()) t.join();
    g_engine.workers.clear();
}

}  // namespace

int StartHealthEngine() {
    {
        std::lock_guard<std::mutex> lock(g_engine.mutex);
        if (g_engine.started) return 0;
        g_engine.started = true;
    }
    int rc = 0;
    try {
        g_engine.scheduler = std::thread(SchedulerThread);
        for (int i = 0; i < kCheckWorkers; ++i) g_engine.workers.emplace_back(CheckWorker);
    } catch (const std::system_error &) {
        std::printf("Error, unable to start health engine thread.\n");
        rc = 2;
    }
    if (rc == 0) {
        try {
            g_engine.credentials = std::thread(CredentialsThread);
        } catch (const std::system_error &) {
            std::printf("Error, unable to start health engine credentials thread.\n");
            rc = 3;
        }
    }
    if (rc != 0) StopHealthEngine();
    return rc;
}

void StopHealthEngine() {
    {
        std::lock_guard<std::mutex> lock(g_engine.mutex);
        if (!g_engine.started || g_engine.stopping) return;
        g_engine.stopping = true;
        g_engine.wake.notify_all();
    }
    JoinAll();
    std::deque<ItemRef> left;
    std::lock_guard<std::mutex> lock(g_engine.mutex);
    left.swap(g_engine.queue);
    g_engine.types.reset();
}

bool HealthEngineRunning() {
    std::lock_guard<std::mutex> lock(g_engine.mutex);
    return g_engine.started && !g_engine.stopping;
}

}  // namespace zlk::health

extern "C" int HealthEngineRunRound(void) {
    using namespace zlk::health;
    try {
        const std::vector<ItemRef> due = TakeDueItems(MonotonicMs(), 0);
        const std::vector<TypeDefinition> types = LoadZLKTypes();
        for (const ItemRef &item : due) CheckAndRecord(item, types);
        return static_cast<int>(due.size());
    } catch (...) {
        return -1;
    }
}

extern "C" int HealthEngineRunCredentialsRound(void) {
    int n = 0;
    try {
        while (zlk::health::CheckOneCredential()) ++n;
    } catch (...) {
        return -1;
    }
    return n;
}
