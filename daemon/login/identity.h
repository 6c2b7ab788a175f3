// The worker thread's file-system identity while a handler runs.
#pragma once

#include "core/work_object.h"

namespace lantern {

// Takes on the logged-in user's file-system user, group and supplementary
// groups for this thread only. 0, or an error number when the switch failed
// (the handler must then not run; httpRestoreProcessEUID still undoes any part).
int httpSetProcessEUIDToUser(WorkObject *work);
// Gives the thread its own identity back. Returns 0; on failure the thread
// is marked broken and must end (ThreadIdentityBroken).
int httpRestoreProcessEUID(WorkObject *work);
bool ThreadIdentityBroken();

}  // namespace lantern
