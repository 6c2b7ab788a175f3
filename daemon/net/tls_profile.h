// The protocol versions, cipher suites and session tickets of the TLS
// listeners: one place for what a TLS audit looks at.
#pragma once

#include <openssl/ssl.h>

#include <array>
#include <ctime>
#include <mutex>
#include <optional>

namespace lantern {

// Forward-secret AEAD suites for TLS 1.2, strongest key exchange first; TLS 1.3
// suites are all of that kind and keep the library's list.
inline constexpr const char *kModernCipherList =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";

// TLS 1.1 has no AEAD suite: the forward-secret CBC ones, for the opt-in only.
inline constexpr const char *kLegacyCipherList =
    "ECDHE-ECDSA-AES128-SHA:ECDHE-RSA-AES128-SHA:ECDHE-ECDSA-AES256-SHA:ECDHE-RSA-AES256-SHA";

// The cipher list of a listener: the modern list for the default level (255),
// the level's own list for "cipher low|medium|high", and the legacy suites
// added when TLS 1.1 is allowed.
const char *ServerCipherList(int cipherLevel, bool legacyTLS11);

// Sets versions (TLS 1.2 and 1.3; TLS 1.1 only when SSLAllowTLSv1_1 is set,
// TLS 1.2 off when SSLNOTLSv1_2 is set), the cipher list with the server's
// order, no client-initiated renegotiation, and session resumption through
// tickets sealed with rotating keys (no server-side session cache). OCSP
// stapling stays off: no status callback is set.
// False when the context refuses a version bound.
bool ApplyServerTLSProfile(SSL_CTX *ctx);

// Keys that seal session tickets. A key seals new tickets for one period,
// then opens (and asks to renew) tickets for one more period, then is gone,
// so a stolen key exposes at most two periods of sessions.
struct TicketKey {
    std::array<unsigned char, 16> name{};
    std::array<unsigned char, 32> aesKey{};
    std::array<unsigned char, 32> hmacKey{};
    time_t created = 0;
};

class TicketKeyring {
  public:
    explicit TicketKeyring(time_t period) : period_(period) {}
    // The key that seals a ticket made at now (a new one once the current
    // key is a period old). None when the random source fails.
    std::optional<TicketKey> Sealing(time_t now);
    // The key named name, if it still opens tickets at now; renew is set when
    // it no longer seals new ones.
    std::optional<TicketKey> Opening(const unsigned char *name, time_t now, bool *renew);

  private:
    void RotateIfDue(time_t now);
    std::mutex mutex_;
    time_t period_;
    std::optional<TicketKey> current_, previous_;
};

// Twelve hours: a day at most for any one ticket key.
inline constexpr time_t kTicketKeyPeriod = 12 * 60 * 60;

}  // namespace lantern
