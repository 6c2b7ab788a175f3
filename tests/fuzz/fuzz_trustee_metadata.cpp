// The "brellow.metadata2" parser on arbitrary bytes: never a read past the
// value (the input is copied to a block of exactly its size), and only whole
// trustee entries present.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "trustees.h"

namespace inv = zlk::inventory;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > inv::kMetadataBufferSize) return 0;
    std::unique_ptr<unsigned char[]> copy(new unsigned char[size ? size : 1]);
    if (size) std::memcpy(copy.get(), data, size);
    inv::FileMetadata metadata;
    const bool present = inv::ParseFileMetadata(copy.get(), size, metadata);
    if (present != (size >= inv::kMetadataMinimum)) std::abort();
    const size_t room =
        size >= inv::kTrusteeOffset ? (size - inv::kTrusteeOffset) / inv::kTrusteeSize : 0;
    if (metadata.trustees.size() > room) std::abort();
    return 0;
}
