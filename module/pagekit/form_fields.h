// The fields of an urlencoded form body, by name.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zlk {

class FormFields {
  public:
    // Reads "name=value&..." ("+" is a blank, %-escapes decoded). False, with
    // nothing kept, when a name or value would hold a NUL byte.
    bool Parse(std::string_view body);
    // The first value of name, or null when the form has no such field.
    const std::string *Find(std::string_view name) const;
    // The first value of name, "" when absent.
    std::string Value(std::string_view name) const;
    // Every field, in the order the form sent them.
    const std::vector<std::pair<std::string, std::string>> &All() const { return fields_; }

  private:
    std::vector<std::pair<std::string, std::string>> fields_;
};

}  // namespace zlk
