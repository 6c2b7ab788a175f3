// Reading the two credential tokens from standard input.
#pragma once

#include <cstddef>

namespace turnstile {

enum class InputResult { Ok, TimedOut, Incomplete };

// Reads two lines (user token, password token) from descriptor fd within
// timeoutSeconds into first and second (size bytes each; lines of up to
// size - 1 characters). A line ends at "\n", the second also at end of input;
// a trailing "\r" is dropped. A longer line, or input that ends before the
// second line, is Incomplete. Nothing of the input stays in memory but the
// two results, which the caller wipes.
InputResult ReadCredentialLines(int fd, int timeoutSeconds, char *first, char *second, size_t size);

}  // namespace turnstile
