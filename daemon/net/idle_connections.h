// Kept-alive connections with nothing to read wait in one epoll set instead
// of each holding a worker thread; a connection that becomes readable goes
// back to the worker pool, one idle past KeepAliveTimeout is closed. The
// watching thread also gives freed heap memory back every half minute.
#pragma once

#include "core/work_object.h"

namespace lantern {

// Starts the idle set and its watching thread (start-up). 0, or an error
// number: connections then keep their workers while idle.
int InitializeIdleConnections();

// Parks a kept-alive connection that waits for its next request. True when it
// is parked: the caller must not touch the object again. False when it cannot
// be (the caller keeps serving it).
bool ParkIdleConnection(WorkObject *work);

}  // namespace lantern
