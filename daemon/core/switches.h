// Command-line switches of lanternd.
#pragma once

namespace lantern {

// Applies every switch in argv (argv[0] included; case-insensitive, whole
// words; unknown words ignored). Returns true when a debug switch asks the
// daemon to stay in the foreground.
bool ScanSwitches(int argc, const char *const *argv);

}  // namespace lantern
