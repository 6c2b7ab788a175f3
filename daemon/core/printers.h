// Console and system-log output of the daemon.
#pragma once

#include <cstdio>

namespace lantern {

// The console: standard output in the foreground, none once daemonized.
FILE *ConsoleStream();
void SetConsoleStream(FILE *stream);

// Prints to the console (if any), flushing; no system-log copy.
void ConsolePrintf(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Opens the system log with the daemon's identity.
void OpenSystemLog();

}  // namespace lantern
