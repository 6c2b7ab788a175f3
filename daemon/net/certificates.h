// Self-signed server certificates for the TLS listeners.
#pragma once

#include "lantern/lantern.h"  // lanternd_GenerateOpenSSLCertificate, which modules call

extern "C" {
// The default pair at the server.pem/server.key locations, named after the
// host's first non-loopback IPv4 address.
int lanternd_GenerateOpenSSLDefaultCertificate(void);
}
