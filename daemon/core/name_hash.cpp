// The keyword hash shared by the service registry and the MIME table.
#include "core/name_hash.h"

#include "lantern/lantern.h"

namespace lantern {

uint32_t NameHash(const char *name, size_t length, char *upperOut) {
    uint32_t h = static_cast<uint32_t>(length);
    for (size_t i = 0; i < length; ++i) {
        char c = name[i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c & ~0x20);
        if (upperOut) upperOut[i] = c;
        h = ((h >> 23) | (h << 9)) +
            static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c)));
    }
    return h ^ (h >> 16);
}

}  // namespace lantern

extern "C" uint32_t httpexpGenerateHash(const char *name, int length, char *upperOut) {
    if (!name || length < 0) return 0;
    return lantern::NameHash(name, static_cast<size_t>(length), upperOut);
}

extern "C" uint32_t GenerateHashEx(const char *name) {
    if (!name) return 0;
    size_t n = 0;
    while (name[n]) ++n;
    return lantern::NameHash(name, n, nullptr);
}
