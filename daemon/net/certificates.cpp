#include "net/certificates.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "lantern/lantern.h"
#include "paths.h"

namespace lantern {
namespace {

// Keys below 2048 bits are refused by the TLS library at its default level.
constexpr int kMinimumKeyBits = 2048;
constexpr int kDefaultKeyBits = 1024;
constexpr int kDefaultDays = 1461;

template <auto Free>
struct Deleter {
    template <typename T>
    void operator()(T *p) const {
        Free(p);
    }
};
using PKey = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Deleter<X509_free>>;

bool Empty(const char *s) {
    return !s || !*s;
}

// Writes through a descriptor created with the final mode, so the key is never
// readable by others, not even for a moment.
bool WritePem(const char *path, const std::function<int(FILE *)> &write) {
    unlink(path);
    int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0400);
    if (fd < 0) return false;
    FILE *f = fdopen(fd, "w");
    if (!f) {
        close(fd);
        return false;
    }
    bool ok = write(f) == 1;
    ok = (fclose(f) == 0) && ok;
    if (!ok) unlink(path);
    return ok;
}

void AddNameEntry(X509_NAME *name, const char *field, const char *value) {
    if (Empty(value)) return;
    X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char *>(value), -1, -1, 0);
}

std::string FirstHostAddress() {
    struct ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0) return {};
    std::string found;
    for (auto *ifa = list; ifa && found.empty(); ifa = ifa->ifa_next) {
        if (!ifa->ifa_addr || ifa->ifa_addr->sa_family != AF_INET) continue;
        if (ifa->ifa_flags & IFF_LOOPBACK) continue;
        char text[INET_ADDRSTRLEN];
        auto *sin = reinterpret_cast<sockaddr_in *>(ifa->ifa_addr);
        if (inet_ntop(AF_INET, &sin->sin_addr, text, sizeof text)) found = text;
    }
    freeifaddrs(list);
    return found;
}

}  // namespace
}  // namespace lantern

extern "C" int lanternd_GenerateOpenSSLCertificate(int keySize, int days, const char *certPath,
                                                   const char *keyPath, const char *country,
                                                   const char *state, const char *locality,
                                                   const char *organization, const char *unit,
                                                   const char *commonName, const char *email) {
    using namespace lantern;
    if (Empty(keyPath)) return -2;
    if (Empty(certPath)) return -3;
    if (Empty(country) || Empty(state) || Empty(organization)) return -4;
    if (keySize < kMinimumKeyBits) keySize = kMinimumKeyBits;

    PKey key(EVP_RSA_gen(static_cast<unsigned>(keySize)));
    if (!key) return -1;
    if (!WritePem(keyPath, [&](FILE *f) {
            return PEM_write_PrivateKey(f, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
        }))
        return -1;

    Cert cert(X509_new());
    if (!cert) return -1;
    X509_set_version(cert.get(), 2);
    unsigned char serial[8];
    if (RAND_bytes(serial, sizeof serial) == 1) {
        serial[0] &= 0x7F;
        BIGNUM *bn = BN_bin2bn(serial, sizeof serial, nullptr);
        if (bn) {
            BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
            BN_free(bn);
        }
    }
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
    X509_time_adj_ex(X509_getm_notAfter(cert.get()), days, 0, nullptr);
    X509_set_pubkey(cert.get(), key.get());
    X509_NAME *name = X509_get_subject_name(cert.get());
    AddNameEntry(name, "C", country);
    AddNameEntry(name, "ST", state);
    AddNameEntry(name, "L", locality);
    AddNameEntry(name, "O", organization);
    AddNameEntry(name, "OU", unit);
    AddNameEntry(name, "CN", commonName);
    AddNameEntry(name, "emailAddress", email);
    X509_set_issuer_name(cert.get(), name);
    if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0) return -1;
    if (!WritePem(certPath, [&](FILE *f) { return PEM_write_X509(f, cert.get()); })) return -1;
    return 0;
}

extern "C" int lanternd_GenerateOpenSSLDefaultCertificate(void) {
    using namespace lantern;
    std::string address = FirstHostAddress();
    return lanternd_GenerateOpenSSLCertificate(kDefaultKeyBits, kDefaultDays,
                                               SystemPath(kServerCert).c_str(),
                                               SystemPath(kServerKey).c_str(), "US", "Some State",
                                               "", "Organization", "", address.c_str(), "");
}
