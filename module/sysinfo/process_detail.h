// What the process detail page shows, read from /proc/<pid> with the
// caller's identity.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "sysinfo/sysinfo_parse.h"

namespace zlk::sysinfo {

struct ProcessDetail {
    int64_t pid = 0;
    ProcStat stat;
    std::string commandLine;                   // first 128 bytes, arguments joined by blanks
    std::string workingDirectory, executable;  // empty when refused
    uint64_t pages[7] = {};  // statm: total, resident, shared, code, library, data, dirty
    std::vector<std::string> tasks;
    std::vector<std::pair<int, std::string>> descriptors;  // from 3 up, with targets
};

// 0; ESRCH when the process is gone; EACCES when its files may not be read.
int ReadProcessDetail(int64_t pid, ProcessDetail &detail);

}  // namespace zlk::sysinfo
