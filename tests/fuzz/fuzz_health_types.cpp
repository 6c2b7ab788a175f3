// The health engine's type definition file, the Nagios statistics line, and
// the group pages' group files, uploads and cookie, from unterminated input
// of a given length.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "health/engine_rules.h"
#include "health/group_rules.h"
#include "health/health_rules.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 65536) return 0;
    // An exact copy without terminator: reading past the length is caught.
    std::vector<char> copy(data, data + size);
    const std::string_view text(copy.data(), copy.size());

    for (const auto &def : zlk::health::LoadZLKTypesText(text)) {
        // Refused, never cut: whatever was accepted fits its capacity.
        Check(!def.typeName.empty() && def.typeName.size() <= 63);
        Check(def.displayName.size() <= 511 && def.platform.size() <= 63);
        Check(def.defaultPort.size() <= 15 && def.commandLine.size() <= 255);
        Check(def.results.size() <= zlk::health::kMaxResults);
        for (const auto &r : def.results) Check(r.state >= 0 && r.state < 8);
    }
    if (auto counts = zlk::health::ParseServiceCounts(text)) {
        const int light = zlk::health::TrafficLightOf(*counts);
        Check(light == 1 || light == 2 || light == 3 || light == 10);
    }
    zlk::health::RefreshRequest refresh;
    if (zlk::health::ParseRefreshQuery(text, refresh) == zlk::health::RefreshParse::Valid)
        Check(refresh.seconds >= 0 && refresh.seconds <= 300);

    // A group read from any file is written and read back unchanged.
    zlk::health::FormPairs pairs;
    if (zlk::health::ParseFormPairs(zlk::health::GroupFileToForm(text), pairs)) {
        const auto group = zlk::health::GroupFromPairs(pairs);
        const auto written = zlk::health::PairsFromGroup(group);
        zlk::health::FormPairs again;
        Check(zlk::health::ParseFormPairs(
            zlk::health::GroupFileToForm(zlk::health::GroupFileText(written)), again));
        Check(zlk::health::PairsFromGroup(zlk::health::GroupFromPairs(again)) == written);
        for (const auto &item : group.items)
            Check(item.textColor.empty() || zlk::health::ValidColor(item.textColor));
    }
    std::string file;
    if (zlk::health::UploadedFileText("multipart/form-data; boundary=b", text, file))
        Check(file.size() < size);
    const std::string cookie = zlk::health::GroupCookieValue(text);
    Check(cookie.find_first_of(";\r\n") == std::string::npos);
    return 0;
}
