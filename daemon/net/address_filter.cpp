#include "net/address_filter.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "config_file.h"
#include "lantern/lantern.h"

extern "C" {
const char *pzDeniedByFilter =
    "Access to this Brellow Management Portal has been denied by access control filters set by "
    "the Administrator.";
}

namespace lantern {
namespace {

std::mutex g_filterMutex;
std::atomic<FilterEntry *> g_filterTable{nullptr};

bool EndsWord(char c) {
    return static_cast<unsigned char>(c) <= 32;
}

// One word from pos: up to the first blank or control character outside
// quotes; a quote opens a quoted part and the second quote ends the word.
std::string TakeWord(const char *&pos) {
    while (*pos && EndsWord(*pos)) ++pos;
    std::string word;
    bool quoted = false;
    for (; *pos; ++pos) {
        if (*pos == '"') {
            if (quoted) {
                ++pos;
                break;
            }
            quoted = true;
            continue;
        }
        if (!quoted && EndsWord(*pos)) break;
        word.push_back(*pos);
    }
    return word;
}

bool ToNetworkAddress(const std::string &text, uint32_t &out) {
    uint32_t host = 0, port = 0;
    if (HttpConvertStringToIPv4Address(text.c_str(), &host, &port) != 0) return false;
    out = htonl(host);
    return true;
}

}  // namespace

int BuildFilterControlTable(FilterEntry *table) {
    int entries = 0;
    int lines = 0;
    ForEachConfigValue("filteraddr", [&](const std::string &value, int) {
        if (lines >= kMaxFilterLines) return false;
        ++lines;
        const char *pos = value.c_str();
        uint32_t address;
        if (ToNetworkAddress(TakeWord(pos), address)) table[entries++] = {1, address, 0};
        return true;
    });
    lines = 0;
    ForEachConfigValue("filtersubnet", [&](const std::string &value, int) {
        if (lines >= kMaxFilterLines) return false;
        ++lines;
        const char *pos = value.c_str();
        std::string network = TakeWord(pos);
        std::string mask = TakeWord(pos);
        uint32_t address, maskBits;
        if (ToNetworkAddress(network, address) && ToNetworkAddress(mask, maskBits))
            table[entries++] = {2, address & maskBits, maskBits};
        return true;
    });
    table[entries] = {0, 0, 0};
    return entries;
}

int HttpBuildAddressControlFilterList() {
    std::lock_guard lock(g_filterMutex);
    auto *table =
        static_cast<FilterEntry *>(std::calloc(kFilterTableEntries + 1, sizeof(FilterEntry)));
    if (!table) return ENOBUFS;
    if (BuildFilterControlTable(table) == 0) {
        std::free(table);
        table = nullptr;
    }
    FilterEntry *previous = g_filterTable.exchange(table);
    if (previous) {
        // Readers use the table without a lock; give one that still holds it time to finish.
        sleep(1);
        std::free(previous);
    }
    return 0;
}

int AddressAllowedByFilters(uint32_t clientAddress) {
    const FilterEntry *table = g_filterTable.load();
    if (!table) return 1;
    for (const FilterEntry *e = table; e->kind != 0; ++e) {
        if (e->kind == 1 && e->address == clientAddress) return 1;
        if (e->kind == 2 && (clientAddress & e->mask) == e->address) return 1;
    }
    return 0;
}

int ValidateAddressFromFilters(const WorkObject *work) {
    return AddressAllowedByFilters(work->clientAddress);
}

void BuildFilterResponse(WorkObject *work) {
    char page[512];
    int length =
        snprintf(page, sizeof page,
                 "<HTML><BODY BGCOLOR=RED><h1>HTTP Error code %d (Forbidden Access)</h1><HR>\n"
                 "<h1>%s</h1>\n</body></html>",
                 403, pzDeniedByFilter);
    HttpSendErrorPackageResponse(work, 403, page, length);
}

void ReleaseFilterTable() {
    std::lock_guard lock(g_filterMutex);
    FilterEntry *previous = g_filterTable.exchange(nullptr);
    if (previous) {
        sleep(1);
        std::free(previous);
    }
}

}  // namespace lantern

extern "C" int HttpConvertStringToIPv4Address(const char *text, uint32_t *address, uint32_t *port) {
    if (!text || !address) return EINVAL;
    const char *p = text;
    while (*p == ' ' || *p == '\t') ++p;
    if (!*p) return EINVAL;
    uint32_t result = 0;
    for (int i = 0; i < 4; ++i) {
        if (!isdigit(static_cast<unsigned char>(*p))) return EINVAL;
        char *end = nullptr;
        unsigned long n = strtoul(p, &end, 10);
        if (end == p || n > 255) return EINVAL;
        result = (result << 8) | static_cast<uint32_t>(n);
        p = end;
        if (i < 3) {
            if (!*p) return EINVAL;  // the address ends early
            ++p;                     // one separator of any kind
            if (!*p) return EINVAL;
        }
    }
    uint32_t portNumber = 0;
    if (*p == ':') {
        ++p;
        char *end = nullptr;
        unsigned long n = strtoul(p, &end, 10);
        if (end == p || n > 65535) return EINVAL;
        portNumber = static_cast<uint32_t>(n);
    }
    *address = result;
    if (port) *port = portNumber;
    return 0;
}
