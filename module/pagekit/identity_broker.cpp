#include "identity_broker.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <string>

#include "module_paths.h"

const char *const VexilSocketName = "/tmp/.hbxserv";

namespace {

// Shared by requests, exclusive for open and close: the client is never
// deleted under a request.
std::shared_mutex g_clientLock;
VexilAPI *g_client = nullptr;

void PutWord(unsigned char *p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

}  // namespace

int VexilAPI::Init(const char *configFile, const char *logFile, int level) noexcept {
    // In a sandbox the name carries the prefix, so that parallel sandboxes
    // never meet; only a broker run by root is believed.
    std::string name;
    if (!zlk::SystemPath(VexilSocketName, name)) return errno ? errno : ENAMETOOLONG;
    requiredPeerUid_ = 0;
    return IPCClientBase::Init(name.c_str(), configFile, logFile, level);
}

int VexilAPI::MapGUIDToDN(const unsigned char *guid, uint32_t bufferSize, void *buffer) noexcept {
    if (!guid) return -702;
    // count of GUIDs, GUID length, the GUID, a reserved word.
    unsigned char body[32] = {};
    PutWord(body + 4, 1);
    PutWord(body + 8, 16);
    std::memcpy(body + 12, guid, 16);
    uint32_t replyLength = 0;
    void *reply = nullptr;
    int rc = Request(VEXIL_MAP_GUID_TO_DN, sizeof body, body, &replyLength, &reply);
    if (rc == ENOMEM) rc = -150;
    if (rc == 0) {
        if (replyLength <= bufferSize && (buffer || replyLength == 0))
            std::memcpy(buffer, reply, replyLength);
        else
            rc = -649;
    }
    std::free(reply);
    return rc;
}

extern "C" int OpenHBXServLib(void) {
    std::unique_lock hold(g_clientLock);
    if (g_client) return 0;
    g_client = new (std::nothrow) VexilAPI;
    if (!g_client) return -150;
    g_client->Init(nullptr, nullptr, 0);
    return 0;
}

extern "C" void CloseHBXServLib(void) {
    std::unique_lock hold(g_clientLock);
    if (!g_client) return;
    g_client->Close();
    delete g_client;
    g_client = nullptr;
}

extern "C" int HBXMapGUIDToDN(const unsigned char *guid, uint32_t bufferSize, void *buffer) {
    std::shared_lock hold(g_clientLock);
    if (!g_client) return -641;
    return g_client->MapGUIDToDN(guid, bufferSize, buffer);
}
