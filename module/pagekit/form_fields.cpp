#include "form_fields.h"

#include "escaping.h"

namespace zlk {

bool FormFields::Parse(std::string_view body) {
    std::vector<std::pair<std::string, std::string>> fields;
    while (!body.empty()) {
        const size_t amp = body.find('&');
        const std::string_view pair = body.substr(0, amp);
        body.remove_prefix(amp == std::string_view::npos ? body.size() : amp + 1);
        if (pair.empty()) continue;
        const size_t eq = pair.find('=');
        std::string name, value;
        if (!DecodeFormValue(pair.substr(0, eq), true, name)) return false;
        if (eq != std::string_view::npos && !DecodeFormValue(pair.substr(eq + 1), true, value))
            return false;
        fields.emplace_back(std::move(name), std::move(value));
    }
    fields_ = std::move(fields);
    return true;
}

const std::string *FormFields::Find(std::string_view name) const {
    for (const auto &[key, value] : fields_)
        if (key == name) return &value;
    return nullptr;
}

std::string FormFields::Value(std::string_view name) const {
    const std::string *value = Find(name);
    return value ? *value : std::string();
}

}  // namespace zlk
