#include "core/printers.h"

#include <syslog.h>

#include <atomic>
#include <cstdarg>
#include <cstring>

#include "lantern/lantern.h"

namespace lantern {
namespace {

std::atomic<FILE *> g_console{stdout};
constexpr size_t kMessageBuffer = 4096;

// Texts are handed to syslog as data, never as a format.
void ToSystemLog(const char *text) {
    syslog(LOG_USER | LOG_ERR, "%s", text);
}

void PrintLine(const char *format, va_list args) {
    char buffer[kMessageBuffer];
    vsnprintf(buffer, sizeof buffer, format, args);
    fputs(buffer, stdout);
    fputc('\n', stdout);
    fflush(nullptr);
    if (DebugDaemonFlag) ToSystemLog(buffer);
}

}  // namespace

FILE *ConsoleStream() {
    return g_console.load();
}
void SetConsoleStream(FILE *stream) {
    g_console.store(stream);
}

void ConsolePrintf(const char *format, ...) {
    FILE *console = ConsoleStream();
    if (!console) return;
    va_list args;
    va_start(args, format);
    vfprintf(console, format, args);
    va_end(args);
    fflush(console);
}

void OpenSystemLog() {
    openlog("lanternd", LOG_PID, LOG_USER);
}

}  // namespace lantern

extern "C" void Dprintf(const char *format, ...) {
    if (!lanterndDebug || !format) return;
    va_list args;
    va_start(args, format);
    lantern::PrintLine(format, args);
    va_end(args);
}

extern "C" void Eprintf(const char *format, ...) {
    if (!format) return;
    va_list args;
    va_start(args, format);
    lantern::PrintLine(format, args);
    va_end(args);
}

extern "C" int localOutputToScreen(FILE *stream, const char *format, ...) {
    if (!format) return 0;
    char buffer[lantern::kMessageBuffer];
    va_list args;
    va_start(args, format);
    vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (stream) {
        fputs(buffer, stream);
        fflush(stream);
    }
    lantern::ToSystemLog(buffer);
    return 0;
}
