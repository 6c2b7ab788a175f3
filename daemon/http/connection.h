// The connection state machine's closing step (its states: connection_states.h).
#pragma once

#include "core/work_object.h"

namespace lantern {

// Ends a work object's connection: a server object is closed and freed; a
// client object records code and moves to the error state.
void CleanupWorkerObjectOnError(WorkObject *work, int code);

}  // namespace lantern
