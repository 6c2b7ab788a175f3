// Start and stop of the inventory's threads inside the daemon.
#include "inventory_threads.h"

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "inventory_scan.h"
#include "lantern/lantern.h"
#include "shadow/shadow_engine.h"
#include "trend_file.h"
#include "trustees.h"
#include "volume_list.h"

extern "C" void UpdateAvailableSpaceTDFs(void) {
    try {
        zlk::inventory::UpdateAvailableSpaceTDFsAt(zlk2hbxLoadHandle,
                                                   zlk::inventory::ClockAt(time(nullptr)));
    } catch (...) {
        // An hour without a record: the next call fills the gap.
    }
}

namespace zlk::inventory {

namespace {

constexpr size_t kThreadStack = 0x80000;

// The trend thread may still wait on these when the process exits: never
// destroyed (destroying a condition variable a thread waits on blocks).
std::mutex &trendMutex = *new std::mutex;
std::condition_variable &trendWake = *new std::condition_variable;
bool trendStop = false;
bool trendRunning = false;
pthread_t trendThread;

// Asks every minute; the update itself keeps one record per clock hour.
void *TrendThread(void *) {
    std::unique_lock<std::mutex> lock(trendMutex);
    while (!trendStop && !LanternGoingDown()) {
        lock.unlock();
        UpdateAvailableSpaceTDFs();
        lock.lock();
        trendWake.wait_for(lock, std::chrono::minutes(1), [] { return trendStop; });
    }
    return nullptr;
}

void ReadExtensionLimit() {
    char line[512];
    char value[520];
    int length = sizeof value - 1;
    if (lanternReadConfigureValue(line, "MaximumNumberFileExtensionsToTrack", value, &length,
                                  nullptr) == 0 &&
        length >= 0 && length < static_cast<int>(sizeof value)) {
        value[length] = 0;
        SetMaximumExtensionsFromText(value);
    }
}

// Owners of the unresolved-owner user id by the storage system's identity.
std::string OwnerByGuid(const char *path) {
    std::string name;
    GetFileOwnerFromGuid(path, name);
    return name;
}

}  // namespace

void StartInventoryThreads() {
    if (InventoryWorkersStarted()) return;
    ReadExtensionLimit();
    InitUIDHashTable();
    if (InventoryResolveNonYarlOwnerName()) SetNobodyOwnerResolver(OwnerByGuid);
    SetInventoryStopFlag(&GoingDownFlag);
    InitializeInventoryStrings();
    std::lock_guard<std::mutex> guard(trendMutex);
    if (trendRunning) return;
    pthread_attr_t attributes;
    const bool sized = pthread_attr_init(&attributes) == 0 &&
                       pthread_attr_setstacksize(&attributes, kThreadStack) == 0;
    trendStop = false;
    trendRunning =
        pthread_create(&trendThread, sized ? &attributes : nullptr, TrendThread, nullptr) == 0;
    if (!trendRunning) std::puts("****Error Creating Thread****");
    pthread_attr_destroy(&attributes);
}

void StopInventoryThreads() {
    ShutdownInventoryWorkers();
    SetNobodyOwnerResolver(nullptr);
    CloseUIDHashTable();
    {
        std::lock_guard<std::mutex> guard(trendMutex);
        if (!trendRunning) return;
        trendStop = true;
        trendRunning = false;
    }
    trendWake.notify_all();
    pthread_join(trendThread, nullptr);
}

}  // namespace zlk::inventory

void InitializeShadowPolicyEngine() {
    zlk::inventory::StartInventoryThreads();
    zlk::shadow::StartPolicyManager(zlk::shadow::ConfiguredPolicyInterval());
}

void ShutdownInventoryAndSVTThreads() {
    zlk::shadow::StopPolicyManager();
    zlk::inventory::StopInventoryThreads();
}
