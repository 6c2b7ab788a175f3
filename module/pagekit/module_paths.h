// Path helpers of the console module: directory creation, the log-rotation
// control file, path comparison and size-limited log streams.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <string>

extern "C" {

/* Creates every missing directory of path, like mkdir -p, with mode (0 means
 * 0777). An existing directory component is accepted; an existing component
 * that is not a directory fails with ENOTDIR (inner) or EEXIST (last).
 * Returns 0, or -1 with errno set. The path is used as given. */
int make_path(const char *path, mode_t mode);

/* make_path with mode 0744 on the system path (below LANTERN_ROOT).
 * Returns 0 or the errno value. */
int MakeLinuxPath(const char *path);

/* Creates directory (MakeLinuxPath); creates controlFile with contents and
 * mode 0644 when it is missing; links linkPath to it when nothing exists
 * there. All three are system paths. Returns 0 or the errno of the failing
 * step. */
int SetupLogRotateControlFile(const char *directory, const char *controlFile, const char *linkPath,
                              const char *contents);

/* 1 when a and b are equal or one is the other followed by "/" and more. */
int path_check(const char *a, const char *b);

/* Opens path (as given) with "a+", or with "w+" when it exists and is larger
 * than maximumSize. The stream is close-on-exec; null on failure. */
FILE *OpenFileStream(const char *path, uint64_t maximumSize);

/* Truncates the stream's file to 0 bytes. Returns 0 or errno. */
int TruncateFileStream(FILE *stream);

}  // extern "C"

namespace zlk {

// Where the system's absolute path lives (below LANTERN_ROOT when that is set).
// False (errno set) for a null or over-long path.
bool SystemPath(const char *path, std::string &out);

// A root-only (0700) directory for files handed from one module to another
// and for scratch files tools insist on writing; nobody else can plant a name
// there, as anyone can under /tmp.
inline constexpr char kPrivateDirectory[] = "/var/opt/tarvek/zlk/private";
// The activity lines sibling modules hand to generateFSInfoTmpFile.
inline constexpr char kActivityHandOff[] = "/var/opt/tarvek/zlk/private/zlkfsinfo";

// The console's own files (style sheets, images, scripts), served as /sys/login.
inline constexpr char kConsoleDirectory[] = "/opt/tarvek/zlk";
// Where they are on this machine.
std::string ConsoleDirectory();

}  // namespace zlk
