#include "audit_trail.h"

#include <fcntl.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <fstream>
#include <mutex>

#include "module_paths.h"

namespace zlk {
namespace {

// Past this size the file becomes ".1" and a new one starts: the page shows
// at most 1,000 lines, and the system log keeps the full history.
constexpr off_t kRotateSize = 4 << 20;

std::mutex g_fileLock;

void AppendQuoted(std::string &out, std::string_view text) {
    out += '"';
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7f) {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '"';
}

std::string UtcNow() {
    const time_t now = time(nullptr);
    struct tm utc;
    gmtime_r(&now, &utc);
    char text[32];
    if (strftime(text, sizeof text, "%FT%TZ", &utc) == 0) return "-";
    return text;
}

std::string LoginName(HWORK work) {
    char name[1024], password[256];
    uint32_t nameSize = sizeof name - 1, passwordSize = sizeof password - 1;
    const int rc = serviceGetUserLoginInfo(work, name, &nameSize, password, &passwordSize, nullptr);
    explicit_bzero(password, sizeof password);
    if (rc != 0 || nameSize == 0) return "-";
    return std::string(name, nameSize);
}

std::string ClientAddress(HWORK work) {
    char address[16] = {};
    if (HttpExtractSrcAddress(work, nullptr, nullptr, address, nullptr) != 0 || !address[0])
        return "-";
    return address;
}

// The worker may be acting as the login; the trail is root's.
class RootFileIdentity {
  public:
    RootFileIdentity() : uid_(setfsuid(0)), gid_(setfsgid(0)) {}
    ~RootFileIdentity() {
        setfsuid(static_cast<uid_t>(uid_));
        setfsgid(static_cast<gid_t>(gid_));
    }
    RootFileIdentity(const RootFileIdentity &) = delete;
    RootFileIdentity &operator=(const RootFileIdentity &) = delete;

  private:
    int uid_, gid_;
};

int AppendToFile(const std::string &line) {
    std::string path;
    if (!SystemPath(kAuditTrailFile, path)) return errno;
    RootFileIdentity root;
    std::lock_guard<std::mutex> hold(g_fileLock);
    std::string directory = path.substr(0, path.rfind('/'));
    if (make_path(directory.c_str(), 0700) != 0) return errno;
    const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return errno;
    const std::string text = line + "\n";
    const ssize_t wrote = write(fd, text.data(), text.size());
    const int error = wrote == static_cast<ssize_t>(text.size()) ? 0 : (wrote < 0 ? errno : EIO);
    struct stat st;
    const bool full = fstat(fd, &st) == 0 && st.st_size > kRotateSize;
    close(fd);
    if (full) rename(path.c_str(), (path + ".1").c_str());
    return error;
}

void Record(HWORK work, std::string_view action, std::string_view target, std::string_view result) {
    const std::string user = LoginName(work), address = ClientAddress(work);
    const std::string line = AuditLine(UtcNow(), user, address, action, target, result);
    // The system log stamps its own time.
    syslog(LOG_AUTHPRIV | LOG_NOTICE, "zlk-audit: %s", line.c_str() + line.find(' ') + 1);
    if (const int error = AppendToFile(line))
        syslog(LOG_AUTHPRIV | LOG_ERR, "zlk-audit: cannot write %s: %s", kAuditTrailFile,
               strerror(error));
}

void TailOf(const std::string &path, size_t count, std::deque<std::string> &lines) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        lines.push_back(std::move(line));
        if (lines.size() > count) lines.pop_front();
    }
}

}  // namespace

std::string AuditLine(std::string_view time, std::string_view user, std::string_view address,
                      std::string_view action, std::string_view target, std::string_view result) {
    std::string line(time);
    line += " user=";
    AppendQuoted(line, user);
    line += " from=";
    line += address;
    line += " action=";
    line += action;
    line += " target=";
    AppendQuoted(line, target);
    line += " result=";
    AppendQuoted(line, result);
    return line;
}

void AuditAction(HWORK work, std::string_view action, std::string_view target, int error) {
    if (error == 0) {
        Record(work, action, target, "ok");
        return;
    }
    Record(work, action, target, std::string("failed: ") + strerror(error));
}

void AuditActionResult(HWORK work, std::string_view action, std::string_view target,
                       std::string_view result) {
    Record(work, action, target, result);
}

void AuditCommand(HWORK work, std::string_view action, std::string_view target, int runError,
                  int status) {
    if (runError != 0) {
        AuditAction(work, action, target, runError);
    } else if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        Record(work, action, target, "ok");
    } else if (WIFEXITED(status)) {
        Record(work, action, target, "failed: exit " + std::to_string(WEXITSTATUS(status)));
    } else {
        Record(work, action, target,
               "failed: signal " + std::to_string(WIFSIGNALED(status) ? WTERMSIG(status) : 0));
    }
}

void AuditRun(HWORK work, std::string_view action, std::string_view target, const RunResult &run) {
    Record(work, action, target, run.Succeeded() ? "ok" : "failed: " + run.Describe());
}

void AuditBatch(HWORK work, std::string_view action, std::string_view tree, uint64_t done,
                uint64_t asked) {
    const std::string target = std::string(tree) + " (" + std::to_string(asked) + " files)";
    Record(work, action, target,
           done == asked ? std::string("ok")
                         : "failed: " + std::to_string(asked - done) + " not done");
}

std::vector<std::string> RecentAuditLines(size_t count) {
    std::string path;
    if (!SystemPath(kAuditTrailFile, path)) return {};
    RootFileIdentity root;
    std::lock_guard<std::mutex> hold(g_fileLock);
    std::deque<std::string> current, previous;
    TailOf(path, count, current);
    if (current.size() < count) TailOf(path + ".1", count - current.size(), previous);
    std::vector<std::string> lines(previous.begin(), previous.end());
    lines.insert(lines.end(), current.begin(), current.end());
    return lines;
}

}  // namespace zlk
