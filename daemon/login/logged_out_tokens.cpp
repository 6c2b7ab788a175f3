// Tokens whose user logged out. A token is the user's credentials in a form
// only this daemon reads, and stays readable; without this list, a copy of a
// logged-out cookie would log in again by having the helper check the
// credentials inside it. Only digests are kept, never the tokens.
#include <openssl/sha.h>

#include <array>
#include <cstring>
#include <map>
#include <mutex>

#include "login/login.h"

namespace lantern {
namespace {

using Digest = std::array<unsigned char, SHA256_DIGEST_LENGTH>;

// Tokens are kept this long after their logout, and at most this many (the
// oldest go first): bounded memory whatever the number of logouts.
constexpr uint32_t kRememberSeconds = 30 * 24 * 3600;
constexpr size_t kMaxRemembered = 100000;

std::mutex g_lock;
std::map<Digest, uint32_t> g_loggedOut;  // digest -> time of the logout

Digest DigestOf(const char *token, int length) {
    Digest d{};
    SHA256(reinterpret_cast<const unsigned char *>(token), static_cast<size_t>(length), d.data());
    return d;
}

void DropExpired(uint32_t now) {
    for (auto it = g_loggedOut.begin(); it != g_loggedOut.end();) {
        if (now - it->second > kRememberSeconds)
            it = g_loggedOut.erase(it);
        else
            ++it;
    }
    while (g_loggedOut.size() >= kMaxRemembered) {
        auto oldest = g_loggedOut.begin();
        for (auto it = g_loggedOut.begin(); it != g_loggedOut.end(); ++it)
            if (it->second < oldest->second) oldest = it;
        g_loggedOut.erase(oldest);
    }
}

}  // namespace

void RememberLoggedOutToken(const char *token, int length, uint32_t now) {
    if (!token || length <= 0) return;
    const Digest d = DigestOf(token, length);
    std::lock_guard<std::mutex> hold(g_lock);
    DropExpired(now);
    g_loggedOut[d] = now;
}

bool IsLoggedOutToken(const char *token, int length, uint32_t now) {
    if (!token || length <= 0) return false;
    const Digest d = DigestOf(token, length);
    std::lock_guard<std::mutex> hold(g_lock);
    auto it = g_loggedOut.find(d);
    return it != g_loggedOut.end() && now - it->second <= kRememberSeconds;
}

void ForgetLoggedOutToken(const char *token, int length) {
    if (!token || length <= 0) return;
    const Digest d = DigestOf(token, length);
    std::lock_guard<std::mutex> hold(g_lock);
    g_loggedOut.erase(d);
}

}  // namespace lantern
