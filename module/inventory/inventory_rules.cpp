// Parsing rules of the inventory pages.
#include "inventory_rules.h"

namespace zlk::inventory {

namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool StartsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// The form's fields in order, split on the raw "&" before decoding, so that
// a decoded value may hold "&" or "=".
std::vector<std::pair<std::string_view, std::string_view>> Fields(std::string_view body) {
    std::vector<std::pair<std::string_view, std::string_view>> fields;
    while (!body.empty()) {
        const size_t end = body.find('&');
        const std::string_view field = body.substr(0, end);
        const size_t equals = field.find('=');
        if (!field.empty())
            fields.emplace_back(field.substr(0, equals), equals == std::string_view::npos
                                                             ? std::string_view()
                                                             : field.substr(equals + 1));
        if (end == std::string_view::npos) break;
        body.remove_prefix(end + 1);
    }
    return fields;
}

std::optional<RowCommand> ParseRow(std::string_view rest, bool twoDigitType) {
    RowCommand row;
    const size_t first = rest.find('_');
    if (first == std::string_view::npos) return std::nullopt;
    const std::string_view type = rest.substr(0, first);
    if (twoDigitType) {
        if (type.size() != 2 || (type[0] != '0' && type[0] != '1') || type[1] < '0' ||
            type[1] > '9')
            return std::nullopt;
        row.type = (type[0] == '1' ? 10 : 0) + (type[1] - '0');
    } else {
        const auto value = ParseDecimal(type);
        if (!value || *value < 50) return std::nullopt;
        row.type = static_cast<int>(*value - 50);
    }
    rest.remove_prefix(first + 1);
    const size_t second = rest.find('_');
    if (second == std::string_view::npos) return std::nullopt;
    const auto index = ParseDecimal(rest.substr(0, second));
    if (!index) return std::nullopt;
    row.index = *index;
    const auto name = DecodeField(rest.substr(second + 1), false);
    if (!name) return std::nullopt;
    row.name = *name;
    return row;
}

}  // namespace

std::optional<std::string> DecodeField(std::string_view text, bool plusIsBlank) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '+' && plusIsBlank) {
            c = ' ';
        } else if (c == '%') {
            if (i + 2 >= text.size()) return std::nullopt;
            const int high = HexValue(text[i + 1]), low = HexValue(text[i + 2]);
            if (high < 0 || low < 0) return std::nullopt;
            c = static_cast<char>(high * 16 + low);
            i += 2;
        }
        if (c == 0) return std::nullopt;
        out += c;
    }
    return out;
}

std::optional<uint32_t> ParseHexCriterion(std::string_view text) {
    if (text.empty() || text.size() > 8) return std::nullopt;
    uint32_t value = 0;
    for (char c : text) {
        const int digit = HexValue(c);
        if (digit < 0) return std::nullopt;
        value = value * 16 + static_cast<uint32_t>(digit);
    }
    return value;
}

std::optional<uint32_t> ParseDecimal(std::string_view text) {
    if (text.empty() || text.size() > 9) return std::nullopt;
    uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<uint32_t>(c - '0');
    }
    return value;
}

std::optional<RowCommand> ParseFindCommand(std::string_view rest) {
    return ParseRow(rest, true);
}

std::optional<RowCommand> ParseDoitCommand(std::string_view rest) {
    return ParseRow(rest, false);
}

FindQuery SplitFindQuery(std::string_view query) {
    FindQuery out;
    const size_t split = query.find("//");
    out.path = std::string(query.substr(0, split));
    if (split == std::string_view::npos || split + 2 >= query.size()) return out;
    const char kind = query[split + 2];
    out.customType = kind == 'P' ? 1 : kind == 'S' ? 2 : 0;
    out.mirrorPath = std::string(query.substr(split + 3));
    return out;
}

std::optional<ProgressQuery> ParseProgressQuery(std::string_view info) {
    constexpr std::string_view kWord = "?/progress_";
    const size_t at = info.find(kWord);
    if (at == std::string_view::npos) return std::nullopt;
    info.remove_prefix(at + kWord.size());
    if (info.size() < 3 || info[0] < '0' || info[0] > '9' || info[1] != '_') return std::nullopt;
    const auto slot = ParseDecimal(info.substr(2));
    if (!slot) return std::nullopt;
    return ProgressQuery{info[0] - '0', *slot};
}

std::optional<std::string> FindFormField(std::string_view body, std::string_view name) {
    for (const auto &[field, raw] : Fields(body))
        if (field == name) return DecodeField(raw, true);
    return std::nullopt;
}

