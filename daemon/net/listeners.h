// Listening addresses and ports, their sockets and threads, and TLS contexts.
#pragma once

#include <openssl/ssl.h>

#include <atomic>
#include <cstdint>
#include <cstdio>

extern "C" {
extern int ListenSocketPortNumber;
extern int AltListenSocketPortNumber;
extern int SSLListenSocketPortNumber;
extern int SSLAuthentication;
extern int SSLAlways;
}

namespace lantern {

inline constexpr int kAddressSlots = 16;
inline constexpr int kPortSlots = 8;
inline constexpr int kListenEntries = kAddressSlots * kPortSlots;
inline constexpr uint32_t kFreeAddress = 0xFFFFFFFF;
inline constexpr uint32_t kSkippedAddress = 0xFFFFFFFE;
inline constexpr size_t kMaxFileNameLength = 4095;  // PATH_MAX - 1

struct AddressTable {
    uint32_t addr[kAddressSlots];  // network order
    char *keyFile[kAddressSlots];
    char *certFile[kAddressSlots];
    int count;
};

struct PortTable {
    uint16_t port[kPortSlots];  // host order, 0 = free
    int tls[kPortSlots];
    int nextSlot;
};

extern AddressTable g_addresses;
extern PortTable g_ports;
extern int ListenSocketHandle[kListenEntries];
extern std::atomic<int> ListenThreadRunning;

// Clears the address table and finds the default address (127.0.0.1 with the
// GNU resolver). Returns the number of used address slots.
int EvaluateProtocols();
void ClearPortTable();
int InitializeSockets(int count);
int GetPortSlotNumber(int portNumber, uint32_t flags, FILE *stream, int *newSlot);
int InitializePort(int count, int firstAddressSlot, int portSlot);
int DeinitializePort(int portSlot, int addressSlot);
int DeinitializeAddress(uint32_t address);

// Closes every listening socket (clearing its entry); listening threads then end.
void CloseAllListeningSockets();
// Number of listening threads that have not yet ended.
int LiveListeningThreads();
// Frees the key and certificate names of every address slot.
void FreeAddressFileNames();

int InitializeOpenSSL();
void DeinitializeOpenSSL();
SSL_CTX *ClientTLSContext();

// Clears every table (tests run many set-ups in one process).
void ResetListenerTablesForTests();

}  // namespace lantern
