// The inventory pages' request parsers on arbitrary input: row commands,
// progress queries and both form bodies.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "inventory_rules.h"

namespace inv = zlk::inventory;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 16384) return 0;
    const std::string input(reinterpret_cast<const char *>(data), size);
    if (auto row = inv::ParseFindCommand(input); row && row->type > 19) std::abort();
    (void)inv::ParseDoitCommand(input);
    if (auto p = inv::ParseProgressQuery(input); p && (p->mode < 0 || p->mode > 9)) std::abort();
    (void)inv::SplitFindQuery(input);
    inv::CustomRequest custom;
    std::string error;
    if (inv::ParseCustomBody(input, custom, error) && custom.pattern.empty()) std::abort();
    inv::ActionRequest action;
    if (inv::ParseActionBody(input, action, error))
        for (const std::string &entry : action.entries)
            if (entry.empty() || entry.size() > inv::kLongestInfo ||
                entry.find('\0') != std::string::npos)
                std::abort();
    if (auto target = inv::FindFormField(input, "TARGETDIR");
        target && target->find('\0') != std::string::npos)
        std::abort();
    std::string relative;
    if (inv::ShiftRelativePath(input, "/vol", "/shadow", relative) == 0 &&
        (relative.find("/../") != std::string::npos || relative.find("/./") != std::string::npos))
        std::abort();
    return 0;
}
