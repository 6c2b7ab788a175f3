// Percent decoding and URL escaping of unterminated input of a given length.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "http/request_parser.h"
#include "lantern/lantern.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 4096) return 0;
    // An exact copy without terminator: reading past the length is caught.
    std::vector<char> src(data, data + size);
    const int length = static_cast<int>(size);

    std::vector<char> decoded(size + 1);
    char *end = HttpUnConvertName(src.data(), decoded.data(), length);
    Check(end >= decoded.data() && end <= decoded.data() + size && *end == '\0');

    // The parser's bounded form into a small buffer.
    char small[16];
    const int n = lantern::DecodePercent(src.data(), length, small, sizeof small);
    Check(n >= 0 && n < static_cast<int>(sizeof small) && small[n] == '\0');

    std::vector<char> escaped(3 * size + 1);
    end = HTMLConvertName(src.data(), escaped.data(), length);
    Check(end >= escaped.data() && end < escaped.data() + escaped.size() && *end == '\0');
    return 0;
}
