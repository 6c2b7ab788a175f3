// Settings the daemon reads from lanternd.conf at start-up.
#pragma once

extern "C" {
extern int CipherLevel;
extern int SSLNOTLSv1_1;
extern int SSLNOTLSv1_2;
extern int HttpOnlyEnabledFlag;
extern int InventoryResolveNonYarlOwnerNameFlag;
}

namespace lantern {

int ReadCipherLevel();
// Also sets SSLAllowTLSv1_1: TLS 1.1 is off unless the first "SSLNOTLSv1_1"
// line says exactly "false" or "FALSE".
int SetSSLProtocolVersions();
extern int SSLAllowTLSv1_1;
void SetHttpOnlyFlagValue();
void InitDebugDaemonFlag();
// Reads the side file that decides allowSSLV2Certs, then the cipher level and
// protocol switches. Returns 0.
int SetSSLVersionAllowanceParameters();
// Makes sure the server certificate and key exist (link or generate them).
void ConfigureCertParameters();
// Sets SupervisorOnlyFlag and adds the directory's PAM module to the PAM
// service file. 0 or an error number.
int CheckAndSetupPAMConfigFile();
void LoadModulesFromConfig();
int InitHTTPConfigPage();

// Time-outs in seconds, so that idle or slow clients cannot hold a worker
// for ever: "RequestHeaderTimeout", "RequestBodyTimeout", "SendTimeout",
// "KeepAliveTimeout" (defaults 60, 60, 60, 75).
extern int RequestHeaderTimeout;
extern int RequestBodyTimeout;
extern int SendTimeout;
extern int KeepAliveTimeout;
// A body's minimum rate in bytes per second, "RequestBodyMinRate" (256): a
// body may take RequestBodyTimeout plus the time its bytes are worth at this
// rate, else 408. Worker threads above the pool's base end after
// "WorkerIdleTimeout" seconds without work (60).
extern int RequestBodyMinRate;
extern int WorkerIdleTimeout;
void ReadTimeoutSettings();

// Largest body in bytes held whole for a handler that does not stream its
// body: "RequestBodyLimit" (64 MiB), and for the login form "LoginBodyLimit"
// (16 KiB). A larger body is refused with 413 before it is read.
extern int RequestBodyLimit;
extern int LoginBodyLimit;
void ReadBodyLimitSettings();

// Returns every setting to its built-in default (tests run readers repeatedly).
void ResetSettingsForTests();

}  // namespace lantern
