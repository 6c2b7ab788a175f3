// Adds the directory's PAM module to lanternd's PAM service file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "config_file.h"
#include "core/settings.h"
#include "lantern/lantern.h"
#include "paths.h"

namespace lantern {
namespace {

bool Has(const std::string &line, const char *word) {
    return line.find(word) != std::string::npos;
}

// The line that follows a pam_warn.so line, chosen by the first management
// group word the pam_warn.so line contains.
const char *AdditionFor(const std::string &line) {
    if (Has(line, "auth")) return "auth     sufficient     pam_kor.so      use_first_pass\n";
    if (Has(line, "account")) return "account  sufficient     pam_kor.so\n";
    if (Has(line, "password")) return "password sufficient     pam_kor.so\n";
    if (Has(line, "session")) return "session  optional       pam_kor.so\n";
    return nullptr;
}

bool ReadLine(FILE *f, std::string &line) {
    line.clear();
    int c;
    while ((c = fgetc(f)) != EOF) {
        line.push_back(static_cast<char>(c));
        if (c == '\n') break;
    }
    return !line.empty();
}

// Copies the service file to tmp with the additions. 0 or an error number.
int WriteRewritten(FILE *in, FILE *out) {
    std::string line, last;
    while (ReadLine(in, line)) {
        if (fputs(line.c_str(), out) == EOF) return errno ? errno : EIO;
        if (Has(line, "pam_warn.so")) {
            if (const char *addition = AdditionFor(line)) {
                // A last line without its line end must not swallow the addition.
                if (line.back() != '\n' && fputc('\n', out) == EOF) return errno ? errno : EIO;
                if (fputs(addition, out) == EOF) return errno ? errno : EIO;
            }
        }
        last = line;
    }
    if (ferror(in)) return errno ? errno : EIO;
    if (Has(last, "auth") && Has(last, "pam_warn.so") &&
        fputs("auth     sufficient      pam_kor.so      use_first_pass", out) == EOF)
        return errno ? errno : EIO;
    if (fflush(out) != 0) return errno ? errno : EIO;
    return 0;
}

int RewriteServiceFile(const std::string &service) {
    FILE *in = fopen(service.c_str(), "re");
    if (!in) return errno;
    std::string line;
    while (ReadLine(in, line)) {
        if (line[0] != '#' && Has(line, "pam_kor.so")) {
            fclose(in);
            return 0;
        }
    }
    if (ferror(in) || fseek(in, 0, SEEK_SET) != 0) {
        int err = errno ? errno : EIO;
        fclose(in);
        return err;
    }
    const std::string tmp = service + ".tmp", old = service + ".old";
    // Created 0600 at once, whatever the umask: a moment of a writable PAM
    // file is enough to keep a descriptor to it.
    FILE *out = nullptr;
    if (int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600); fd >= 0) {
        out = fdopen(fd, "w");
        if (!out) close(fd);
    }
    if (!out) {
        fclose(in);
        return 0;
    }
    int rc = WriteRewritten(in, out);
    fclose(in);
    if (fclose(out) != 0 && rc == 0) rc = errno;
    if (rc != 0) {
        unlink(tmp.c_str());
        return rc;
    }
    unlink(old.c_str());
    if (rename(service.c_str(), old.c_str()) != 0) {
        rc = errno;
        unlink(tmp.c_str());
        return rc;
    }
    if (rename(tmp.c_str(), service.c_str()) != 0) {
        rc = errno;
        rename(old.c_str(), service.c_str());
        return rc;
    }
    return 0;
}

}  // namespace

int CheckAndSetupPAMConfigFile() {
    SupervisorOnlyFlag = ConfigValue("supervisoronly") ? 1 : 0;
    if (ConfigValue("noyarl")) return 0;
    const std::string service = SystemPath(kPamService);
    int rc = RewriteServiceFile(service);
    chmod(service.c_str(), 0600);
    return rc;
}

}  // namespace lantern
