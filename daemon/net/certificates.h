// Self-signed server certificates for the TLS listeners.
#pragma once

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
// host's first non-loopback IPv4 address.
int lanternd_GenerateOpenSSLDefaultCertificate(void);
}
