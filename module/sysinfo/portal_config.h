// The pieces of the daemon's configuration page (one file per concern).
#pragma once

#include <string>

#include "lantern/lantern.h"

namespace zlk::sysinfo {

// The daemon's certificate and key, and the distribution's.
inline constexpr char kDaemonCertificate[] = "/etc/opt/tarvek/lanternd/server.pem";
inline constexpr char kDaemonKey[] = "/etc/opt/tarvek/lanternd/server.key";
inline constexpr char kDistributionCertificate[] = "/etc/ssl/servercerts/servercert.pem";
inline constexpr char kDistributionKey[] = "/etc/ssl/servercerts/serverkey.pem";

// A system path as it is on this machine (below LANTERN_ROOT when set).
std::string PortalPath(const char *path);
// A POST button to "/_PORTAL_CONFIG_/<word>", asking confirmFn() first
// when given.
std::string PortalActionForm(const char *word, const std::string &label, const char *confirmFn);

// A failure line in red.
std::string PortalError(const std::string &text);
// A whole no-cache page of the configuration's family. 200, or 500.
int SendPortalPage(HWORK work, const char *title, const std::string &body);

struct CertificateSetup {
    bool exists = false;              // the daemon's certificate
    bool usesDistribution = false;    // it is a link to the distribution's
    bool distributionExists = false;  // the distribution's certificate
    bool distributionIsLink = false;  // ... is itself a link
};
// Read as the login (root for privileged directory logins).
CertificateSetup ReadCertificateSetup(HWORK work);

// Certificates.
int ViewCertificatePage(HWORK work, const std::string &path);
int CertificateFormPage(HWORK work);
int CreateCertificate(HWORK work);
int UseDistributionCertificate(HWORK work);
int SwitchSSLv2Certificates(HWORK work);

// Restarts and core files. The page is sent and ended before the restart
// starts: the restart ends this daemon.
enum class RestartTarget { Daemon, Nagios };
int RestartPage(HWORK work, RestartTarget target);
int SwitchCoreFiles(HWORK work);

// The audit trail's last kAuditTrailLines lines.
inline constexpr size_t kAuditTrailLines = 1000;
int AuditTrailPage(HWORK work);

// The directory schema for group operations.
struct SchemaCredentials {
    std::string tool;     // the schema tool's path
    std::string user;     // the login's name, the form's default
    std::string problem;  // why there are none
};
bool GetExtendSchemaCredentials(HWORK work, SchemaCredentials &credentials);
int SchemaFormPage(HWORK work);
int ExtendSchema(HWORK work);

}  // namespace zlk::sysinfo
