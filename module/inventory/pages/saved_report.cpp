// The copy of a report saved on its volume. The page is captured into a
// fresh temporary beside the report (the daemon's capture reopens it through
// this process's descriptor, so no name planted meanwhile is followed) and
// renamed over the report only once the page was completed: a stopped scan
// or two at once never leave a cut or mixed report.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

#include "inventory_internal.h"
#include "volume_list.h"

namespace zlk::inventory {

SavedReport::SavedReport(HWORK work, const std::string &mountPath, const char *suffix)
    : work_(work) {
    const std::string volumePath = GetPathVolumeName(mountPath);
    if (volumePath.empty() || volumePath.size() <= mountPath.size() + 1) return;
    directory_ = open(mountPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory_ < 0) return;
    final_ = volumePath.substr(mountPath.size() + 1) + suffix;
    std::string temporary = volumePath.substr(0, mountPath.size() + 1) + "." + final_ + ".XXXXXX";
    descriptor_ = mkostemp(temporary.data(), O_CLOEXEC);
    if (descriptor_ < 0) return;
    temporary_ = temporary.substr(mountPath.size() + 1);
    if (HttpFileOn(work_, ("/proc/self/fd/" + std::to_string(descriptor_)).c_str()) != 0) {
        unlinkat(directory_, temporary_.c_str(), 0);
        close(descriptor_);
        descriptor_ = -1;
    }
}

SavedReport::~SavedReport() {
    if (descriptor_ >= 0) {
        HttpFileOff(work_);
        unlinkat(directory_, temporary_.c_str(), 0);
        close(descriptor_);
    }
    if (directory_ >= 0) close(directory_);
}

void SavedReport::Pause(bool pause) {
    if (descriptor_ >= 0) HttpFilePause(work_, pause ? 1 : 0);
}

void SavedReport::Complete() {
    if (descriptor_ < 0) return;
    HttpFileOff(work_);
    const bool whole =
        !InventoryShouldStop() && fsync(descriptor_) == 0 && lseek(descriptor_, 0, SEEK_END) > 0;
    if (!whole || renameat(directory_, temporary_.c_str(), directory_, final_.c_str()) != 0)
        unlinkat(directory_, temporary_.c_str(), 0);
    close(descriptor_);
    descriptor_ = -1;
}

}  // namespace zlk::inventory
