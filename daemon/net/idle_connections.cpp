#include "net/idle_connections.h"

#include <malloc.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <new>
#include <unordered_set>
#include <vector>

#include "core/settings.h"
#include "core/worker_pool.h"
#include "http/connection.h"
#include "lantern/lantern.h"
#include "net/connection_io.h"

namespace lantern {
namespace {

constexpr int kEventsPerWait = 64;
constexpr long long kTrimEveryMilliseconds = 30 * 1000;

std::mutex g_mutex;
int g_epoll = -1;
bool g_watcherStarted = false;
std::unordered_set<WorkObject *> g_parked;

// Takes an object out of the set; false when it was not parked (any more).
bool UnparkLocked(WorkObject *work) {
    if (g_parked.erase(work) == 0) return false;
    epoll_ctl(g_epoll, EPOLL_CTL_DEL, work->socket, nullptr);
    return true;
}

// Closes every parked connection idle past the keep-alive time-out (all of
// them when the daemon goes down).
void ExpireIdle(bool all) {
    std::vector<WorkObject *> expired;
    {
        std::lock_guard lock(g_mutex);
        const long long limit = NowMilliseconds() - KeepAliveTimeout * 1000LL;
        for (WorkObject *work : g_parked)
            if (all || work->requestStart <= limit) expired.push_back(work);
        for (WorkObject *work : expired) UnparkLocked(work);
    }
    for (WorkObject *work : expired) CleanupWorkerObjectOnError(work, 0);
}

void *WatchIdleConnections(void *) {
    pthread_setname_np(pthread_self(), "idleWatch");
    long long lastExpiry = NowMilliseconds();
    long long lastTrim = lastExpiry;
    for (;;) {
        epoll_event events[kEventsPerWait];
        const int n = epoll_wait(g_epoll, events, kEventsPerWait, 1000);
        if (LanternGoingDown()) {
            ExpireIdle(true);
            return nullptr;
        }
        for (int i = 0; i < n; ++i) {
            auto *work = static_cast<WorkObject *>(events[i].data.ptr);
            bool ours;
            {
                std::lock_guard lock(g_mutex);
                ours = UnparkLocked(work);
            }
            // Readable, or closed by the peer: a worker reads it either way.
            if (ours) MoveWorkToWorkerThread(work);
        }
        if (NowMilliseconds() - lastExpiry >= 1000) {
            ExpireIdle(false);
            lastExpiry = NowMilliseconds();
        }
        // The memory of connections that ended goes back to the system:
        // after a burst the heap would otherwise stay at its peak for good.
        if (NowMilliseconds() - lastTrim >= kTrimEveryMilliseconds) {
            malloc_trim(0);
            lastTrim = NowMilliseconds();
        }
    }
}

}  // namespace

int InitializeIdleConnections() {
    std::lock_guard lock(g_mutex);
    if (g_watcherStarted) return 0;
    if (g_epoll < 0) g_epoll = epoll_create1(EPOLL_CLOEXEC);
    if (g_epoll < 0) return errno;
    pthread_t thread;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    const int rc = pthread_create(&thread, &attr, WatchIdleConnections, nullptr);
    pthread_attr_destroy(&attr);
    if (rc != 0) return rc;
    g_watcherStarted = true;
    return 0;
}

bool ParkIdleConnection(WorkObject *work) {
    if (work->flags & kWorkClient) return false;
    if (work->bytesPending > 0 || (work->tls && SSL_has_pending(work->tls))) return false;
    if (LanternGoingDown()) return false;
    // Held until the object is in the set: the watcher may see it readable
    // at once, and must find it there.
    std::lock_guard lock(g_mutex);
    if (!g_watcherStarted) return false;
    epoll_event event{};
    event.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
    event.data.ptr = work;
    if (epoll_ctl(g_epoll, EPOLL_CTL_ADD, work->socket, &event) != 0) return false;
    try {
        g_parked.insert(work);
    } catch (const std::bad_alloc &) {
        epoll_ctl(g_epoll, EPOLL_CTL_DEL, work->socket, nullptr);
        return false;
    }
    work->thread = nullptr;
    return true;
}

}  // namespace lantern
