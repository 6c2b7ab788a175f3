#include "net/tls_profile.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstring>
#include <string>

#include "core/settings.h"
#include "lantern/lantern.h"

namespace lantern {

const char *ServerCipherList(int cipherLevel, bool legacyTLS11) {
    switch (cipherLevel) {
        case 0:
            return "LOW:!aNULL@STRENGTH";
        case 1:
            return "MEDIUM:!LOW:!aNULL@STRENGTH";
        case 2:
            return "HIGH:!MEDIUM:!LOW:!aNULL@STRENGTH";
        default:
            break;
    }
    static const std::string withLegacy = std::string(kModernCipherList) + ":" + kLegacyCipherList;
    return legacyTLS11 ? withLegacy.c_str() : kModernCipherList;
}

void TicketKeyring::RotateIfDue(time_t now) {
    if (current_ && now >= current_->created && now - current_->created < period_) return;
    TicketKey key;
    if (RAND_bytes(key.name.data(), key.name.size()) != 1 ||
        RAND_priv_bytes(key.aesKey.data(), key.aesKey.size()) != 1 ||
        RAND_priv_bytes(key.hmacKey.data(), key.hmacKey.size()) != 1)
        return;
    key.created = now;
    // A clock set back starts afresh rather than trusting keys from the future.
    if (current_ && now >= current_->created && now - current_->created < 2 * period_)
        previous_ = current_;
    else
        previous_.reset();
    current_ = key;
}

std::optional<TicketKey> TicketKeyring::Sealing(time_t now) {
    std::lock_guard lock(mutex_);
    RotateIfDue(now);
    if (!current_) return std::nullopt;
    const time_t age = now - current_->created;
    if (age < 0 || age >= period_) return std::nullopt;  // the rotation failed
    return current_;
}

std::optional<TicketKey> TicketKeyring::Opening(const unsigned char *name, time_t now,
                                                bool *renew) {
    std::lock_guard lock(mutex_);
    RotateIfDue(now);
    for (const auto *key : {&current_, &previous_}) {
        if (!*key || memcmp((*key)->name.data(), name, (*key)->name.size()) != 0) continue;
        time_t age = now - (*key)->created;
        if (age < 0 || age >= 2 * period_) return std::nullopt;
        *renew = age >= period_ || key == &previous_;
        return *key;
    }
    return std::nullopt;
}

namespace {

TicketKeyring &Keyring() {
    // Shared by every listener and never destroyed: handshakes may still run
    // while the process exits.
    static TicketKeyring *ring = new TicketKeyring(kTicketKeyPeriod);
    return *ring;
}

bool SetTicketMac(EVP_MAC_CTX *hctx, const TicketKey &key) {
    char digest[] = "SHA256";
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_end(),
    };
    return EVP_MAC_init(hctx, key.hmacKey.data(), key.hmacKey.size(), params) == 1;
}

// 1 ticket sealed or opened, 2 opened and to be renewed, 0 no ticket (a full
// handshake follows), -1 failure.
int TicketKeyCallback(SSL *, unsigned char *keyName, unsigned char *iv, EVP_CIPHER_CTX *cctx,
                      EVP_MAC_CTX *hctx, int enc) {
    const time_t now = time(nullptr);
    if (enc) {
        auto key = Keyring().Sealing(now);
        if (!key) return 0;
        const int ivLength = EVP_CIPHER_get_iv_length(EVP_aes_256_cbc());
        if (RAND_bytes(iv, ivLength) != 1) return -1;
        memcpy(keyName, key->name.data(), key->name.size());
        if (EVP_EncryptInit_ex(cctx, EVP_aes_256_cbc(), nullptr, key->aesKey.data(), iv) != 1)
            return -1;
        return SetTicketMac(hctx, *key) ? 1 : -1;
    }
    bool renew = false;
    auto key = Keyring().Opening(keyName, now, &renew);
    if (!key) return 0;
    if (EVP_DecryptInit_ex(cctx, EVP_aes_256_cbc(), nullptr, key->aesKey.data(), iv) != 1)
        return -1;
    if (!SetTicketMac(hctx, *key)) return -1;
    return renew ? 2 : 1;
}

}  // namespace

bool ApplyServerTLSProfile(SSL_CTX *ctx) {
    const bool legacy = SSLAllowTLSv1_1 && !SSLNOTLSv1_1;
    uint64_t options = SSL_OP_NO_SSLv2 | SSL_OP_NO_SSLv3 | SSL_OP_NO_TLSv1 |
                       SSL_OP_CIPHER_SERVER_PREFERENCE | SSL_OP_NO_RENEGOTIATION;
    if (!legacy) options |= SSL_OP_NO_TLSv1_1;
    if (SSLNOTLSv1_2) options |= SSL_OP_NO_TLSv1_2;
    SSL_CTX_set_options(ctx, options);
    if (SSL_CTX_set_min_proto_version(ctx, legacy ? TLS1_1_VERSION : TLS1_2_VERSION) != 1)
        return false;
    // TLS 1.1 signs its handshake with SHA-1, which the library's default
    // security level refuses; the administrator asked for it explicitly.
    if (legacy) SSL_CTX_set_security_level(ctx, 0);
    SSL_CTX_set_cipher_list(ctx, ServerCipherList(255, legacy));
    if (CipherLevel != 255)
        SSL_CTX_set_cipher_list(ctx, ServerCipherList(CipherLevel, legacy));  // refused: kept
    // Sessions resume from tickets alone: no server-side cache holds session
    // keys beyond the ticket keys' rotation.
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
    SSL_CTX_set_tlsext_ticket_key_evp_cb(ctx, TicketKeyCallback);
    // A record's header and body in one read, not two.
    SSL_CTX_set_read_ahead(ctx, 1);
    return true;
}

}  // namespace lantern
