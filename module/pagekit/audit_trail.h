// The console's audit trail: who changed what, from where, and how it ended.
// Each state-changing action leaves one line in the system log (authpriv) and
// in a root-only file that the configuration page lists for administrators.
// Lines never carry a password or file content.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "command_runner.h"
#include "lantern/lantern.h"

namespace zlk {

// Where the trail is kept (a system path); the previous file gets ".1".
inline constexpr char kAuditTrailFile[] = "/var/opt/tarvek/zlk/private/audit.log";

// Records action (a dotted family word such as "file.delete") on target for
// the request's login and client address. error 0 means done, an errno value
// means it failed for that reason. Never fails the request: a trail that
// cannot be written is reported in the module's log.
void AuditAction(HWORK work, std::string_view action, std::string_view target, int error = 0);

// The same with a failure said in words (a tool's exit status, a refusal).
void AuditActionResult(HWORK work, std::string_view action, std::string_view target,
                       std::string_view result);

// The same for a tool run on the action's behalf: runError is the runner's
// errno (0 when the tool ran), status its wait status.
void AuditCommand(HWORK work, std::string_view action, std::string_view target, int runError,
                  int status);

// The same for a tool run through the command runner.
void AuditRun(HWORK work, std::string_view action, std::string_view target, const RunResult &run);

// One line for an action on many files: target names the tree and the count.
void AuditBatch(HWORK work, std::string_view action, std::string_view tree, uint64_t done,
                uint64_t asked);

// One line as written to the file (time, user, address, action, target,
// result); texts from outside are quoted with their control bytes escaped, so
// that no name can forge a second line.
std::string AuditLine(std::string_view time, std::string_view user, std::string_view address,
                      std::string_view action, std::string_view target, std::string_view result);

// The last count lines of the trail, oldest first (the previous file too,
// when the current one holds fewer).
std::vector<std::string> RecentAuditLines(size_t count);

}  // namespace zlk
