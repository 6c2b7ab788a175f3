// The policy file reader on arbitrary text: it never reads outside the text,
// and what it accepts is written and read back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "shadow/shadow_policy.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    using namespace zlk::shadow;
    PolicyFileReading first =
        ParsePolicyFileText(std::string_view(reinterpret_cast<const char *>(data), size));
    if (!first.whole) return 0;
    std::vector<const ShadowPolicy *> policies;
    for (const ShadowPolicy &p : first.policies) policies.push_back(&p);
    const std::string text = FormatPolicyFile(policies);
    PolicyFileReading second = ParsePolicyFileText(text);
    if (!second.whole || second.skipped != 0 || second.policies.size() != first.policies.size())
        std::abort();
    std::vector<const ShadowPolicy *> again;
    for (const ShadowPolicy &p : second.policies) again.push_back(&p);
    if (FormatPolicyFile(again) != text) std::abort();
    return 0;
}
