// The volumes the file-sharing module reports, kept for the inventory pages
// and the hourly trend update. The module's functions are bound by name from
// its load handle on first use.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "trend_file.h"

namespace zlk::inventory {

inline constexpr uint32_t kVolumeAvailable = 0x2;
inline constexpr uint32_t kVolumeAdmin = 0x20000000;

struct VolumeListEntry {
    uint32_t status = 0;
    bool present = false;
    uint32_t cloud = 0;
    std::string name;
    std::string mountPath;
    std::string shadowPath;  // empty without a shadow area
};

// Guards the list; taken by every caller of the enumeration.
extern std::mutex VolListMutex;

// Binds "GetVolumes" and "GetVolumeInformation" from handle (once), clears
// the status, present flag and cloud indicator of every entry, then lets the
// module report its volumes into the list (new entries first). Returns a copy
// of the list; empty when the module is not loaded. Takes VolListMutex.
std::vector<VolumeListEntry> RefreshVolumeList(void *handle);

// "<mount path>/<volume name>" for the entry with that mount path; empty when
// none has it.
std::string GetPathVolumeName(const std::string &mountPath);

// The hourly update: once per clock hour, appends the available space of
// every available volume (and its shadow area) to its trend file.
void UpdateAvailableSpaceTDFsAt(void *handle, const TrendClock &clock);

}  // namespace zlk::inventory
