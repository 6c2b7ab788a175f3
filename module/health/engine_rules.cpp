#include "engine_rules.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pagekit/escaping.h"

extern "C" const char *const healthStatusStringsTable[8] = {
    "HEALTH_STATUS_UP",     "HEALTH_STATUS_GREEN",        "HEALTH_STATUS_WARNING",
    "HEALTH_STATUS_YELLOW", "HEALTH_STATUS_UNKNOWN",      "HEALTH_STATUS_RED",
    "HEALTH_STATUS_DOWN",   "HEALTH_STATUS_CANT_CONNECT",
};

namespace {

// Icons by state: the "ZLK" icon and the group icon.
struct StateIcons {
    const char *item;
    const char *group;
};
constexpr StateIcons kIcons[8] = {
    {"/sys/login/ZLKstatus_normal.png", "/sys/login/GRPstatus_normal.png"},
    {"/sys/login/ZLKstatus_normal.png", "/sys/login/GRPstatus_normal.png"},
    {"/sys/login/ZLKstatus_warning.png", "/sys/login/GRPstatus_warning.png"},
    {"/sys/login/ZLKstatus_warning.png", "/sys/login/GRPstatus_warning.png"},
    {"/sys/login/ZLKstatus_unknown.png", "/sys/login/GRPstatus_unknown.png"},
    {"/sys/login/ZLKstatus_critical.png", "/sys/login/GRPstatus_critical.png"},
    {"/sys/login/ZLKstatus_critical.png", "/sys/login/GRPstatus_critical.png"},
    {"/sys/login/ZLKstatus_lostconn.png", "/sys/login/GRPstatus_lostconn.png"},
};
constexpr char kLabelIcon[] = "/sys/login/ZLKstatus_label.png";

bool StartsWith(const char *text, const char *prefix) {
    return text && std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

}  // namespace

extern "C" const char *GetZLKHealthIcon(const char *type, int state) {
    if (StartsWith(type, "LABEL")) return kLabelIcon;
    const StateIcons &icons = kIcons[state >= 0 && state < 8 ? state : 7];
    return StartsWith(type, "GROUP") ? icons.group : icons.item;
}

extern "C" int healthStatusStringToValue(const char *name) {
    if (!name) return -1;
    for (int i = 0; i < 8; ++i)
        if (std::strcmp(name, healthStatusStringsTable[i]) == 0) return i;
    return -1;
}

namespace zlk::health {
namespace {

constexpr std::string_view kOpenDefinition = "<ZLK_Health_Item_Definition>";
constexpr std::string_view kCloseDefinition = "</ZLK_Health_Item_Definition>";

enum class Found { Missing, Present, Unterminated };

// The text between <tag> and </tag> in scope.
Found Element(std::string_view scope, std::string_view tag, std::string_view &text) {
    const std::string open = "<" + std::string(tag) + ">";
    const std::string close = "</" + std::string(tag) + ">";
    const size_t start = scope.find(open);
    if (start == std::string_view::npos) return Found::Missing;
    const size_t from = start + open.size();
    const size_t end = scope.find(close, from);
    if (end == std::string_view::npos) return Found::Unterminated;
    text = scope.substr(from, end - from);
    return Found::Present;
}

// A text element with its capacity: refused when longer, never cut.
bool Text(std::string_view scope, std::string_view tag, size_t capacity, bool required,
          std::string &out, std::string &why, bool &missing) {
    std::string_view text;
    missing = false;
    switch (Element(scope, tag, text)) {
        case Found::Missing:
            missing = required;
            return !required;
        case Found::Unterminated:
            why = std::string(tag) + " is not terminated";
            return false;
        case Found::Present:
            break;
    }
    if (text.size() > capacity) {
        why = std::string(tag) + " is longer than " + std::to_string(capacity) + " characters";
        return false;
    }
    // An empty required element counts as missing: an empty type name would
    // be a prefix of every item's type.
    if (required && text.empty()) {
        missing = true;
        return false;
    }
    out.assign(text);
    return true;
}

bool Number(std::string_view text, long &out) {
    std::string s(text);
    const char *begin = s.c_str();
    while (*begin == ' ' || *begin == '\t') ++begin;
    if (!*begin) return false;
    char *end = nullptr;
    errno = 0;
    const long value = std::strtol(begin, &end, 10);
    while (*end == ' ' || *end == '\t') ++end;
    if (errno || *end) return false;
    out = value;
    return true;
}

bool ParseResult(std::string_view scope, TypeResult &r, std::string &why) {
    bool missing = false;
    std::string_view text;
    const Found value = Element(scope, "Value", text);
    if (value == Found::Present) {
        if (!Number(text, r.value)) return why = "Value is not a number", false;
    } else {
        if (value == Found::Unterminated) return why = "Value is not terminated", false;
        const Found notValue = Element(scope, "!Value", text);
        if (notValue != Found::Present || !Number(text, r.value))
            return why = "a Result needs a numeric Value or !Value", false;
        r.negated = true;
    }
    if (!Text(scope, "Return_Value", 63, true, r.returnValue, why, missing)) {
        if (missing) why = "a Result lacks Return_Value";
        return false;
    }
    r.state = healthStatusStringToValue(r.returnValue.c_str());
    if (r.state < 0) return why = "unknown state name " + r.returnValue, false;
    return Text(scope, "Result_Icon", 127, false, r.resultIcon, why, missing) &&
           Text(scope, "Click_Command", 127, false, r.clickCommand, why, missing) &&
           Text(scope, "Click_CommURL", 127, false, r.clickURL, why, missing);
}

int ParseDefinition(std::string_view def, TypeDefinition &out, std::string &why) {
    struct Field {
        const char *tag;
        size_t capacity;
        std::string TypeDefinition::*member;
        int missingCode;
    } fields[] = {
        {"Type_Name", 63, &TypeDefinition::typeName, 4},
        {"Display_Name", 511, &TypeDefinition::displayName, 5},
        {"Platform", 63, &TypeDefinition::platform, 6},
        {"Default_Port", 15, &TypeDefinition::defaultPort, 0},
    };
    for (const Field &f : fields) {
        bool missing = false;
        if (!Text(def, f.tag, f.capacity, f.missingCode != 0, out.*f.member, why, missing)) {
            if (missing) return why = std::string(f.tag) + " is missing", f.missingCode;
            return kTypeRefused;
        }
    }
    out.dontUsePort = def.find("<Dont_Use_Port") != std::string_view::npos;
    out.useCredentials = def.find("<Use_Credentials") != std::string_view::npos;
    std::string_view test;
    switch (Element(def, "Health_Test", test)) {
        case Found::Missing:
            return why = "Health_Test is missing", 7;
        case Found::Unterminated:
            return why = "Health_Test is not terminated", kTypeRefused;
        case Found::Present:
            break;
    }
    bool missing = false;
    if (!Text(test, "Command_Line", 255, true, out.commandLine, why, missing))
        return missing ? (why = "Command_Line is missing", 8) : kTypeRefused;
    size_t at = 0;
    while (true) {
        const size_t open = test.find("<Result>", at);
        if (open == std::string_view::npos) break;
        const size_t close = test.find("</Result>", open);
        if (close == std::string_view::npos) return why = "Result is not terminated", kTypeRefused;
        if (out.results.size() == kMaxResults) return why = "more than 5 Results", kTypeRefused;
        TypeResult r;
        if (!ParseResult(test.substr(open + 8, close - open - 8), r, why)) return kTypeRefused;
        out.results.push_back(std::move(r));
        at = close + 9;
    }
    return 0;
}

}  // namespace

int ParseZLKTypesText(std::string_view text, int index, TypeDefinition &out, std::string *why) {
    std::string reason;
    if (index <= 0) return 2;
    size_t at = 0;
    for (int n = 1;; ++n) {
        const size_t open = text.find(kOpenDefinition, at);
        if (open == std::string_view::npos) return 3;
        const size_t from = open + kOpenDefinition.size();
        const size_t close = text.find(kCloseDefinition, from);
        if (n == index) {
            if (close == std::string_view::npos) {
                if (why) *why = "the definition is not terminated";
                return kTypeRefused;
            }
            out = TypeDefinition{};
            const int rc = ParseDefinition(text.substr(from, close - from), out, reason);
            if (rc && why) *why = reason;
            return rc;
        }
        if (close == std::string_view::npos) return 3;
        at = close + kCloseDefinition.size();
    }
}

std::vector<TypeDefinition> LoadZLKTypesText(std::string_view text) {
    std::vector<TypeDefinition> all;
    if (text.size() < kMinTypesFileSize) return all;
    for (int index = 1;; ++index) {
        TypeDefinition def;
        std::string why;
        const int rc = ParseZLKTypesText(text, index, def, &why);
        if (rc == 3) break;
        if (rc == 0) {
            all.push_back(std::move(def));
        } else {
            std::printf("ZLK Health Engine Error: type definition %d refused (%d): %s\n", index, rc,
                        why.c_str());
            if (rc == kTypeRefused && why == "the definition is not terminated") break;
        }
    }
    return all;
}

}  // namespace zlk::health

namespace zlk::health {

bool SplitItemAddress(std::string_view address, std::string &host, std::string &path) {
    const size_t cut = address.find_first_of("/\\");
    const std::string_view name = address.substr(0, cut);
    if (name.empty() || name.size() > 253 || name[0] == '-') return false;
    for (char c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '_')
            return false;
    host.assign(name);
    path = cut == std::string_view::npos ? std::string() : std::string(address.substr(cut));
    return true;
}

bool ValidItemPort(std::string_view port) {
    if (port.empty()) return true;
    if (port.size() > 5) return false;
    long value = 0;
    for (char c : port) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
        value = value * 10 + (c - '0');
    }
    return value >= 1 && value <= 65535;
}

ExpandedCommand HECommandInterpreter(std::string_view commandTemplate, std::string_view address,
                                     std::string_view port, std::string_view path) {
    struct Word {
        std::string_view marker;
        const char *variable;
    };
    const Word words[] = {{"%ITEM_ADDR", "ZLK_ITEM_ADDR"}, {"%ITEM_PORT", "ZLK_ITEM_PORT"}};
    enum class Quote { None, Single, Double } quote = Quote::None;
    ExpandedCommand out;
    out.environment.emplace_back("ZLK_ITEM_ADDR",
                                 std::string(address.substr(0, address.find_first_of("/\\"))));
    out.environment.emplace_back("ZLK_ITEM_PORT", std::string(port) + std::string(path));
    for (size_t i = 0; i < commandTemplate.size();) {
        const Word *found = nullptr;
        for (const Word &w : words)
            if (commandTemplate.substr(i, w.marker.size()) == w.marker) found = &w;
        if (found) {
            const std::string ref = std::string("${") + found->variable + "}";
            switch (quote) {
                case Quote::None:
                    out.command += "\"" + ref + "\"";
                    break;
                case Quote::Double:
                    out.command += ref;
                    break;
                case Quote::Single:
                    out.command += "'\"" + ref + "\"'";
                    break;
            }
            i += found->marker.size();
            continue;
        }
        const char c = commandTemplate[i];
        out.command += c;
        ++i;
        if (c == '\\' && quote != Quote::Single && i < commandTemplate.size()) {
            out.command += commandTemplate[i++];  // an escaped character keeps its meaning
        } else if (c == '\'' && quote != Quote::Double) {
            quote = quote == Quote::Single ? Quote::None : Quote::Single;
        } else if (c == '"' && quote != Quote::Single) {
            quote = quote == Quote::Double ? Quote::None : Quote::Double;
        }
    }
    return out;
}

}  // namespace zlk::health

namespace zlk::health {

std::string ExpandClickURL(std::string_view urlTemplate, std::string_view host,
                           std::string_view port) {
    std::string out;
    for (size_t i = 0; i < urlTemplate.size();) {
        if (urlTemplate.substr(i, 10) == "%ITEM_ADDR") {
            out += UrlQueryValue(host);
            i += 10;
        } else if (urlTemplate.substr(i, 10) == "%ITEM_PORT") {
            out += UrlQueryValue(port);
            i += 10;
        } else {
            out += urlTemplate[i++];
        }
    }
    return out;
}

std::string BlanksToNbsp(std::string_view html) {
    std::string out;
    for (char c : html) {
        if (c == ' ')
            out += "&nbsp;";
        else
            out += c;
    }
    return out;
}

}  // namespace zlk::health
