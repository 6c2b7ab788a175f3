// turnstile's credential input: arbitrary bytes on its standard input (a
// pipe, closed after them), read into the two token fields, then decoded as
// the login does. The fields are the helper's own size; what is read must be
// terminated in them, and a token made from a decoded text reads back to it.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "credential_input.h"
#include "credential_token.h"

namespace {

constexpr size_t kFieldSize = 4096;

void Check(bool condition) {
    if (!condition) std::abort();
}

// Decodes a token and, when it decodes, encodes the text again and decodes
// that: the text must survive.
void RoundTrip(const char *token) {
    static char text[kFieldSize + 1], again[kFieldSize + 1], token2[kFieldSize];
    const int n = uudecode(token, static_cast<int>(std::strlen(token)), text);
    Check(n >= 0 && static_cast<size_t>(n) <= kFieldSize);
    if (n == 0 || n > 255) return;
    const int t = uuencode(reinterpret_cast<const unsigned char *>(text), n, token2);
    Check(t > 0 && static_cast<size_t>(t) < kFieldSize);
    Check(uudecode(token2, t, again) == n && std::memcmp(text, again, n) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // All of it must fit the pipe, so that writing never waits for the reader.
    if (size > 32768) return 0;
    static const bool keyed =
        SetCredentialKeyMaterial("fuzz-tree", "0123456789abcdef", "fedcba9876543210") == 0;
    Check(keyed);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) std::abort();
    size_t written = 0;
    while (written < size) {
        const ssize_t w = write(fds[1], data + written, size - written);
        Check(w > 0);
        written += static_cast<size_t>(w);
    }
    close(fds[1]);
    static char user[kFieldSize], password[kFieldSize];
    const turnstile::InputResult result =
        turnstile::ReadCredentialLines(fds[0], 5, user, password, kFieldSize);
    close(fds[0]);
    Check(result != turnstile::InputResult::TimedOut);
    Check(std::memchr(user, '\0', kFieldSize) && std::memchr(password, '\0', kFieldSize));
    if (result == turnstile::InputResult::Ok) {
        Check(std::strchr(user, '\n') == nullptr && std::strchr(password, '\n') == nullptr);
        RoundTrip(user);
        RoundTrip(password);
    }
    WipeCredentials(user, sizeof user);
    WipeCredentials(password, sizeof password);
    return 0;
}
