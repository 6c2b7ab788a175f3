// The legacy-certificate side file and the server certificate files.
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/settings.h"
#include "lantern/lantern.h"
#include "net/certificates.h"
#include "paths.h"

extern "C" {
int allowSSLV2Certs = 1;
}

namespace lantern {
namespace {

// First "TRUE" or "FALSE" (any case) on the line decides; neither means allowed.
int AllowanceFromLine(const char *line) {
    for (const char *p = line; *p; ++p) {
        if (strncasecmp(p, "TRUE", 4) == 0) return 1;
        if (strncasecmp(p, "FALSE", 5) == 0) return 0;
    }
    return 1;
}

bool Readable(const std::string &path) {
    return access(path.c_str(), R_OK) == 0;
}

// ln -sf without a shell.
void LinkInto(const std::string &target, const std::string &link) {
    unlink(link.c_str());
    if (symlink(target.c_str(), link.c_str()) != 0)
        Eprintf("symlink(%s, %s) failed, errno %d", target.c_str(), link.c_str(), errno);
}

void MakeParentDirectories(const std::string &path) {
    for (size_t pos = path.find('/', 1); pos != std::string::npos; pos = path.find('/', pos + 1))
        mkdir(path.substr(0, pos).c_str(), 0755);
}

}  // namespace

int SetSSLVersionAllowanceParameters() {
    const std::string path = SystemPath(kSSLv2SideFile);
    bool restrictMode = true;
    if (FILE *f = fopen(path.c_str(), "re")) {
        char line[128];
        if (fgets(line, sizeof line, f)) {
            line[strcspn(line, "\r\n")] = '\0';
            allowSSLV2Certs = line[0] ? AllowanceFromLine(line) : 1;
        }
        fclose(f);
    } else if (int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
               fd >= 0) {
        // Created 0600 at once, whatever the umask. The file records the
        // safer choice for later runs; this run keeps the default.
        if (write(fd, "FALSE", 5) != 5) Eprintf("write(%s) failed, errno %d", path.c_str(), errno);
        close(fd);
        allowSSLV2Certs = 1;
    } else {
        restrictMode = false;
    }
    if (restrictMode) chmod(path.c_str(), 0600);
    ReadCipherLevel();
    SetSSLProtocolVersions();
    return 0;
}

void ConfigureCertParameters() {
    const std::string cert = SystemPath(kServerCert), key = SystemPath(kServerKey);
    if (Readable(cert) && Readable(key)) return;
    const std::string systemCert = SystemPath(kSystemCert), systemKey = SystemPath(kSystemKey);
    if (Readable(systemCert) && Readable(systemKey)) {
        LinkInto(systemCert, cert);
        LinkInto(systemKey, key);
        return;
    }
    MakeParentDirectories(cert);
    int rc = lanternd_GenerateOpenSSLDefaultCertificate();
    if (rc != 0) Eprintf("Error %d generating the default server certificate", rc);
}

}  // namespace lantern
