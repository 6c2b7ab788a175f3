// The server's node name, recorded once at start-up and read by the answers
// that name the server (the 404 page, for one).
#pragma once

namespace lantern {

// Records name (cut to 63 characters). Called before the workers start.
void SetServerNodeName(const char *name);

// The recorded node name, zero-terminated; "" before start-up records it.
const char *ServerNodeName();

}  // namespace lantern
