// Runs an expanded item command: the administrator's template through the
// shell, the item's values only in the environment (handed to env(1) as
// separate arguments, so that nothing of them is ever parsed by a shell).
#include <string>
#include <vector>

#include "engine_rules.h"
#include "pagekit/command_runner.h"

namespace zlk::health {

int RunItemCommand(const ExpandedCommand &command,
                   const std::function<bool(std::string_view)> &onLine, int *status) {
    std::vector<std::string> argv{"env"};
    for (const auto &[name, value] : command.environment) argv.push_back(name + "=" + value);
    argv.insert(argv.end(), {"/bin/sh", "-c", command.command});
    return RunCommand(argv, RunAs::Daemon, onLine, status);
}

RunResult RunItemCommand(const ExpandedCommand &command, RunOptions &options,
                         const std::function<bool(std::string_view)> &onLine) {
    for (const auto &[name, value] : command.environment)
        options.environment.push_back(name + "=" + value);
    return Run({"/bin/sh", "-c", command.command}, options, onLine);
}

}  // namespace zlk::health
