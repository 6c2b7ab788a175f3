// Reading and rewriting cron.d files.
#include "cron/cron_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace zlk::cron {
namespace {

constexpr size_t kMostFileBytes = 1 << 20;  // cron.d files are small; refuse giants

int ReadWhole(const std::string &path, std::string &text, struct stat &st) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return errno;
    int error = 0;
    if (fstat(fd, &st) != 0) {
        error = errno;
    } else if (!S_ISREG(st.st_mode)) {
        error = EINVAL;
    } else if (static_cast<size_t>(st.st_size) > kMostFileBytes) {
        error = EFBIG;
    } else {
        text.clear();
        char buffer[8192];
        ssize_t n;
        while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, n);
        if (n < 0) error = errno;
    }
    close(fd);
    return error;
}

// Writes text beside path and renames it over path.
int ReplaceFile(const std::string &directory, const std::string &name, const std::string &text,
                mode_t mode) {
    std::string temp = directory + "/." + name + ".XXXXXX";
    const int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return errno;
    int error = 0;
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            error = errno;
            break;
        }
        done += static_cast<size_t>(n);
    }
    if (!error && fchmod(fd, mode) != 0) error = errno;
    if (!error && fsync(fd) != 0) error = errno;
    if (close(fd) != 0 && !error) error = errno;
    if (!error && rename(temp.c_str(), (directory + "/" + name).c_str()) != 0) error = errno;
    if (error) unlink(temp.c_str());
    return error;
}

}  // namespace

int ReadCronDirectory(const std::string &directory, std::vector<CronFile> &files) {
    files.clear();
    DIR *dir = opendir(directory.c_str());
    if (!dir) return errno;
    while (const dirent *d = readdir(dir)) {
        if (!IsValidJobName(d->d_name)) continue;  // ".", "..", and names cron skips
        std::string text;
        struct stat st;
        if (ReadWhole(directory + "/" + d->d_name, text, st) != 0) continue;
        files.push_back(CronFile{d->d_name, EntriesOfText(text)});
    }
    closedir(dir);
    std::sort(files.begin(), files.end(),
              [](const CronFile &a, const CronFile &b) { return a.name < b.name; });
    return 0;
}

int AppendEntryToFile(const std::string &directory, const std::string &name,
                      const std::string &line) {
    if (!IsValidJobName(name)) return EINVAL;
    std::string text;
    struct stat st {};
    mode_t mode = 0644;
    const int error = ReadWhole(directory + "/" + name, text, st);
    if (error == 0) {
        mode = st.st_mode & 07777;
        if (!text.empty() && text.back() != '\n') text += '\n';
    } else if (error != ENOENT) {
        return error;
    }
    text += kModuleComment;
    text += '\n';
    text += line;
    return ReplaceFile(directory, name, text, mode);
}

int RewriteEntryInFile(const std::string &directory, const std::string &name, size_t index,
                       const std::string &expectedLine, const std::string &newLine) {
    if (!IsValidJobName(name)) return EINVAL;
    std::string text, out;
    struct stat st {};
    const std::string path = directory + "/" + name;
    if (const int error = ReadWhole(path, text, st)) return error;
    if (!RewriteEntry(text, index, expectedLine, newLine, out)) return ESTALE;
    if (IsEmptyModuleFile(out)) return unlink(path.c_str()) == 0 ? 0 : errno;
    return ReplaceFile(directory, name, out, st.st_mode & 07777);
}

void RemoveEmptyModuleFiles(const std::string &directory) {
    std::vector<CronFile> files;
    if (ReadCronDirectory(directory, files) != 0) return;
    for (const CronFile &f : files) {
        if (!f.entries.empty()) continue;
        std::string text;
        struct stat st;
        const std::string path = directory + "/" + f.name;
        if (ReadWhole(path, text, st) == 0 && IsEmptyModuleFile(text)) unlink(path.c_str());
    }
}

}  // namespace zlk::cron
