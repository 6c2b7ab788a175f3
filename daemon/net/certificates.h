// Self-signed server certificates for the TLS listeners.
#pragma once

#include <string>
#include <vector>

extern "C" {
// Generates a key of keySize bits (at least 2048) and a self-signed SHA-256
// certificate valid for days. 0, -2 (no key path), -3 (no certificate path),
// -4 (country, state or organization empty), or -1 when generation fails.
int lanternd_GenerateOpenSSLCertificate(int keySize, int days, const char *certPath,
                                        const char *keyPath, const char *country, const char *state,
                                        const char *locality, const char *organization,
                                        const char *unit, const char *commonName,
                                        const char *email);
// The default pair at the server.pem/server.key locations, named after the
// host's first non-loopback IPv4 address, with every name and address of the
// host as subjectAltName entries.
int lanternd_GenerateOpenSSLDefaultCertificate(void);
}

namespace lantern {

struct CertificateSubject {
    const char *country, *state, *locality, *organization, *unit, *commonName, *email;
};

// The host name, "localhost" and every interface address (IPv4 and IPv6, link-
// local ones left out), without repeats.
std::vector<std::string> HostNamesAndAddresses();

// Like lanternd_GenerateOpenSSLCertificate, with the given subjectAltName
// entries (addresses as IP entries, other names as DNS entries).
int GenerateServerCertificate(int keySize, int days, const char *certPath, const char *keyPath,
                              const CertificateSubject &subject,
                              const std::vector<std::string> &altNames);

}  // namespace lantern
