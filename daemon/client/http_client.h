// The daemon's HTTP client: client records, the request header sender, the
// reply parser and the client states of the connection state machine.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/work_object.h"

struct lantern_http_client {
    lantern_http_client *next;
    lantern_http_client *previous;
    char signature[4];  // "TLCH"
    std::atomic<int> connections;
    std::atomic<bool> closing;
    void *service;  // kept for the caller, never called
    char name[64];
};

namespace lantern {

using ClientRecord = lantern_http_client;

// Sends the request header of a client object, connecting (and doing the TLS
// handshake) first when it has no socket yet, together with any request data
// queued for it. 0, 13 (header sent or not open), 22, 105, or the connect,
// handshake or send error.
int IntHttpSendRequestHeader(WorkObject *work);

// Parses the reply head in work->requestHeader into the header table, the
// version, the reply status and the keep-alive flag. 0, 400 (not an HTTP
// reply), 414 (header name too long).
int parseReplyMsg(WorkObject *work);

// True for the states that only client objects run through the machine's
// client step (sending, reply processing, completion and errors).
bool IsClientState(int state);

// Runs one client state. True: the machine goes on with the object; false:
// the object has left the machine (handed back, or closed by its callback).
bool RunClientState(WorkObject *work);

// Prepares the object for reading a reply head (state FD_READ).
void PrepareReplyRead(WorkObject *work);

// Hands an asynchronous phase to the worker pool, or, when called from the
// object's own callback, lets the thread running that callback go on with it.
int StartClientPhase(WorkObject *work);

// True when called from work's own completion callback, on the thread running it.
bool InOwnCallback(const WorkObject *work);
// Tells the machine running the current callback that its object was freed.
void NoteClosedInCallback();

}  // namespace lantern
