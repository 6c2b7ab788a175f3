// The volumes of the file-sharing configuration, as the stand-in reads them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zlk2hbx {

struct VolumeEntry {
    std::string name;
    std::string mountPath;
    std::string shadowPath;
    uint32_t status = 0;
    uint32_t cloud = 0;
};

// "_ADMIN" (at "/_admin" below the prefix), then every "VOLUME" line in order,
// with the "SHADOW_VOLUME" path of the same name. False when the file cannot
// be read.
bool ReadVolumes(std::vector<VolumeEntry> &out);
bool FindVolume(const std::string &name, VolumeEntry &out);
bool EqualIgnoringCase(const std::string &a, const std::string &b);

}  // namespace zlk2hbx
