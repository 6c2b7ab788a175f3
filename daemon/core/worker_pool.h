// The pool of worker threads that serve work objects, growing on demand.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "core/work_object.h"

namespace lantern {

struct ThreadRecord {
    char signature[4];  // "nmji"
    ThreadRecord *next;
    ThreadRecord *previous;
    pthread_t threadId;
    WorkObject *work;
    pthread_mutex_t mutex;
    pthread_cond_t condition;
    bool exitRequested;  // set by shutdown, under the mutex
    bool idle;           // in the idle pool (under the pool lock)
    char name[32];
};

extern std::atomic<int> WorkerThreadsRunning;
extern int MaximumNumberOfWorkerThreads;

// Creates the pool lock and the queue of waiting work objects. 0 or an error number.
int InitializeRTags();
void ReleaseRTags();

int InitializeWorkerThreads();
ThreadRecord *CreateWorkerThread(WorkObject *work);
int MoveWorkToWorkerThread(WorkObject *work);

// Threads above MaximumNumberOfWorkerThreads (the pool's base, started at
// start-up) end after WorkerIdleTimeout seconds in the idle pool, so that a
// burst of connections does not keep its threads for the daemon's life.
int NumberOfWorkerThreadsInPool();
int NumberOfActiveWorkerThreads();
uint32_t QueuedWorkCount();

// One shutdown pass: wakes every idle worker so that it sees GoingDownFlag
// and ends. Returns true while any worker is still active or idle.
bool WakeWorkersForShutdown();

// Serves one work object on a worker thread; returns when the thread is done
// with it (closed, or handed back).
void ServeWorkObject(WorkObject *work);

}  // namespace lantern
