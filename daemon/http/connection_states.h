// The states of the connection state machine, kept in a work object's state,
// previous-state and next-state words. Server objects read a request head,
// maybe a body, and are answered; client objects (the HTTP client) send a
// request and read the reply through the same read states.
#pragma once

namespace lantern {

enum ConnectionState : int {
    kStateReadHeader = 1,            // read and scan a request (or reply) head
    kStateReadData = 2,              // read body bytes
    kStateReadChunk = 4,             // read and scan a chunk-size line
    kStateProcessReply = 0x1000,     // client: parse the reply head
    kStateProcessRequest = 0x2000,   // server: parse, authenticate, dispatch
    kStateKillRequest = 0x4000,      // close the connection
    kStateRequestDone = 0x10000,     // client: handed back; server: closed
    kStateRequestError = 0x20000,    // client: request failed, handed back
    kStateReplyComplete = 0x40000,   // client: reply and body received
    kStateSendRequest = 0x1000000,   // client: send the request head
    kStateProcessPost = 0x10000000,  // call the handler after the body
    kStateProcessPut = 0x20000000,   // call the handler of a prepared PUT
};

}  // namespace lantern
