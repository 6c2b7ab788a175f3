// turnstile's diagnostics: the system log (identity "turnstile", error
// priority) and, in the debug form, standard output as well.
#pragma once

#include "lantern/lantern.h"  // LANTERN_PRINTF

namespace turnstile {

void OpenDiagnostics();
void SetDebugMode(bool on);
bool DebugMode();

// One diagnostic, formatted into at most 8192 bytes. Never pass a password.
void Diagnostic(const char *format, ...) LANTERN_PRINTF(1, 2);

}  // namespace turnstile
