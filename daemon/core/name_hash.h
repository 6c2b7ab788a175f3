#pragma once

#include <cstddef>
#include <cstdint>

namespace lantern {

inline constexpr uint32_t kHashBuckets = 64;

// h = length; per byte (ASCII letters upper-cased, taken as signed char):
// h = ror(h, 23) + c; result h ^ (h >> 16). upperOut (may be null) receives
// the upper-cased name.
uint32_t NameHash(const char *name, size_t length, char *upperOut = nullptr);

inline uint32_t HashBucket(uint32_t hash) {
    return hash & (kHashBuckets - 1);
}

}  // namespace lantern
