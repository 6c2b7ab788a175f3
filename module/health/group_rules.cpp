#include "group_rules.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>

#include "pagekit/escaping.h"
#include "pagekit/form_fields.h"

namespace zlk::health {
namespace {

bool StartsWith(std::string_view text, std::string_view word) {
    return text.substr(0, word.size()) == word;
}

bool HasControl(std::string_view text) {
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

// A whole number in [low, high]; fallback when the text is not one, the
// nearest bound when it is out of range.
int Number(const std::string &text, int low, int high, int fallback) {
    if (text.empty()) return fallback;
    char *end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (end == text.c_str() || *end != '\0') return fallback;
    return static_cast<int>(std::clamp<long>(value, low, high));
}

bool On(const std::string &value) {
    return !value.empty() && value != "0" && value != "off";
}

constexpr int kPlaceMost = 10000;

// Severity of a state for WorstState.
int Severity(int state) {
    switch (state) {
        case 0:
        case 1:
            return 0;
        case 4:
            return 1;
        case 2:
        case 3:
            return 2;
        case 5:
        case 6:
            return 4;
        default:
            return 3;  // lost connection, and anything unknown
    }
}

}  // namespace

bool ValidGroupName(std::string_view name) {
    return !name.empty() && name.size() <= 255 && name.find('/') == std::string_view::npos &&
           name.find("..") == std::string_view::npos && name[0] != '.' && name[0] != '-' &&
           !HasControl(name);
}

bool ValidMapName(std::string_view name) {
    return ValidGroupName(name) && std::all_of(name.begin(), name.end(), [](char c) {
               return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' ||
                      c == '-';
           });
}

bool ValidColor(std::string_view color) {
    if (!color.empty() && color[0] == '#') {
        const std::string_view digits = color.substr(1);
        return (digits.size() == 3 || digits.size() == 6) &&
               std::all_of(digits.begin(), digits.end(),
                           [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
    }
    return !color.empty() && color.size() <= 20 &&
           std::all_of(color.begin(), color.end(),
                       [](char c) { return std::isalpha(static_cast<unsigned char>(c)); });
}

std::string EncodeFormPairs(const FormPairs &pairs) {
    std::string out;
    for (const auto &[name, value] : pairs) {
        if (!out.empty()) out += '&';
        out += UrlQueryValue(name) + "=" + UrlQueryValue(value);
    }
    return out;
}

bool ParseFormPairs(std::string_view body, FormPairs &out) {
    FormFields fields;
    if (!fields.Parse(body)) return false;
    out = fields.All();
    return true;
}

std::string GroupFileText(const FormPairs &pairs) {
    std::string out;
    for (const auto &[name, value] : pairs) {
        if (StartsWith(name, "HEALTH_MONITOR_SAVE_OPTIONS") || StartsWith(name, "GROUP_NAME") ||
            StartsWith(name, "PASSWORD"))
            continue;
        out += UrlQueryValue(name) + "=" + UrlQueryValue(value) + "\r\n";
    }
    return out;
}

std::string GroupFileToForm(std::string_view fileText) {
    const size_t end = fileText.find("\r\n\r\n");
    if (end != std::string_view::npos) fileText = fileText.substr(0, end);
    std::string out;
    out.reserve(fileText.size());
    for (size_t i = 0; i < fileText.size(); ++i) {
        if (fileText[i] == '\r' && i + 1 < fileText.size() && fileText[i + 1] == '\n') {
            out += '&';
            ++i;
        } else {
            out += fileText[i];
        }
    }
    return out;
}

bool UploadedFileText(std::string_view contentType, std::string_view body, std::string &out) {
    out.clear();
    const size_t at = contentType.find("boundary=");
    if (contentType.rfind("multipart/form-data", 0) != 0 || at == std::string_view::npos)
        return false;
    std::string_view boundary = contentType.substr(at + 9);
    boundary = boundary.substr(0, boundary.find(';'));
    if (boundary.size() >= 2 && boundary.front() == '"' && boundary.back() == '"')
        boundary = boundary.substr(1, boundary.size() - 2);
    if (boundary.empty() || boundary.size() > 70) return false;
    const std::string delimiter = "--" + std::string(boundary);
    size_t part = body.find(delimiter);
    while (part != std::string_view::npos) {
        const size_t headStart = part + delimiter.size();
        if (body.substr(headStart, 2) != "\r\n") return false;  // "--" closes the body
        const size_t headEnd = body.find("\r\n\r\n", headStart);
        if (headEnd == std::string_view::npos) return false;
        const std::string_view head = body.substr(headStart, headEnd - headStart);
        const size_t dataStart = headEnd + 4;
        const size_t next = body.find("\r\n" + delimiter, dataStart);
        if (next == std::string_view::npos) return false;
        if (head.find("filename=") != std::string_view::npos) {
            out.assign(body.substr(dataStart, next - dataStart));
            return true;
        }
        part = next + 2;
    }
    return false;
}

GroupItem ItemFromPairs(const FormPairs &pairs) {
    GroupItem item;
    for (const auto &[name, value] : pairs) {
        if (name == "MONITOR_NAME")
            item.name = value;
        else if (name == "MONITOR_TYPE")
            item.type = value;
        else if (name == "MONITOR_ADDRESS")
            item.address = value;
        else if (name == "MONITOR_PORT")
            item.port = value;
        else if (name == "USER_NAME")
            item.user = value;
        else if (name == "SINGLE_SIGN_ON_CREDENTIALS_FLAG")
            item.singleSignOn = On(value);
        else if (name == "MONITOR_LOCX")
            item.x = Number(value, -1, kPlaceMost, -1);
        else if (name == "MONITOR_LOCY")
            item.y = Number(value, -1, kPlaceMost, -1);
        else if (name == "HIDE_NORMAL_STATUS")
            item.hideNormal = On(value);
        else if (name == "TEXT_COLOR")
            item.textColor = ValidColor(value) ? value : "";
        else if (name == "TEXT_BACKGROUND")
            item.textBackground = ValidColor(value) ? value : "";
    }
    return item;
}

Group GroupFromPairs(const FormPairs &pairs) {
    Group group;
    GroupSettings &s = group.settings;
    FormPairs itemFields;
    auto closeItem = [&] {
        if (!itemFields.empty() && group.items.size() < kGroupItemsMost)
            group.items.push_back(ItemFromPairs(itemFields));
        itemFields.clear();
    };
    for (const auto &pair : pairs) {
        const std::string &name = pair.first, &value = pair.second;
        if (name == "MONITOR_NAME") {
            closeItem();
            itemFields.push_back(pair);
        } else if (name == "MONITOR_TYPE" || name == "MONITOR_ADDRESS" || name == "MONITOR_PORT" ||
                   name == "USER_NAME" || name == "SINGLE_SIGN_ON_CREDENTIALS_FLAG" ||
                   name == "MONITOR_LOCX" || name == "MONITOR_LOCY" ||
                   name == "HIDE_NORMAL_STATUS" || name == "TEXT_COLOR" ||
                   name == "TEXT_BACKGROUND" || name == "EDIT_FLAG") {
            if (!itemFields.empty()) itemFields.push_back(pair);
        } else if (name == "MONITOR_OPTION") {
            s.monitorOption = value;
        } else if (name == "HEALTH_MONITOR_FULL_SCREEN") {
            s.fullScreen = true;
        } else if (name == "HEALTH_MONITOR_PAGE_TITLE") {
            s.title = value;
        } else if (name == "HEALTH_MONITOR_REFRESH_RATE") {
            s.refreshSeconds = Number(value, kRefreshLeast, kRefreshMost, s.refreshSeconds);
        } else if (name == "HEALTH_MONITOR_SUSPECT_NOTIFY") {
            s.suspectNotify = On(value);
        } else if (name == "HEALTH_MONITOR_CRITICAL_NOTIFY") {
            s.criticalNotify = On(value);
        } else if (name == "HEALTH_MONITOR_NOTIFY_FIRST_TIME_SUSPECT") {
            s.firstSuspect = Number(value, 0, kNotifyMinutesMost, 0);
        } else if (name == "HEALTH_MONITOR_NOTIFY_OTHER_TIME_SUSPECT") {
            s.otherSuspect = Number(value, 0, kNotifyMinutesMost, 0);
        } else if (name == "HEALTH_MONITOR_NOTIFY_FIRST_TIME_CRITICAL") {
            s.firstCritical = Number(value, 0, kNotifyMinutesMost, 0);
        } else if (name == "HEALTH_MONITOR_NOTIFY_OTHER_TIME_CRITICAL") {
            s.otherCritical = Number(value, 0, kNotifyMinutesMost, 0);
        } else if (name == "BACKGROUND_GIF") {
            s.background = ValidMapName(value) ? value : "";
        }
    }
    closeItem();
    return group;
}

FormPairs PairsFromGroup(const Group &group) {
    const GroupSettings &s = group.settings;
    FormPairs out;
    auto add = [&](const char *name, std::string value) {
        out.emplace_back(name, std::move(value));
    };
    if (!s.monitorOption.empty()) add("MONITOR_OPTION", s.monitorOption);
    if (s.fullScreen) add("HEALTH_MONITOR_FULL_SCREEN", "on");
    add("HEALTH_MONITOR_PAGE_TITLE", s.title);
    add("HEALTH_MONITOR_REFRESH_RATE", std::to_string(s.refreshSeconds));
    if (s.suspectNotify) add("HEALTH_MONITOR_SUSPECT_NOTIFY", "on");
    if (s.criticalNotify) add("HEALTH_MONITOR_CRITICAL_NOTIFY", "on");
    add("HEALTH_MONITOR_NOTIFY_FIRST_TIME_SUSPECT", std::to_string(s.firstSuspect));
    add("HEALTH_MONITOR_NOTIFY_OTHER_TIME_SUSPECT", std::to_string(s.otherSuspect));
    add("HEALTH_MONITOR_NOTIFY_FIRST_TIME_CRITICAL", std::to_string(s.firstCritical));
    add("HEALTH_MONITOR_NOTIFY_OTHER_TIME_CRITICAL", std::to_string(s.otherCritical));
    if (!s.background.empty()) add("BACKGROUND_GIF", s.background);
    for (const GroupItem &item : group.items) {
        add("MONITOR_NAME", item.name);
        add("MONITOR_TYPE", item.type);
        add("MONITOR_ADDRESS", item.address);
        if (!item.port.empty()) add("MONITOR_PORT", item.port);
        if (!item.user.empty()) add("USER_NAME", item.user);
        if (item.singleSignOn) add("SINGLE_SIGN_ON_CREDENTIALS_FLAG", "on");
        if (item.x >= 0) add("MONITOR_LOCX", std::to_string(item.x));
        if (item.y >= 0) add("MONITOR_LOCY", std::to_string(item.y));
        if (item.hideNormal) add("HIDE_NORMAL_STATUS", "on");
        if (!item.textColor.empty()) add("TEXT_COLOR", item.textColor);
        if (!item.textBackground.empty()) add("TEXT_BACKGROUND", item.textBackground);
    }
    return out;
}

std::string GroupCookieValue(std::string_view header) {
    const std::string_view name = kGroupCookie;
    size_t at = 0;
    while (at < header.size()) {
        while (at < header.size() && (header[at] == ' ' || header[at] == ';')) ++at;
        if (header.substr(at, name.size()) == name && at + name.size() < header.size() &&
            header[at + name.size()] == '=') {
            const size_t start = at + name.size() + 1;
            const size_t end = header.find_first_of(";\r\n", start);
            return std::string(header.substr(
                start, end == std::string_view::npos ? std::string_view::npos : end - start));
        }
        const size_t next = header.find(';', at);
        if (next == std::string_view::npos) break;
        at = next + 1;
    }
    return {};
}

bool IsDraftReference(std::string_view value) {
    return value.size() == 33 && value[0] == '@' &&
           std::all_of(value.begin() + 1, value.end(), [](char c) {
               return std::isdigit(static_cast<unsigned char>(c)) || (c >= 'a' && c <= 'f');
           });
}

int WorstState(const std::vector<int> &states) {
    if (states.empty()) return 4;
    int worst = states[0];
    for (int state : states)
        if (Severity(state) > Severity(worst)) worst = state;
    return worst;
}

MailKind MailKindOf(int state) {
    switch (state) {
        case 2:
        case 3:
            return MailKind::Suspect;
        case 5:
            return MailKind::Critical;
        case 6:
            return MailKind::Down;
        case 7:
            return MailKind::NoContact;
        default:
            return MailKind::None;
    }
}

long MailWindow(long elapsed, long firstMinutes, long repeatMinutes, long refreshSeconds) {
    if (elapsed < 0 || firstMinutes < 0 || repeatMinutes < 0 || refreshSeconds < 0) return -1;
    const long first = firstMinutes * 60, period = repeatMinutes * 60;
    const long slack = refreshSeconds + 2;
    if (elapsed < first) return -1;
    const long since = elapsed - first;
    if (period == 0 || since < period) return since <= slack ? 0 : -1;
    return since % period <= slack ? since / period : -1;
}

MailText GroupMailText(MailKind kind, const std::string &name, const std::string &address,
                       const std::string &port) {
    switch (kind) {
        case MailKind::Suspect:
            return {"Health Monitor suspect condition",
                    "Suspect health condition detected on " + name + " : " + address + ":" + port};
        case MailKind::Critical:
            return {"Health Monitor critical condition.",
                    "Critical health condition detected on " + name + " : " + address + ":" + port};
        case MailKind::Down:
            // The mail service reads a text beginning with "@" as a file to
            // attach: an item's name must never lead.
            return {"Health Monitor Item does not respond.",
                    (name[0] == '@' ? " " : "") + name + " is down (" + address + ":" + port + ")"};
        case MailKind::NoContact:
            return {"Health Monitor; Communciation Error",
                    "Unable to communicate with " + name + " : " + address + ":" + port};
        case MailKind::None:
            break;
    }
    return {};
}

bool MailLedger::Claim(const std::string &itemKey, int64_t episode, long window) {
    if (window < 0) return false;
    auto it = entries_.find(itemKey);
    if (it == entries_.end()) {
        if (entries_.size() >= kMost) {
            auto oldest = std::min_element(
                entries_.begin(), entries_.end(),
                [](const auto &a, const auto &b) { return a.second.used < b.second.used; });
            entries_.erase(oldest);
        }
        it = entries_.emplace(itemKey, Entry{}).first;
    }
    Entry &entry = it->second;
    entry.used = ++tick_;
    if (entry.episode != episode) {
        entry.episode = episode;
        entry.window = -1;
    }
    if (window <= entry.window) return false;
    entry.window = window;
    return true;
}

}  // namespace zlk::health
