// The type definition file of the health engine, read whole for each pass so
// that edits take effect without a restart.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "engine_rules.h"
#include "health_internal.h"
#include "lantern/lantern.h"

namespace zlk::health {
namespace {

constexpr char kTypesFile[] = "/opt/tarvek/zlk/ZLKGroupHealthInfo";
// Far beyond any real definition file; a larger one is refused, not cut.
constexpr off_t kMaxTypesFileSize = 4 << 20;

// The whole file, or the completion code (4 cannot be measured or too short,
// 5 too large, 6 cannot be opened or read).
int ReadTypesFile(std::string &text) {
    char path[4096];
    if (lanternSystemPath(kTypesFile, path, sizeof path) != 0) return 6;
    int fd = -1;
    {
        DaemonFileIdentity daemon;
        fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    }
    if (fd < 0) return 6;
    struct stat st;
    int rc = 0;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        st.st_size < static_cast<off_t>(kMinTypesFileSize)) {
        rc = 4;
    } else if (st.st_size > kMaxTypesFileSize) {
        rc = 5;
    } else {
        text.resize(static_cast<size_t>(st.st_size));
        size_t got = 0;
        while (got < text.size()) {
            const ssize_t n = read(fd, text.data() + got, text.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                std::printf("ParseZLKTypesFile() read error: %d\n", n < 0 ? errno : EIO);
                rc = 6;
                break;
            }
            got += static_cast<size_t>(n);
        }
    }
    close(fd);
    return rc;
}

}  // namespace

int ParseZLKTypesFile(int *index, TypeDefinition *definition) {
    if (!index || !definition) return 2;
    if (*index <= 0) return 2;
    std::string text;
    if (int rc = ReadTypesFile(text)) return rc;
    return ParseZLKTypesText(text, *index, *definition);
}

std::vector<TypeDefinition> LoadZLKTypes() {
    std::string text;
    if (ReadTypesFile(text) != 0) return {};
    return LoadZLKTypesText(text);
}

}  // namespace zlk::health
