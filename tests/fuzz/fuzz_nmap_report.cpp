// nmap's XML report read line by line, as network discovery reads it from
// the pipe, and the scan parameters from a form.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "health/discover_rules.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 262144) return 0;
    std::vector<char> copy(data, data + size);
    const std::string_view text(copy.data(), copy.size());

    zlk::health::NmapXmlReader reader;
    std::vector<zlk::health::NmapHost> hosts;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        reader.Feed(text.substr(start, end - start), hosts);
        start = end + 1;
    }
    for (const auto &host : hosts) {
        if (host.address.empty()) std::abort();
        for (const auto &port : host.ports)
            if (port.port < 1 || port.port > 65535) std::abort();
    }

    const int prefix = zlk::health::MaskPrefixLength(text.substr(0, 32));
    if (prefix != -1 && (prefix < 16 || prefix > 32)) std::abort();
    if (zlk::health::ValidScanAddress(text) && (text.empty() || text[0] == '-')) std::abort();
    return 0;
}
