// Per-thread locale, so that requests in different languages served at the
// same time do not change each other's messages, character types, times or numbers.
#pragma once

namespace lantern {

// Selects locale name (falling back to "C" when the system lacks it) for the
// calling thread's LC_MESSAGES, LC_CTYPE, LC_TIME and LC_NUMERIC.
void SelectThreadLocale(const char *name);

}  // namespace lantern
