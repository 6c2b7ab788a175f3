// The in-memory list of cron.d entries the page addresses by id.
#include <algorithm>

#include "cron/cron_internal.h"
#include "pagekit/login_user.h"
#include "pagekit/module_paths.h"

namespace zlk::cron {

int AsCronIdentity(HWORK work, const std::function<int()> &f) {
    PrivilegedLoginIdentity identity(work);
    return f();
}

int ScheduledList::Ensure(HWORK work, bool force) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!list_.empty() && !force) return 0;
    std::vector<CronFile> files;
    const std::string directory = CronDirectory();
    const int error = AsCronIdentity(work, [&] { return ReadCronDirectory(directory, files); });
    list_.clear();
    if (error) return error;
    for (const CronFile &f : files) {
        for (size_t i = 0; i < f.entries.size(); ++i) {
            ScheduledCommand c;
            c.id = nextId_++;
            c.name = i == 0 ? f.name : f.name + "[" + std::to_string(i) + "]";
            c.file = f.name;
            c.index = i;
            c.entry = f.entries[i];
            list_.push_back(std::move(c));
        }
    }
    return 0;
}

std::vector<ScheduledCommand> ScheduledList::Snapshot() {
    std::lock_guard<std::mutex> lock(mutex_);
    return list_;
}

std::optional<ScheduledCommand> ScheduledList::Find(uint32_t id) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const ScheduledCommand &c : list_)
        if (c.id == id) return c;
    return std::nullopt;
}

bool ScheduledList::NameInUse(const std::string &name, uint32_t exceptId) {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::any_of(list_.begin(), list_.end(), [&](const ScheduledCommand &c) {
        return c.id != exceptId && (c.name == name || c.file == name);
    });
}

void ScheduledList::Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    list_.clear();
}

ScheduledList &TheList() {
    static ScheduledList list;
    return list;
}

std::string CronDirectory() {
    std::string path;
    return SystemPath("/etc/cron.d", path) ? path : std::string("/etc/cron.d");
}

}  // namespace zlk::cron
