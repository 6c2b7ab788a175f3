// What the scheduled-task page's files share: the in-memory list of entries
// and the pages.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cron/cron_files.h"
#include "cron/cron_rules.h"
#include "lantern/lantern.h"

namespace zlk::cron {

inline constexpr char kCronTag[] = "ScheduledCommands";

// One listed entry (scheduledCommandsList's record).
struct ScheduledCommand {
    uint32_t id = 0;
    std::string name;  // the file's name, "name[index]" for later entries
    std::string file;
    size_t index = 0;  // among the file's entry lines
    CronEntry entry;
};

// The list, guarded by its own lock; ids only grow while the module is loaded.
class ScheduledList {
  public:
    // Rebuilds from the directory when empty (or always with force), reading
    // with the request's cron identity. 0 or the errno of reading the directory.
    int Ensure(HWORK work, bool force);
    std::vector<ScheduledCommand> Snapshot();
    std::optional<ScheduledCommand> Find(uint32_t id);
    bool NameInUse(const std::string &name, uint32_t exceptId);
    void Clear();

  private:
    std::mutex mutex_;
    std::vector<ScheduledCommand> list_;
    uint32_t nextId_ = 1;
};
ScheduledList &TheList();

// Runs f with the file-system identity cron.d is read and written with:
// root's for privileged logins, the login's own otherwise.
int AsCronIdentity(HWORK work, const std::function<int()> &f);

// The cron.d directory of this machine (below LANTERN_ROOT when set).
std::string CronDirectory();
// Month names ("*" first) and day names ("*" last), translated.
const std::vector<std::string> &MonthNames();
const std::vector<std::string> &DayNames();
const char *getMonthString(int month);
const char *getDayString(int day);

// Pages and actions.
int generateCRONDocument(HWORK work, const std::string &notice);
int displayCronHelp(HWORK work);
int ShowEntryForm(HWORK work, uint32_t id);
int CreateOrChange(HWORK work, std::optional<uint32_t> id);
int DeleteEntry(HWORK work, uint32_t id);

}  // namespace zlk::cron
