#include "core/worker_pool.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "core/light_queue.h"
#include "core/printers.h"
#include "core/settings.h"

namespace lantern {

std::atomic<int> WorkerThreadsRunning{0};
int MaximumNumberOfWorkerThreads = 1;

namespace {

constexpr size_t kWorkerStackSize = 0x80000;
constexpr time_t kQueueGrowthInterval = 3;
constexpr char kThreadSignature[4] = {'n', 'm', 'j', 'i'};

pthread_spinlock_t g_poolLock;
bool g_poolLockReady = false;
ThreadRecord *g_idlePool = nullptr;    // singly linked stack
ThreadRecord *g_activeList = nullptr;  // doubly linked, newest first
int g_inPool = 0;
int g_active = 0;
std::atomic<int> g_threadNumber{0};
std::atomic<time_t> g_lastThreadAdded{0};
LightQueue *g_workerQueue = nullptr;

class PoolLock {
  public:
    PoolLock() { pthread_spin_lock(&g_poolLock); }
    ~PoolLock() { pthread_spin_unlock(&g_poolLock); }
    PoolLock(const PoolLock &) = delete;
    PoolLock &operator=(const PoolLock &) = delete;
};

void PushActiveNoLock(ThreadRecord *t) {
    t->previous = nullptr;
    t->next = g_activeList;
    if (g_activeList) g_activeList->previous = t;
    g_activeList = t;
    g_active++;
}

void UnlinkActiveNoLock(ThreadRecord *t) {
    if (t->previous)
        t->previous->next = t->next;
    else if (g_activeList == t)
        g_activeList = t->next;
    if (t->next) t->next->previous = t->previous;
    t->next = t->previous = nullptr;
    g_active--;
}

// The idle pool is a stack (the most recently idle thread is taken first, so
// the others stay idle long enough to end), linked both ways so that a thread
// whose idle time is up can leave from anywhere in it.
void PushIdleNoLock(ThreadRecord *t) {
    t->previous = nullptr;
    t->next = g_idlePool;
    if (g_idlePool) g_idlePool->previous = t;
    g_idlePool = t;
    t->idle = true;
    g_inPool++;
}

void UnlinkIdleNoLock(ThreadRecord *t) {
    if (t->previous)
        t->previous->next = t->next;
    else
        g_idlePool = t->next;
    if (t->next) t->next->previous = t->previous;
    t->next = t->previous = nullptr;
    t->idle = false;
    g_inPool--;
}

ThreadRecord *PopIdleNoLock() {
    ThreadRecord *t = g_idlePool;
    if (t) UnlinkIdleNoLock(t);
    return t;
}

void GiveWork(ThreadRecord *t, WorkObject *work) {
    pthread_mutex_lock(&t->mutex);
    t->work = work;
    if (work) work->thread = t;
    pthread_cond_signal(&t->condition);
    pthread_mutex_unlock(&t->mutex);
}

ThreadRecord *NewRecord(WorkObject *work) {
    auto *t = static_cast<ThreadRecord *>(std::calloc(1, sizeof(ThreadRecord)));
    if (!t) return nullptr;
    snprintf(t->name, sizeof t->name, "httpexpThread%d", g_threadNumber.fetch_add(1));
    t->work = work;
    return t;
}

void FreeRecord(ThreadRecord *t) {
    pthread_cond_destroy(&t->condition);
    pthread_mutex_destroy(&t->mutex);
    std::memset(t->signature, 0, 4);
    std::free(t);
}

// The next work object for a thread that has finished one, or none (the
// thread is then back in the idle pool). Adds a thread for a backlog, at
// most once every few seconds, so that a burst does not spawn one per request.
WorkObject *NextWorkOrIdle(ThreadRecord *t) {
    WorkObject *extra = nullptr;
    WorkObject *next = nullptr;
    {
        PoolLock lock;
        uint32_t queued = kQueLightCount(g_workerQueue);
        if (queued == 0) {
            UnlinkActiveNoLock(t);
            PushIdleNoLock(t);
            return nullptr;
        }
        next = kDeQueLightNoLock(g_workerQueue);
        if (queued >= 2 && time(nullptr) - g_lastThreadAdded.load() >= kQueueGrowthInterval)
            extra = kDeQueLightNoLock(g_workerQueue);
    }
    if (extra && !CreateWorkerThread(extra)) {
        PoolLock lock;
        kPushQueLightNoLock(g_workerQueue, extra);
    }
    return next;
}

enum class Wake { Work, Shutdown, Retired };

// An idle thread above the pool's base leaves the pool. True when it did:
// nothing can hand it work any more.
bool RetireIfSurplus(ThreadRecord *t) {
    PoolLock lock;
    if (!t->idle || g_inPool + g_active <= MaximumNumberOfWorkerThreads) return false;
    UnlinkIdleNoLock(t);
    return true;
}

// Waits for work, for shutdown, or until the idle time ends a surplus thread.
Wake WaitForWork(ThreadRecord *t) {
    for (;;) {
        int rc = pthread_mutex_lock(&t->mutex);
        if (rc) Dprintf("pthread_mutex_lock err: %d", rc);
        timespec deadline;
        clock_gettime(CLOCK_MONOTONIC, &deadline);
        deadline.tv_sec += WorkerIdleTimeout > 0 ? WorkerIdleTimeout : 60;
        bool timedOut = false;
        while (!t->work && !t->exitRequested && !timedOut) {
            rc = pthread_cond_timedwait(&t->condition, &t->mutex, &deadline);
            if (rc == ETIMEDOUT)
                timedOut = true;
            else if (rc)
                Dprintf("pthread_cond_wait err: %d", rc);
        }
        const bool haveWork = t->work != nullptr;
        const bool exit = t->exitRequested;
        rc = pthread_mutex_unlock(&t->mutex);
        if (rc) Dprintf("pthread_mutex_unlock err: %d", rc);
        if (haveWork) return Wake::Work;
        if (exit) return Wake::Shutdown;
        // Work may be on its way (taken from the pool just now): then the
        // thread stays and waits for it.
        if (RetireIfSurplus(t)) return Wake::Retired;
    }
}

void EndWorker(ThreadRecord *t) {
    {
        PoolLock lock;
        UnlinkActiveNoLock(t);
    }
    Eprintf("Thread at 0x%lx committing suicide!\n", reinterpret_cast<unsigned long>(t));
    FreeRecord(t);
}

void *WorkerMain(void *arg) {
    auto *t = static_cast<ThreadRecord *>(arg);
    pthread_setname_np(pthread_self(), "httpexpThread");
    WorkerThreadsRunning.fetch_add(1);
    {
        PoolLock lock;
        if (t->work)
            PushActiveNoLock(t);
        else
            PushIdleNoLock(t);
    }
    for (;;) {
        if (!t->work) {
            const Wake wake = WaitForWork(t);
            if (wake == Wake::Retired) {
                if (listenDBGFlag) Dprintf("Idle worker thread %s ended\n", t->name);
                FreeRecord(t);
                return nullptr;
            }
            if (wake == Wake::Shutdown) break;
        }
        WorkObject *work = t->work;
        work->thread = t;
        ServeWorkObject(work);
        pthread_mutex_lock(&t->mutex);
        t->work = nullptr;
        pthread_mutex_unlock(&t->mutex);
        if (LanternGoingDown()) break;
        if (WorkObject *next = NextWorkOrIdle(t)) {
            pthread_mutex_lock(&t->mutex);
            t->work = next;
            pthread_mutex_unlock(&t->mutex);
        }
    }
    EndWorker(t);
    return nullptr;
}

// Starts the thread of a prepared record. 0 or the error of the failed primitive.
int StartThread(ThreadRecord *t) {
    int rc = pthread_mutex_init(&t->mutex, nullptr);
    if (rc) return rc;
    // Idle waits count on the monotonic clock: a clock step must not end
    // threads early or keep them for ever.
    pthread_condattr_t conditionAttr;
    rc = pthread_condattr_init(&conditionAttr);
    if (rc == 0) {
        pthread_condattr_setclock(&conditionAttr, CLOCK_MONOTONIC);
        rc = pthread_cond_init(&t->condition, &conditionAttr);
        pthread_condattr_destroy(&conditionAttr);
    }
    if (rc) {
        pthread_mutex_destroy(&t->mutex);
        return rc;
    }
    std::memcpy(t->signature, kThreadSignature, 4);
    pthread_attr_t attr;
    bool haveAttr = pthread_attr_init(&attr) == 0;
    if (haveAttr && pthread_attr_setstacksize(&attr, kWorkerStackSize) != 0) {
        pthread_attr_destroy(&attr);
        haveAttr = false;
    }
    if (haveAttr) pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    rc = pthread_create(&t->threadId, haveAttr ? &attr : nullptr, WorkerMain, t);
    if (haveAttr) pthread_attr_destroy(&attr);
    if (rc) {
        pthread_cond_destroy(&t->condition);
        pthread_mutex_destroy(&t->mutex);
        return rc;
    }
    if (!haveAttr) pthread_detach(t->threadId);
    return 0;
}

}  // namespace

int InitializeRTags() {
    if (!g_poolLockReady) {
        int rc = pthread_spin_init(&g_poolLock, PTHREAD_PROCESS_SHARED);
        if (rc) return rc;
        g_poolLockReady = true;
    }
    if (!g_workerQueue) g_workerQueue = kAllocQueLight();
    return g_workerQueue ? 0 : ENOMEM;
}

void ReleaseRTags() {
    LightQueue *queue = nullptr;
    {
        PoolLock lock;
        queue = g_workerQueue;
        g_workerQueue = nullptr;
    }
    if (queue) kFreeQueLight(queue);
}

int InitializeWorkerThreads() {
    if (MaximumNumberOfWorkerThreads <= 0) MaximumNumberOfWorkerThreads = 1;
    for (int i = 0; i < MaximumNumberOfWorkerThreads; ++i) {
        ThreadRecord *t = NewRecord(nullptr);
        if (!t) break;
        int rc = StartThread(t);
        if (rc) {
            std::free(t);
            return rc;
        }
    }
    return 0;
}

ThreadRecord *CreateWorkerThread(WorkObject *work) {
    const int socket = work ? work->socket : -1;
    if (LANTERNInitializing) {
        if (listenDBGFlag) Dprintf("Create thread out of mem, socket %d failed\n", socket);
        return nullptr;
    }
    ConsolePrintf("+++ Creating new worker thread.\n");
    ThreadRecord *t = NewRecord(work);
    if (!t) {
        if (listenDBGFlag) Dprintf("Create thread out of mem, socket %d failed\n", socket);
        return nullptr;
    }
    char name[sizeof t->name];
    std::memcpy(name, t->name, sizeof name);
    if (work) work->thread = t;
    if (StartThread(t) != 0) {
        if (listenDBGFlag) Dprintf("Create thread %s, socket %d failed\n", name, socket);
        if (work) work->thread = nullptr;
        std::free(t);
        return nullptr;
    }
    g_lastThreadAdded.store(time(nullptr));
    if (listenDBGFlag) Dprintf("Create thread %s, socket %d successful\n", name, socket);
    return t;
}

int MoveWorkToWorkerThread(WorkObject *work) {
    ThreadRecord *t = nullptr;
    {
        PoolLock lock;
        t = PopIdleNoLock();
        if (t) PushActiveNoLock(t);
    }
    if (t) {
        if (WorkerDebug) Dprintf("work assigned to thread %s, socket %d\n", t->name, work->socket);
        GiveWork(t, work);
        return 0;
    }
    if (CreateWorkerThread(work)) return 0;
    {
        PoolLock lock;
        kEnQueLightNoLock(g_workerQueue, work);
    }
    if (WorkerDebug) Dprintf("work put on que, socket %d", work->socket);
    return 0;
}

int NumberOfWorkerThreadsInPool() {
    PoolLock lock;
    return g_inPool;
}

int NumberOfActiveWorkerThreads() {
    PoolLock lock;
    return g_active;
}

uint32_t QueuedWorkCount() {
    PoolLock lock;
    return kQueLightCount(g_workerQueue);
}

bool WakeWorkersForShutdown() {
    std::vector<ThreadRecord *> woken;
    bool remaining;
    {
        PoolLock lock;
        remaining = g_active > 0 || g_inPool > 0;
        woken.reserve(static_cast<size_t>(g_inPool));
        while (ThreadRecord *t = PopIdleNoLock()) {
            PushActiveNoLock(t);
            woken.push_back(t);
        }
    }
    for (ThreadRecord *t : woken) {
        Dprintf("ResumeThread %0lx id=%0lx\n", reinterpret_cast<unsigned long>(t),
                static_cast<unsigned long>(t->threadId));
        // The last touch of the record: the thread may free it right after.
        pthread_mutex_lock(&t->mutex);
        t->work = nullptr;
        t->exitRequested = true;
        pthread_cond_signal(&t->condition);
        pthread_mutex_unlock(&t->mutex);
    }
    return remaining;
}

}  // namespace lantern
