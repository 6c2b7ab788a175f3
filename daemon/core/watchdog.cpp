// The watchdog thread: wakes every LoggedInUsersWatchdogTime seconds to scan
// the login records.
#include "core/watchdog.h"

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "core/printers.h"
#include "lantern/lantern.h"
#include "login/login.h"

namespace lantern {

int LoggedInUsersWatchdogTime = 300;
int LoggedInUsersInactivityTime = 900;

namespace {

std::mutex g_mutex;
std::condition_variable g_wake;
bool g_stop = false;
bool g_running = false;
pthread_t g_thread;

void ScanLoggedInUsers() {
    LoggedInListScanProcess();
}

void *WatchdogMain(void *) {
    std::unique_lock lock(g_mutex);
    while (!g_stop && !LanternGoingDown()) {
        g_wake.wait_for(lock, std::chrono::seconds(LoggedInUsersWatchdogTime));
        if (g_stop || LanternGoingDown()) break;
        lock.unlock();
        ScanLoggedInUsers();
        lock.lock();
    }
    return nullptr;
}

}  // namespace

int InitializeWatchdogThread() {
    ConsolePrintf("+++ Creating Watch Dog thread.\n");
    {
        std::lock_guard lock(g_mutex);
        g_stop = false;
    }
    int rc = pthread_create(&g_thread, nullptr, WatchdogMain, nullptr);
    g_running = rc == 0;
    printf("InitializeWatchdogThread() returned %d\n", rc);
    fflush(stdout);
    return rc;
}

void DeinitializeWatchdogThread() {
    if (!g_running) return;
    {
        std::lock_guard lock(g_mutex);
        g_stop = true;
    }
    g_wake.notify_all();
    pthread_join(g_thread, nullptr);
    g_running = false;
}

}  // namespace lantern
