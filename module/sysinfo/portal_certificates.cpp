// The daemon's certificate: shown, created, pointed at the distribution's,
// and whether SSLv2 certificates are accepted. A refused or failed change
// leaves every file as it was: new files are written beside and renamed.
#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "pagekit/module_globals.h"
#include "sysinfo/portal_config.h"
#include "sysinfo/sysinfo_internal.h"
#include "sysinfo/system_rules.h"

namespace zlk::sysinfo {
namespace {

constexpr size_t kMostCertificateBytes = 1 << 20;
constexpr char kSSLv2SideFile[] = "/etc/opt/tarvek/OPENSSLv2";

// Every certificate in the file, as text; empty with why set when none.
std::string CertificatesText(const std::string &path, std::string &why) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        why = errno == EACCES || errno == EPERM
                  ? std::string(T("Reading this file is not permitted.")) + " (" + strerror(errno) +
                        ")"
                  : std::string(strerror(errno));
        return {};
    }
    std::string data;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        why = T("This is not a regular file.");
        return {};
    }
    char buffer[16384];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0 && data.size() <= kMostCertificateBytes)
        data.append(buffer, static_cast<size_t>(n));
    close(fd);
    if (n < 0 || data.size() > kMostCertificateBytes) {
        why = n < 0 ? strerror(errno) : T("The file is too large to hold certificates.");
        return {};
    }
    std::unique_ptr<BIO, decltype(&BIO_free)> in(
        BIO_new_mem_buf(data.data(), static_cast<int>(data.size())), BIO_free);
    std::unique_ptr<BIO, decltype(&BIO_free)> out(BIO_new(BIO_s_mem()), BIO_free);
    if (!in || !out) {
        why = strerror(ENOMEM);
        return {};
    }
    int count = 0;
    while (X509 *cert = PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr)) {
        X509_print_ex(out.get(), cert, XN_FLAG_COMPAT, X509_FLAG_COMPAT);
        X509_free(cert);
        ++count;
    }
    ERR_clear_error();
    if (count == 0) {
        why = T("No certificate could be read from this file.");
        return {};
    }
    char *text = nullptr;
    const long size = BIO_get_mem_data(out.get(), &text);
    return std::string(text, static_cast<size_t>(size));
}

std::string CertificateHtml(HWORK work, const std::string &path) {
    std::string why, text;
    {
        // Read as the login; privileged directory logins read as root.
        PrivilegedLoginIdentity identity(work);
        text = CertificatesText(path, why);
    }
    if (text.empty()) return PortalError(path + ": " + why);
    return "<PRE>" + Html(text) + "</PRE>\n";
}

std::string FirstHostAddress() {
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0) return {};
    std::string found;
    for (ifaddrs *a = list; a && found.empty(); a = a->ifa_next) {
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || (a->ifa_flags & IFF_LOOPBACK))
            continue;
        char text[INET_ADDRSTRLEN];
        const auto *in = reinterpret_cast<const sockaddr_in *>(a->ifa_addr);
        if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) found = text;
    }
    freeifaddrs(list);
    return found;
}

// A free name beside path for a file that replaces it by rename.
std::string NameBeside(const std::string &path) {
    std::string name = path + ".new-XXXXXX";
    const int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return {};
    close(fd);
    unlink(name.c_str());
    return name;
}

std::string FormRow(const char *label, const char *field, const std::string &value,
                    bool readOnly = false) {
    return std::string("<TR><TD><LABEL FOR=") + field + ">" + Html(T(label)) +
           "</LABEL></TD><TD><INPUT TYPE=text ID=" + field + " NAME=" + field +
           " SIZE=48 VALUE=\"" + Html(value) + "\"" + (readOnly ? " READONLY" : "") +
           "></TD></TR>\n";
}

