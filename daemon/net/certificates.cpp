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
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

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

// Host names as DNS entries: letters, digits, "-" and "." only, so that no
// stray byte from the host name reaches the certificate.
bool IsDnsName(const std::string &name) {
    if (name.empty() || name.size() > 253) return false;
    for (char c : name)
        if (!isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.') return false;
    return true;
}

bool AddAltName(GENERAL_NAMES *names, const std::string &entry) {
    GENERAL_NAME *name = nullptr;
    if (ASN1_OCTET_STRING *ip = a2i_IPADDRESS(entry.c_str())) {
        name = GENERAL_NAME_new();
        if (name)
            GENERAL_NAME_set0_value(name, GEN_IPADD, ip);
        else
            ASN1_OCTET_STRING_free(ip);
    } else if (IsDnsName(entry)) {
        ASN1_IA5STRING *dns = ASN1_IA5STRING_new();
        if (dns && ASN1_STRING_set(dns, entry.data(), static_cast<int>(entry.size())) == 1 &&
            (name = GENERAL_NAME_new()))
            GENERAL_NAME_set0_value(name, GEN_DNS, dns);
        else
            ASN1_IA5STRING_free(dns);
    }
    if (!name) return false;
    if (sk_GENERAL_NAME_push(names, name) == 0) {
        GENERAL_NAME_free(name);
        return false;
    }
    return true;
}

// A server certificate that browsers match: subjectAltName entries (browsers
// ignore the common name), a leaf that is no CA, for server authentication.
bool AddServerExtensions(X509 *cert, const std::vector<std::string> &altNames) {
    GENERAL_NAMES *names = sk_GENERAL_NAME_new_null();
    if (!names) return false;
    for (const std::string &entry : altNames) AddAltName(names, entry);
    bool ok = sk_GENERAL_NAME_num(names) == 0 ||
              X509_add1_ext_i2d(cert, NID_subject_alt_name, names, 0, X509V3_ADD_REPLACE) == 1;
    GENERAL_NAMES_free(names);
    X509V3_CTX ctx;
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    static const struct {
        int nid;
        const char *value;
    } kExtensions[] = {
        {NID_basic_constraints, "critical,CA:FALSE"},
        {NID_key_usage, "critical,digitalSignature,keyEncipherment"},
        {NID_ext_key_usage, "serverAuth"},
        {NID_subject_key_identifier, "hash"},
    };
    for (const auto &e : kExtensions) {
        X509_EXTENSION *ext = X509V3_EXT_conf_nid(nullptr, &ctx, e.nid, e.value);
        ok = ext && X509_add_ext(cert, ext, -1) == 1 && ok;
        X509_EXTENSION_free(ext);
    }
    return ok;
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

std::vector<std::string> HostNamesAndAddresses() {
    std::vector<std::string> out;
    auto add = [&out](const std::string &entry) {
        if (entry.empty()) return;
        for (const std::string &known : out)
            if (known == entry) return;
        out.push_back(entry);
    };
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) == 0) add(host);
    add("localhost");
    struct ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0) return out;
    for (auto *ifa = list; ifa; ifa = ifa->ifa_next) {
        if (!ifa->ifa_addr) continue;
        char text[INET6_ADDRSTRLEN] = {};
        if (ifa->ifa_addr->sa_family == AF_INET) {
            auto *sin = reinterpret_cast<sockaddr_in *>(ifa->ifa_addr);
            if (inet_ntop(AF_INET, &sin->sin_addr, text, sizeof text)) add(text);
        } else if (ifa->ifa_addr->sa_family == AF_INET6) {
            auto *sin6 = reinterpret_cast<sockaddr_in6 *>(ifa->ifa_addr);
            // Link-local addresses need a zone, which no certificate can name.
            if (IN6_IS_ADDR_LINKLOCAL(&sin6->sin6_addr)) continue;
            if (inet_ntop(AF_INET6, &sin6->sin6_addr, text, sizeof text)) add(text);
        }
    }
    freeifaddrs(list);
    return out;
}

int GenerateServerCertificate(int keySize, int days, const char *certPath, const char *keyPath,
                              const CertificateSubject &subject,
                              const std::vector<std::string> &altNames) {
    if (Empty(keyPath)) return -2;
    if (Empty(certPath)) return -3;
    if (Empty(subject.country) || Empty(subject.state) || Empty(subject.organization)) return -4;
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
    AddNameEntry(name, "C", subject.country);
    AddNameEntry(name, "ST", subject.state);
    AddNameEntry(name, "L", subject.locality);
    AddNameEntry(name, "O", subject.organization);
    AddNameEntry(name, "OU", subject.unit);
    AddNameEntry(name, "CN", subject.commonName);
    AddNameEntry(name, "emailAddress", subject.email);
    X509_set_issuer_name(cert.get(), name);
    if (!AddServerExtensions(cert.get(), altNames)) return -1;
    if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0) return -1;
    if (!WritePem(certPath, [&](FILE *f) { return PEM_write_X509(f, cert.get()); })) return -1;
    return 0;
}

}  // namespace lantern

extern "C" int lanternd_GenerateOpenSSLCertificate(int keySize, int days, const char *certPath,
                                                   const char *keyPath, const char *country,
                                                   const char *state, const char *locality,
                                                   const char *organization, const char *unit,
                                                   const char *commonName, const char *email) {
    using namespace lantern;
    std::vector<std::string> altNames;
    if (!Empty(commonName)) altNames.emplace_back(commonName);
    return GenerateServerCertificate(
        keySize, days, certPath, keyPath,
        {country, state, locality, organization, unit, commonName, email}, altNames);
}

extern "C" int lanternd_GenerateOpenSSLDefaultCertificate(void) {
    using namespace lantern;
    std::string address = FirstHostAddress();
    return GenerateServerCertificate(
        kDefaultKeyBits, kDefaultDays, SystemPath(kServerCert).c_str(),
        SystemPath(kServerKey).c_str(),
        {"US", "Some State", "", "Organization", "", address.c_str(), ""}, HostNamesAndAddresses());
}
