// The cron.d files the scheduled-task page reads and writes. Every change
// rewrites the file through a temporary file in the same directory (a name
// with a dot, which cron does not read) and a rename, so cron never sees a
// half-written file.
#pragma once

#include <string>
#include <vector>

#include "cron/cron_rules.h"

namespace zlk::cron {

struct CronFile {
    std::string name;  // the file's name in the directory
    std::vector<CronEntry> entries;
};

// Files of directory whose names cron reads (IsValidJobName), in name order,
// with their entry lines. Files without entries are listed with none. 0, or
// the errno of opening the directory.
int ReadCronDirectory(const std::string &directory, std::vector<CronFile> &files);

// Appends the console's comment line and line to directory/name, creating the
// file with mode 0644. 0 or an errno (EINVAL for a name cron would not read).
int AppendEntryToFile(const std::string &directory, const std::string &name,
                      const std::string &line);
// Replaces (newLine non-empty) or removes the index-th entry of
// directory/name, which must still read expectedLine (else ESTALE). A file
// left without entries that carries the console's comment is removed.
int RewriteEntryInFile(const std::string &directory, const std::string &name, size_t index,
                       const std::string &expectedLine, const std::string &newLine);
// Removes the console's files of directory that hold no entry any more.
void RemoveEmptyModuleFiles(const std::string &directory);

}  // namespace zlk::cron
