// Self-signed server certificates for the TLS listeners.
#pragma once

#include <string>
#include <vector>

#include "lantern/lantern.h"  // lanternd_GenerateOpenSSLCertificate, which modules call

extern "C" {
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