bool ParseCustomBody(std::string_view body, CustomRequest &out, std::string &error) {
    out = CustomRequest{};
    for (const auto &[name, raw] : Fields(body)) {
        const auto value = DecodeField(raw, true);
        if (!value) {
            error = std::string(name);
            return false;
        }
        if (name == "SEARCHSTRING") {
            if (value->empty() || value->size() > 1024) {
                error = "SEARCHSTRING";
                return false;
            }
            out.pattern = *value;
            continue;
        }
        if (name == "SUBDIRFLAG") {
            out.subdirectories = true;
            continue;
        }
        uint32_t *target = name == "OPERATION"  ? &out.operation
                           : name == "OWNER"    ? &out.owner
                           : name == "MODIFIED" ? &out.modified
                           : name == "ACCESSED" ? &out.accessed
                           : name == "CREATED"  ? &out.changed
                           : name == "SIZES"    ? &out.size
                                                : nullptr;
        const bool range = StartsWith(name, "DRANGE"), sizeRange = StartsWith(name, "SRANGE");
        if (target == nullptr && !range && !sizeRange) continue;
        // Owners of id 65534 are told apart by the name the storage system
        // gives them: "0000fffe:<name>".
        std::string_view text = *value;
        if (target == &out.owner && text.size() > 9 && text[8] == ':') {
            out.ownerName = std::string(text.substr(9));
            text = text.substr(0, 8);
        }
        const auto number = ParseHexCriterion(text);
        if (!number) {
            error = std::string(name);
            return false;
        }
        if (target == &out.owner && *number != 0xFFFEu) out.ownerName.clear();  // 65534
        if (target != nullptr) {
            *target = *number;
        } else if (range) {
            // Only the criteria whose checkbox came first (and set them to 0)
            // take the range: others stay unset.
            for (uint32_t *criterion : {&out.modified, &out.accessed, &out.changed})
                if (*criterion != kNoCriterion) *criterion |= *number;
        } else {
            if (out.size == kNoCriterion) out.size = 0;
            out.size |= *number;
        }
    }
    return true;
}

bool ParseActionBody(std::string_view body, ActionRequest &out, std::string &error) {
    out = ActionRequest{};
    std::string moveTarget, copyTarget;
    for (const auto &[name, raw] : Fields(body)) {
        const auto value = DecodeField(raw, true);
        if (!value) {
            error = std::string(name);
            return false;
        }
        if (name == "CUSTOMTYPE") {
            if (!value->empty() && (*value)[0] >= '0' && (*value)[0] <= '2')
                out.direction = (*value)[0] - '0';
        } else if (name == "DELETE") {
            out.action = FileAction::Delete;
        } else if (name == "MOVE") {
            out.action = FileAction::Move;
        } else if (name == "COPY") {
            out.action = FileAction::Copy;
        } else if (name == "SHIFT") {
            out.action = FileAction::Shift;
        } else if (name == "TARGETDIR") {
            moveTarget = *value;
        } else if (name == "CTARGETDIR") {
            copyTarget = *value;
        } else if (name == "SOURCEPATH") {
            out.sourcePath = *value;
        } else if (name == "MIRRORPATH") {
            out.mirrorPath = *value;
        } else if (name == "ENTRY_NUMBER") {
            if (value->empty() || value->size() > kLongestInfo) {
                error = "ENTRY_NUMBER";
                return false;
            }
            out.entries.push_back(*value);
        }
    }
    out.targetDirectory = out.action == FileAction::Copy ? copyTarget : moveTarget;
    return true;
}

std::string MoveTarget(std::string_view directory, std::string_view path) {
    const size_t slash = path.rfind('/');
    const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    std::string target(directory);
    if (target.empty() || target.back() != '/') target += '/';
    return target + std::string(last);
}

int ShiftRelativePath(std::string_view path, std::string_view sourceRoot,
                      std::string_view mirrorRoot, std::string &relative) {
    while (sourceRoot.size() > 1 && sourceRoot.back() == '/') sourceRoot.remove_suffix(1);
    if (sourceRoot.size() >= path.size()) return -101;
    if (!StartsWith(path, sourceRoot) || path[sourceRoot.size()] != '/') return -102;
    std::string_view rest = path.substr(sourceRoot.size());
    for (std::string_view walk = rest; !walk.empty();) {
        walk.remove_prefix(1);  // the "/"
        const size_t end = walk.find('/');
        const std::string_view part = walk.substr(0, end);
        if (part.empty() || part == "." || part == "..") return -102;
        if (end == std::string_view::npos) break;
        walk.remove_prefix(end);
    }
    if (rest.size() + mirrorRoot.size() > kLongestInfo) return -103;
    relative = std::string(rest);
    return 0;
}

bool ShiftLeavesAlone(std::string_view relative, std::string_view volumeName) {
    return StartsWith(relative, "/._BRELLOW") || StartsWith(relative, "/~VRDINFO.") ||
           relative == "/" + std::string(volumeName) + "_Inventory.html";
}

}  // namespace zlk::inventory
