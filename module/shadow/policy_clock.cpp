// The engine's clock: the system's, moved by a sandbox's offset file.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <string>

#include "lantern/lantern.h"
#include "pagekit/module_paths.h"
#include "shadow_engine.h"

namespace zlk::shadow {

time_t PolicyClockNow() {
    const time_t now = time(nullptr);
    std::string path;
    // Only a sandbox moves the clock: without a prefix the path maps to itself.
    if (!SystemPath(kTestClockFile, path) || path == kTestClockFile) return now;
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return now;
    char text[32] = {};
    const ssize_t got = read(fd, text, sizeof text - 1);
    close(fd);
    if (got <= 0) return now;
    errno = 0;
    char *end = nullptr;
    const long long offset = std::strtoll(text, &end, 10);
    if (errno != 0 || end == text || offset < -(1LL << 40) || offset > (1LL << 40)) return now;
    return now + static_cast<time_t>(offset);
}

int ConfiguredPolicyInterval() {
    char line[512];
    char value[64];
    int length = sizeof value - 1;
    if (lanternReadConfigureValue(line, "ShadowPolicyInterval", value, &length, nullptr) != 0 ||
        length <= 0 || length >= static_cast<int>(sizeof value))
        return 60;
    value[length] = 0;
    char *end = nullptr;
    const long seconds = std::strtol(value, &end, 10);
    return end != value && *end == 0 && seconds >= 1 && seconds <= 60 ? static_cast<int>(seconds)
                                                                      : 60;
}

}  // namespace zlk::shadow
