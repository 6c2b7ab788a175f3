// Client of the file-sharing service's identity broker: translates an object
// GUID into its directory name (UTF-16 text).
#pragma once

#include <cstdint>

#include "request_client.h"

enum : uint32_t { VEXIL_MAP_GUID_TO_DN = 0xBEADBEADu };

class VexilAPI : public IPCClientBase {
  public:
    /* Init on the broker's socket name. */
    int Init(const char *configFile, const char *logFile, int level) noexcept;
    /* The name of guid (16 bytes) into buffer. 0, -702 (null guid), -150 (out
     * of memory), -649 (reply longer than bufferSize), or the request's error. */
    int MapGUIDToDN(const unsigned char *guid, uint32_t bufferSize, void *buffer) noexcept;
};

/* Abstract-namespace name the broker listens on (no file is involved). */
extern const char *const VexilSocketName;

extern "C" {
/* Creates the process's broker client once. 0, or -150 out of memory. */
int OpenHBXServLib(void);
void CloseHBXServLib(void);
/* -641 before OpenHBXServLib, else VexilAPI::MapGUIDToDN. */
int HBXMapGUIDToDN(const unsigned char *guid, uint32_t bufferSize, void *buffer);
}
