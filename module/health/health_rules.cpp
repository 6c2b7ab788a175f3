#include "health_rules.h"

#include <strings.h>

#include <cctype>
#include <climits>

#include "pagekit/escaping.h"

namespace zlk::health {
namespace {

bool StartsWithNoCase(std::string_view text, std::string_view word) {
    return text.size() >= word.size() && strncasecmp(text.data(), word.data(), word.size()) == 0;
}

size_t FindNoCase(std::string_view text, std::string_view word) {
    for (size_t at = 0; at + word.size() <= text.size(); ++at)
        if (StartsWithNoCase(text.substr(at), word)) return at;
    return std::string_view::npos;
}

void SkipBlanks(std::string_view text, size_t &at) {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
}

// Decimal digits at text[at]; false when there are none or they overflow.
bool ReadNumber(std::string_view text, size_t &at, long &out) {
    SkipBlanks(text, at);
    if (at >= text.size() || !std::isdigit(static_cast<unsigned char>(text[at]))) return false;
    long value = 0;
    while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) {
        const int digit = text[at++] - '0';
        if (value > (LONG_MAX - digit) / 10) return false;
        value = value * 10 + digit;
    }
    out = value;
    return true;
}

}  // namespace

std::optional<ServiceCounts> ParseServiceCounts(std::string_view line) {
    // Only the "Services Ok/Warn/Unk/Crit" line: others ("Active Services
    // Last 1/5/15/60 min") also hold four numbers.
    const size_t word = FindNoCase(line, "Services Ok");
    if (word == std::string_view::npos) return std::nullopt;
    size_t at = line.find(':', word);
    if (at == std::string_view::npos) return std::nullopt;
    ++at;
    long numbers[4];
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            SkipBlanks(line, at);
            if (at >= line.size() || line[at] != '/') return std::nullopt;
            ++at;
        }
        if (!ReadNumber(line, at, numbers[i])) return std::nullopt;
    }
    return ServiceCounts{numbers[0], numbers[1], numbers[2], numbers[3]};
}

int TrafficLightOf(const ServiceCounts &counts) {
    if (counts.critical) return 3;
    if (counts.warning) return 2;
    if (counts.unknown) return 10;
    return 1;
}

RefreshParse ParseRefreshQuery(std::string_view query, RefreshRequest &out) {
    if (query.empty() || query[0] != '?') return RefreshParse::NotRefresh;
    query.remove_prefix(1);
    if (StartsWithNoCase(query, "NOUPDATE")) {
        out = {false, 0};
        return RefreshParse::Valid;
    }
    if (!StartsWithNoCase(query, "UPDATE")) return RefreshParse::NotRefresh;
    query.remove_prefix(6);
    size_t at = 0;
    long seconds = 0;
    SkipBlanks(query, at);
    // No number: no delay, as before.
    if (at < query.size() && query[at] != '&' && (!ReadNumber(query, at, seconds) || seconds > 300))
        return RefreshParse::Invalid;
    // Anything after the number other than a further query part is refused.
    if (at < query.size() && query[at] != '&') return RefreshParse::Invalid;
    out = {true, static_cast<int>(seconds)};
    return RefreshParse::Valid;
}

bool ParseFormFields(std::string_view body, std::map<std::string, std::string> &out) {
    out.clear();
    while (!body.empty()) {
        const size_t end = body.find('&');
        std::string_view field = body.substr(0, end);
        body = end == std::string_view::npos ? std::string_view() : body.substr(end + 1);
        while (!field.empty() && (field.back() == '\r' || field.back() == '\n'))
            field.remove_suffix(1);
        if (field.empty()) continue;
        const size_t equals = field.find('=');
        std::string name, value;
        if (!DecodeFormValue(field.substr(0, equals), true, name)) return false;
        if (equals != std::string_view::npos &&
            !DecodeFormValue(field.substr(equals + 1), true, value))
            return false;
        out.emplace(std::move(name), std::move(value));
    }
    return true;
}

NagiosFormParse ParseNagiosUserForm(std::string_view body, NagiosUserForm &out) {
    out = NagiosUserForm{};
    std::map<std::string, std::string> fields;
    if (!ParseFormFields(body, fields)) return NagiosFormParse::Malformed;
    constexpr size_t kMost = 128;
    for (const auto &[name, value] : fields) {
        if (name == "USERNAME")
            out.user = value;
        else if (name == "PASSWORD")
            out.password = value;
        else if (name == "CPASSWORD")
            out.confirm = value;
        else if (name == "OPERATION1")
            out.operation = NagiosOperation::Create;
        else if (name == "OPERATION2" && out.operation == NagiosOperation::None)
            out.operation = NagiosOperation::Delete;
        else
            continue;
        if (value.size() > kMost) return NagiosFormParse::TooLong;
    }
    return NagiosFormParse::Ok;
}

bool ValidNagiosUserName(std::string_view name) {
    if (name.empty() || name.size() > 128 || name[0] == '-') return false;
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7f || c == ':' || c == ' ') return false;
    return true;
}

std::string GridNodeFromHostOutput(std::string_view output, std::string_view hostName) {
    constexpr std::string_view kPointer = "domain name pointer ";
    std::string node(hostName);
    const size_t at = output.find(kPointer);
    if (at != std::string_view::npos) {
        std::string_view rest = output.substr(at + kPointer.size());
        rest = rest.substr(0, rest.find_first_of(" \t\r\n"));
        if (!rest.empty()) node.assign(rest);
    }
    if (!node.empty() && node.back() == '.') node.pop_back();
    return node;
}

std::vector<std::string> ComponentsAfterService(std::string_view path) {
    std::vector<std::string> parts;
    size_t at = 0;
    while (at < path.size()) {
        size_t end = path.find('/', at);
        if (end == std::string_view::npos) end = path.size();
        if (end > at) parts.emplace_back(path.substr(at, end - at));
        at = end + 1;
    }
    if (!parts.empty()) parts.erase(parts.begin());
    return parts;
}

}  // namespace zlk::health
