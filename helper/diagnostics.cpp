#include "diagnostics.h"

#include <syslog.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace turnstile {
namespace {
bool g_debug = false;
}

void OpenDiagnostics() {
    openlog("turnstile", LOG_PID, LOG_USER);
}

void SetDebugMode(bool on) {
    g_debug = on;
}

bool DebugMode() {
    return g_debug;
}

void Diagnostic(const char *format, ...) {
    char text[8192];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    syslog(LOG_ERR, "%s", text);
    if (g_debug) {
        const size_t n = strlen(text);
        fputs(text, stdout);
        if (n == 0 || text[n - 1] != '\n') fputc('\n', stdout);
        fflush(stdout);
    }
}

}  // namespace turnstile