bool LinkTo(const std::string &link, const std::string &target) {
    struct stat st {};
    if (lstat(link.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return false;
    char buffer[4096];
    const ssize_t n = readlink(link.c_str(), buffer, sizeof buffer);
    return n > 0 && target == std::string_view(buffer, static_cast<size_t>(n));
}

// Replaces path by a symbolic link to target, all at once.
int ReplaceByLink(const std::string &path, const std::string &target) {
    const std::string temporary = NameBeside(path);
    if (temporary.empty()) return errno;
    if (symlink(target.c_str(), temporary.c_str()) != 0) return errno;
    if (rename(temporary.c_str(), path.c_str()) != 0) {
        const int error = errno;
        unlink(temporary.c_str());
        return error;
    }
    return 0;
}

// Replaces path's content by text (mode 0600), all at once.
int ReplaceFile(const std::string &path, std::string_view text) {
    const std::string temporary = NameBeside(path);
    if (temporary.empty()) return errno;
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return errno;
    int error = 0;
    if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) || fsync(fd) != 0)
        error = errno ? errno : EIO;
    if (close(fd) != 0 && !error) error = errno;
    if (!error && rename(temporary.c_str(), path.c_str()) != 0) error = errno;
    if (error) unlink(temporary.c_str());
    return error;
}

}  // namespace

CertificateSetup ReadCertificateSetup(HWORK work) {
    PrivilegedLoginIdentity identity(work);
    CertificateSetup setup;
    const std::string certificate = PortalPath(kDaemonCertificate);
    const std::string distribution = PortalPath(kDistributionCertificate);
    struct stat st {};
    setup.exists = lstat(certificate.c_str(), &st) == 0;
    setup.usesDistribution = setup.exists && LinkTo(certificate, distribution);
    setup.distributionExists = lstat(distribution.c_str(), &st) == 0;
    setup.distributionIsLink = setup.distributionExists && S_ISLNK(st.st_mode);
    return setup;
}

int ViewCertificatePage(HWORK work, const std::string &path) {
    std::string body = std::string("<FORM METHOD=GET ACTION=\"/") + pzPortalConfiguration +
                       "/VIEW_CERT\"><TABLE>\n" +
                       FormRow("Certificate File", "CERT_FILE",
                               path.empty() ? PortalPath(kDaemonCertificate) : path) +
                       "</TABLE><INPUT TYPE=submit VALUE=\"" + Html(T("View")) + "\"></FORM>\n";
    if (!path.empty()) body += CertificateHtml(work, path);
    return SendPortalPage(work, "View Certificate", body);
}

int CertificateFormPage(HWORK work) {
    std::string body = std::string("<FORM METHOD=POST ACTION=\"/") + pzPortalConfiguration +
                       "/CREATE_CERT\"><TABLE>\n";
    body += FormRow("Key Length (2048 to 16384, default: 2048)", "CERT_KEY_LENGTH", "2048");
    body += FormRow("Key File", "CERT_KEY_FILE", PortalPath(kDaemonKey));
    body += FormRow("Certificate File", "CERT_FILE", PortalPath(kDaemonCertificate));
    body += FormRow("Certificate Length (in days, default is 4 years)", "CERT_DAYS", "1461");
    body += FormRow("Country", "CERT_COUNTRY", "US");
    body += FormRow("State/Province", "CERT_STATE", "Some State");
    body += FormRow("Locality", "CERT_CITY", "");
    body += FormRow("Organization", "CERT_ORG", "Organization");
    body += FormRow("Organizational Unit", "CERT_OU", "");
    body += FormRow("Common Name (ie: host IP address)", "CERT_IP", FirstHostAddress());
    body += FormRow("Email Address", "CERT_EMAIL", "");
    body += "</TABLE><INPUT TYPE=submit VALUE=\"" + Html(T("Create")) + "\"></FORM>\n";
    return SendPortalPage(work, "Create a Certificate for Zelkova", body);
}

