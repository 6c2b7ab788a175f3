// Runs an outside program with an argument vector (never a shell) and reads
// what it prints through a pipe.
#pragma once

#include <string>
#include <vector>

namespace zlk {

struct CommandResult {
    bool started = false;  // false: the program could not be run (errno in error)
    int error = 0;
    int status = -1;       // exit status, or -1 when it did not exit normally
    std::string output;    // its standard output
};

// The program is looked up on PATH; its standard input is /dev/null and its
// error output is dropped. It runs as the calling thread's file-system user and
// group with the thread's supplementary groups (a worker serving a login has
// taken the user's), so it can read and change only what that user may: exec
// would otherwise hand it the process's root identity back. Output beyond
// maxOutput bytes is read and discarded.
CommandResult RunCommand(const std::vector<std::string> &argv, size_t maxOutput = 16u << 20);

}  // namespace zlk
