#include "credential_input.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "credential_token.h"

namespace turnstile {
namespace {

// Copies line [begin, end) without a trailing "\r"; false when it does not fit.
bool TakeLine(const char *begin, const char *end, char *out, size_t size) {
    if (end > begin && end[-1] == '\r') --end;
    const size_t n = static_cast<size_t>(end - begin);
    if (n >= size) return false;
    memcpy(out, begin, n);
    out[n] = '\0';
    return true;
}

}  // namespace

InputResult ReadCredentialLines(int fd, int timeoutSeconds, char *first, char *second,
                                size_t size) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::seconds(timeoutSeconds);
    first[0] = second[0] = '\0';

    // Room for both lines with their ends, and one byte to notice a longer one.
    const size_t capacity = 2 * (size + 1) + 1;
    char buffer[2 * (4096 + 1) + 1];
    if (capacity > sizeof buffer) return InputResult::Incomplete;
    size_t used = 0;
    bool eof = false;
    InputResult result = InputResult::Incomplete;
    for (;;) {
        // Two complete lines, or the second ended by end of input?
        char *nl1 = static_cast<char *>(memchr(buffer, '\n', used));
        char *nl2 = nl1 ? static_cast<char *>(
                              memchr(nl1 + 1, '\n', used - static_cast<size_t>(nl1 + 1 - buffer)))
                        : nullptr;
        const bool secondEnded = nl2 || (eof && nl1 && nl1 + 1 < buffer + used);
        if (nl1 && secondEnded) {
            const char *end2 = nl2 ? nl2 : buffer + used;
            if (TakeLine(buffer, nl1, first, size) && TakeLine(nl1 + 1, end2, second, size))
                result = InputResult::Ok;
            break;
        }
        if (eof || used == capacity) break;

        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            result = InputResult::TimedOut;
            break;
        }
        pollfd p{fd, POLLIN, 0};
        const int ready = poll(&p, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) break;
        if (ready == 0) {
            result = InputResult::TimedOut;
            break;
        }
        const ssize_t n = read(fd, buffer + used, capacity - used);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0)
            eof = true;
        else
            used += static_cast<size_t>(n);
    }
    WipeCredentials(buffer, sizeof buffer);
    if (result != InputResult::Ok) {
        WipeCredentials(first, size);
        WipeCredentials(second, size);
        first[0] = second[0] = '\0';
    }
    return result;
}

}  // namespace turnstile
