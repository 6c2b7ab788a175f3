// Runs outside programs with an argument vector (never a shell) and reads
// their output through a pipe, line by line.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zlk {

enum class RunAs {
    ThreadIdentity,  // the worker's current file-system user, group and groups
    Daemon,          // the daemon's own identity (administration commands)
};
// Runs argv (argv[0] looked up on PATH) without a shell, standard input and
// error on /dev/null, and hands each output line (without its line end, cut at
// maxLine bytes) to onLine; onLine returns false to stop reading. *status gets
// the wait status. 0, or the errno of the failure to start.
int RunCommand(const std::vector<std::string> &argv, RunAs who,
               const std::function<bool(std::string_view)> &onLine, int *status,
               size_t maxLine = 65536);

}  // namespace zlk
