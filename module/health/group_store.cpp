// The group being built travels in the group data cookie; drafts too large for
// a cookie, and every item password, stay in this process's memory.
#include <strings.h>
#include <sys/random.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "group_internal.h"
#include "pagekit/login_user.h"

namespace zlk::health {
namespace {

struct Draft {
    std::string login, text;
    uint64_t used = 0;
};

struct Secret {
    std::string password;
    uint64_t used = 0;
    ~Secret() {
        if (!password.empty()) explicit_bzero(password.data(), password.size());
    }
};

std::mutex g_mutex;
std::map<std::string, Draft> g_drafts;
std::map<std::string, Secret> g_secrets;
uint64_t g_tick = 0;

constexpr size_t kDraftsMost = 512;
constexpr size_t kSecretsMost = 4096;

template <class Map>
void MakeRoom(Map &map, size_t most) {
    while (map.size() >= most) {
        auto oldest = std::min_element(map.begin(), map.end(), [](const auto &a, const auto &b) {
            return a.second.used < b.second.used;
        });
        map.erase(oldest);
    }
}

std::string NewDraftId() {
    unsigned char bytes[16];
    size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n <= 0) std::abort();  // the kernel's generator does not fail once seeded
        got += static_cast<size_t>(n);
    }
    static const char kHex[] = "0123456789abcdef";
    std::string id = "@";
    for (unsigned char b : bytes) {
        id += kHex[b >> 4];
        id += kHex[b & 15];
    }
    return id;
}

std::string SecretKey(const std::string &login, const GroupItem &item) {
    return login + '\n' + item.type + '\n' + item.address + '\n' + item.port + '\n' + item.user;
}

}  // namespace

std::string DraftCookieValue(const std::string &login, const std::string &formText) {
    if (formText.size() <= kCookieDraftMost) return formText;
    std::lock_guard<std::mutex> lock(g_mutex);
    MakeRoom(g_drafts, kDraftsMost);
    std::string id = NewDraftId();
    g_drafts[id] = Draft{login, formText, ++g_tick};
    return id;
}

std::string DraftFromCookie(const std::string &login, const std::string &cookieValue) {
    if (!IsDraftReference(cookieValue)) return cookieValue;
    std::lock_guard<std::mutex> lock(g_mutex);
    const auto it = g_drafts.find(cookieValue);
    if (it == g_drafts.end() || it->second.login != login) return {};
    it->second.used = ++g_tick;
    return it->second.text;
}

Group RequestDraft(const GroupRequest &request) {
    char header[8192];
    uint32_t size = sizeof header - 1;
    if (HttpQueryInfo(request.call.work, HTTP_QUERY_COOKIE, header, &size) != 0) return {};
    header[std::min<size_t>(size, sizeof header - 1)] = '\0';
    const std::string text =
        DraftFromCookie(request.login, GroupCookieValue(std::string_view(header, size)));
    FormPairs pairs;
    if (text.empty() || !ParseFormPairs(text, pairs)) return {};
    return GroupFromPairs(pairs);
}

void KeepItemPassword(const std::string &login, const GroupItem &item,
                      const std::string &password) {
    std::lock_guard<std::mutex> lock(g_mutex);
    const std::string key = SecretKey(login, item);
    if (password.empty()) {
        g_secrets.erase(key);
        return;
    }
    auto it = g_secrets.find(key);
    if (it == g_secrets.end()) {
        MakeRoom(g_secrets, kSecretsMost);
        it = g_secrets.try_emplace(key).first;
    }
    if (!it->second.password.empty())
        explicit_bzero(it->second.password.data(), it->second.password.size());
    it->second.password = password;
    it->second.used = ++g_tick;
}

std::string ItemPassword(const std::string &login, const GroupItem &item) {
    std::lock_guard<std::mutex> lock(g_mutex);
    const auto it = g_secrets.find(SecretKey(login, item));
    if (it == g_secrets.end()) return {};
    it->second.used = ++g_tick;
    return it->second.password;
}

void ItemCredentials(HWORK work, const std::string &login, const GroupItem &item, std::string &user,
                     std::string &password) {
    user = item.user;
    password.clear();
    if (item.singleSignOn) {
        char *name = nullptr, *secret = nullptr;
        if (GetZLKAuthenticatedUser(work, &name, &secret) == 0) {
            user = name;
            password = secret;
            explicit_bzero(secret, strlen(secret));
        }
        std::free(name);
        std::free(secret);
        return;
    }
    if (!user.empty()) password = ItemPassword(login, item);
}

}  // namespace zlk::health