int CreateCertificate(HWORK work) {
    std::string_view raw;
    FormFields form;
    if (!FirstBodyBuffer(work, raw) || !form.Parse(raw)) {
        HttpSendErrorResponse(work, 400);
        return 400;
    }
    CertificateRequest r;
    r.keyLength = form.Value("CERT_KEY_LENGTH");
    r.keyFile = form.Value("CERT_KEY_FILE");
    r.certFile = form.Value("CERT_FILE");
    r.days = form.Value("CERT_DAYS");
    r.country = form.Value("CERT_COUNTRY");
    r.state = form.Value("CERT_STATE");
    r.city = form.Value("CERT_CITY");
    r.organization = form.Value("CERT_ORG");
    r.unit = form.Value("CERT_OU");
    r.commonName = form.Value("CERT_IP");
    r.email = form.Value("CERT_EMAIL");
    const std::pair<const char *, const std::string *> shown[] = {
        {"<BR><BR>Key Length : ", &r.keyLength},
        {"<BR>Key File : ", &r.keyFile},
        {"<BR>Certificate File: ", &r.certFile},
        {"<BR>Certificate Length: ", &r.days},
        {"<BR>Country: ", &r.country},
        {"<BR>State/Province: ", &r.state},
        {"<BR>Locality: ", &r.city},
        {"<BR>Organization: ", &r.organization},
        {"<BR>Organizational Unit: ", &r.unit},
        {"<BR>Common Name (ie: host IP address): ", &r.commonName},
        {"<BR>Email Address: ", &r.email},
    };
    std::string body;
    for (const auto &[label, value] : shown) body += label + Html(*value) + "\n";

    int bits = 0, days = 0;
    std::string refusal = CheckCertificateRequest(r, bits, days);
    if (refusal.empty() && r.keyFile == r.certFile)
        refusal = "The key and certificate files must differ.";
    if (!refusal.empty())
        return SendPortalPage(work, "Create a Certificate for Zelkova",
                              body + PortalError(refusal));

    int result = 0, error = 0;
    {
        PrivilegedLoginIdentity identity(work);
        const std::string key = NameBeside(r.keyFile), cert = NameBeside(r.certFile);
        if (key.empty() || cert.empty()) {
            error = errno;
        } else {
            result = lanternd_GenerateOpenSSLCertificate(
                bits, days, cert.c_str(), key.c_str(), r.country.c_str(), r.state.c_str(),
                r.city.c_str(), r.organization.c_str(), r.unit.c_str(), r.commonName.c_str(),
                r.email.c_str());
            if (result == 0 && rename(key.c_str(), r.keyFile.c_str()) != 0) error = errno;
            if (result == 0 && !error && rename(cert.c_str(), r.certFile.c_str()) != 0)
                error = errno;
            if (result != 0 || error) {
                unlink(key.c_str());
                unlink(cert.c_str());
            }
        }
    }
    AuditAction(work, "certificate.create", r.certFile, error ? error : result != 0 ? EIO : 0);
    if (result != 0 || error) {
        body += PortalError(std::string(T("Error : the certificate could not be created.")) + " (" +
                            std::to_string(result) +
                            (error ? std::string(", ") + strerror(error) : "") + ")");
        return SendPortalPage(work, "Create a Certificate for Zelkova", body);
    }
    body += "<P>" + Html(T("The certificate was created. lanternd uses it after a restart.")) +
            "</P>\n" + CertificateHtml(work, r.certFile);
    return SendPortalPage(work, "Create a Certificate for Zelkova", body);
}

int UseDistributionCertificate(HWORK work) {
    const std::string certificate = PortalPath(kDistributionCertificate);
    const std::string key = PortalPath(kDistributionKey);
    int error = 0;
    bool found = false;
    {
        PrivilegedLoginIdentity identity(work);
        struct stat st {};
        found = stat(certificate.c_str(), &st) == 0 && stat(key.c_str(), &st) == 0;
        if (found) error = ReplaceByLink(PortalPath(kDaemonKey), key);
        if (found && !error) error = ReplaceByLink(PortalPath(kDaemonCertificate), certificate);
    }
    AuditAction(work, "certificate.distribution", certificate, found ? error : ENOENT);
    if (!found)
        return SendPortalPage(work, "Zelkova Certificate Management",
                              PortalError(T("WARNING: VARN CA Certificate not found. ")));
    if (error)
        return SendPortalPage(
            work, "Zelkova Certificate Management",
            PortalError(std::string(T("The certificate configuration was not changed:")) + " " +
                        strerror(error)));
    return RedirectLocal(work, (std::string("/") + pzPortalConfiguration).c_str());
}

int SwitchSSLv2Certificates(HWORK work) {
    const bool allowedNow = allowSSLV2Certs == 1;
    int error = 0;
    {
        PrivilegedLoginIdentity identity(work);
        error = ReplaceFile(PortalPath(kSSLv2SideFile), allowedNow ? "FALSE" : "TRUE");
    }
    AuditAction(work, allowedNow ? "certificate.sslv2.off" : "certificate.sslv2.on",
                PortalPath(kSSLv2SideFile), error);
    if (error)
        return SendPortalPage(work, "Zelkova Certificate Management",
                              PortalError(std::string(T("The SSLv2 setting was not changed:")) +
                                          " " + strerror(error)));
    allowSSLV2Certs = allowedNow ? 0 : 1;
    return RedirectLocal(work, (std::string("/") + pzPortalConfiguration).c_str());
}

}  // namespace zlk::sysinfo
