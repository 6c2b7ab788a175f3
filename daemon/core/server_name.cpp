#include "core/server_name.h"

#include <cstring>

namespace lantern {
namespace {

// Length-prefixed: one length byte, up to 63 characters, and a terminator so
// that the text can be handed out as a C string.
unsigned char g_serverName[1 + 63 + 1];

}  // namespace

void SetServerNodeName(const char *name) {
    size_t n = name ? strnlen(name, sizeof g_serverName - 2) : 0;
    g_serverName[0] = static_cast<unsigned char>(n);
    if (n) std::memcpy(g_serverName + 1, name, n);
    g_serverName[1 + n] = '\0';
}

const char *ServerNodeName() {
    return reinterpret_cast<const char *>(g_serverName + 1);
}

}  // namespace lantern
