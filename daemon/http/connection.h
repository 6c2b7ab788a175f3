// States of the connection state machine and its closing step.
#pragma once

#include "core/work_object.h"

namespace lantern {

inline constexpr int kStateReadData = 2;
inline constexpr int kStateReadChunk = 4;
inline constexpr int kStateProcessReply = 0x1000;
inline constexpr int kStateProcessRequest = 0x2000;
inline constexpr int kStateKillRequest = 0x4000;
inline constexpr int kStateRequestDone = 0x10000;
inline constexpr int kStateRequestError = 0x20000;
inline constexpr int kStateReplyComplete = 0x40000;
inline constexpr int kStateSendRequest = 0x1000000;
inline constexpr int kStateProcessPost = 0x10000000;
inline constexpr int kStateProcessPut = 0x20000000;

// Ends a work object's connection: a server object is closed and freed; a
// client object records code and moves to the error state.
void CleanupWorkerObjectOnError(WorkObject *work, int code);

}  // namespace lantern
