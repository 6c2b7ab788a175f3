// Form and cookie pairs through both pair parsers, with output buffers of
// exactly the stated capacity so that any write past them is caught.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lantern/lantern.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 3) return 0;
    const int index = data[0] % 8;
    const int nameCapacity = data[1] % 40;
    const int valueCapacity = data[2] % 40;
    const std::string text(reinterpret_cast<const char *>(data + 3), size - 3);

    std::vector<char> name(static_cast<size_t>(nameCapacity));
    std::vector<char> value(static_cast<size_t>(valueCapacity));
    int nameSize = nameCapacity, valueSize = valueCapacity;
    const char *next = nullptr;
    const int rc = HttpParseBuffer(text.c_str(), index, name.data(), &nameSize, value.data(),
                                   &valueSize, &next);
    Check(rc == 0 || rc == 61 || rc == 75 || rc == 22);
    if (rc == 0) {
        Check(nameSize < nameCapacity && valueSize < valueCapacity);
        Check(next >= text.c_str() && next <= text.c_str() + text.size());
    }

    // Look up the name of the first pair, and the login cookie.
    const std::string wanted = text.substr(0, text.find('='));
    for (const char *key : {wanted.c_str(), "lanternWMLlogin"}) {
        int found = valueCapacity;
        const int r = HttpFindNameAndValue(text.c_str(), key, value.data(), &found);
        Check(r == 0 || r == 61 || r == 75 || r == 22);
        if (r == 0) Check(found < valueCapacity);
    }
    return 0;
}
