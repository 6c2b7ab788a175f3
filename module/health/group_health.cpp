// A group item's health as the health engine reports it, and the mail sent
// when an item stays suspect or critical.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "engine_items.h"
#include "engine_rules.h"
#include "group_internal.h"
#include "health_internal.h"
#include "pagekit/page_pieces.h"

namespace zlk::health {
namespace {

// Groups shown inside groups are followed this deep (a group naming itself,
// or two naming each other, end here).
constexpr int kGroupDepthMost = 3;

std::mutex g_mailMutex;
MailLedger g_mailLedger;

bool StartsWith(const std::string &text, const char *word) {
    return text.rfind(word, 0) == 0;
}

// The group a GROUP item shows: its address, else its name.
const std::string &GroupOfItem(const GroupItem &item) {
    return item.address.empty() ? item.name : item.address;
}

}  // namespace

ItemHealth getItemHealth(HWORK work, const std::string &login, const GroupItem &item, int depth) {
    ItemHealth health;
    if (StartsWith(item.type, "LABEL")) {
        health.state = 0;
        health.icon = GetZLKHealthIcon(item.type.c_str(), 0);
        return health;
    }
    if (StartsWith(item.type, "GROUP")) {
        std::vector<int> states;
        std::string text;
        FormPairs pairs;
        if (depth < kGroupDepthMost && ReadGroupFile(work, GroupOfItem(item), text) == 0 &&
            ParseFormPairs(GroupFileToForm(text), pairs)) {
            for (const GroupItem &inner : GroupFromPairs(pairs).items)
                states.push_back(getItemHealth(work, login, inner, depth + 1).state);
        }
        health.state = WorstState(states);
        health.icon = GetZLKHealthIcon(item.type.c_str(), health.state);
        return health;
    }
    std::string user, password;
    ItemCredentials(work, login, item, user, password);
    int valid = 0;
    health.state = CheckItemHealthAt(item.type, item.name, item.address, item.port, user, password,
                                     &health.icon, &health.seconds, &valid, MonotonicMs(),
                                     &health.changedAtMs);
    health.credentialsValid = valid != 0;
    if (!password.empty()) explicit_bzero(password.data(), password.size());
    return health;
}

int ScaledRefreshSeconds(const GroupSettings &settings) {
    const int64_t seconds = settings.refreshSeconds / HealthTimeScale();
    return static_cast<int>(std::max<int64_t>(seconds, 1));
}

void DoMailNotification(const GroupSettings &settings, const GroupItem &item, int state,
                        int64_t changedAtMs, int64_t nowMs) {
    const MailKind kind = MailKindOf(state);
    if (kind == MailKind::None) return;
    const bool suspect = kind == MailKind::Suspect;
    if (!(suspect ? settings.suspectNotify : settings.criticalNotify)) return;
    // Elapsed time on the family's time scale, so that F and R (minutes) and
    // the refresh rate keep their meaning when tests run faster.
    const long elapsed = static_cast<long>((nowMs - changedAtMs) * HealthTimeScale() / 1000);
    const long window = MailWindow(
        elapsed, suspect ? settings.firstSuspect : settings.firstCritical,
        suspect ? settings.otherSuspect : settings.otherCritical, settings.refreshSeconds);
    if (window < 0) return;
    const std::string key =
        item.type + '\n' + item.name + '\n' + item.address + '\n' + item.port + '\n' + item.user;
    {
        std::lock_guard<std::mutex> lock(g_mailMutex);
        if (!g_mailLedger.Claim(key, changedAtMs, window)) return;
    }
    const MailText mail = GroupMailText(kind, item.name, item.address, item.port);
    const int rc = SMTPSendMailgram(0, 0, nullptr, "Group Health Monitoring", "Server Health",
                                    T(mail.subject.c_str()), mail.text.c_str());
    if (rc != 0) std::printf("ZLK Group Operations: mail not queued: %d\n", rc);
}

}  // namespace zlk::health
