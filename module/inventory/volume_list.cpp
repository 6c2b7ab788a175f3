// The volume list and the hourly trend update over it.
#include "volume_list.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace zlk::inventory {

std::mutex VolListMutex;

namespace {

// The layout the file-sharing module hands out (its zlk2hbx.h).
struct VolumeRecord {
    uint32_t status;
    const char *name;
};
struct VolumeInformation {
    uint32_t level;
    uint32_t status;
    uint32_t cloud;
    char name[256];
    char mountPath[4096];
    char shadowPath[4096];
};
using Callback = void (*)(const VolumeRecord *, void *);
using GetVolumesFunction = int (*)(Callback, void *);
using GetVolumeInformationFunction = void *(*)(const char *, int);

GetVolumesFunction getVolumes = nullptr;  // guarded by VolListMutex
GetVolumeInformationFunction getVolumeInformation = nullptr;
std::vector<VolumeListEntry> volumeList;
std::atomic<int> lastTrendHour{-1};

void InventoryDisplayVolume(const VolumeRecord *volume, void *) {
    if (volume == nullptr || volume->name == nullptr) return;
    VolumeListEntry *entry = nullptr;
    for (VolumeListEntry &e : volumeList)
        if (e.name == volume->name) entry = &e;
    if ((volume->status & kVolumeAvailable) == 0) {
        if (entry != nullptr) {
            entry->status = volume->status;
            entry->present = false;
        }
        return;
    }
    auto *info = static_cast<VolumeInformation *>(getVolumeInformation(volume->name, 6));
    if (info == nullptr) return;
    if (entry == nullptr) {
        volumeList.insert(volumeList.begin(), VolumeListEntry{});
        entry = &volumeList.front();
        entry->name = volume->name;
    }
    entry->mountPath.assign(info->mountPath, strnlen(info->mountPath, sizeof info->mountPath));
    entry->shadowPath.assign(info->shadowPath, strnlen(info->shadowPath, sizeof info->shadowPath));
    entry->status = info->status;
    entry->cloud = info->cloud;
    entry->present = true;
    std::free(info);
}

}  // namespace

std::vector<VolumeListEntry> RefreshVolumeList(void *handle) {
    std::lock_guard<std::mutex> guard(VolListMutex);
    for (VolumeListEntry &e : volumeList) {
        e.status = 0;
        e.present = false;
        e.cloud = 0;
    }
    if ((getVolumes == nullptr || getVolumeInformation == nullptr) && handle != nullptr) {
        getVolumes = reinterpret_cast<GetVolumesFunction>(dlsym(handle, "GetVolumes"));
        getVolumeInformation =
            reinterpret_cast<GetVolumeInformationFunction>(dlsym(handle, "GetVolumeInformation"));
    }
    if (getVolumes == nullptr || getVolumeInformation == nullptr) return {};
    getVolumes(InventoryDisplayVolume, nullptr);
    return volumeList;
}

std::string GetPathVolumeName(const std::string &mountPath) {
    std::lock_guard<std::mutex> guard(VolListMutex);
    for (const VolumeListEntry &e : volumeList)
        if (e.mountPath == mountPath) return e.mountPath + "/" + e.name;
    return {};
}

void UpdateAvailableSpaceTDFsAt(void *handle, const TrendClock &clock) {
    if (lastTrendHour.exchange(clock.hour) == clock.hour) return;
    for (const VolumeListEntry &v : RefreshVolumeList(handle))
        if (v.present && (v.status & kVolumeAvailable) != 0)
            UpdateVolumeTrendFiles(v.name, v.mountPath, v.shadowPath, clock);
}

}  // namespace zlk::inventory
