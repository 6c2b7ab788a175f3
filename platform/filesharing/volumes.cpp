// Volume list and volume details from "/etc/opt/tarvek/hbxserv.conf".
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "paths.h"
#include "volume_config.h"
#include "zlk2hbx.h"

namespace zlk2hbx {

namespace {

constexpr char kConfigFile[] = "/etc/opt/tarvek/hbxserv.conf";
constexpr char kAdminName[] = "_ADMIN";
constexpr char kAdminPath[] = "/_admin";

bool IsDirectory(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void SetStatus(VolumeEntry &v, const std::vector<std::string> &options) {
    v.status = IsDirectory(v.mountPath) ? ZLK2HBX_STATUS_AVAILABLE : 0;
    if (v.name == kAdminName) v.status |= ZLK2HBX_STATUS_ADMIN;
    for (const std::string &option : options) {
        if (EqualIgnoringCase(option, "Hidden")) v.status |= ZLK2HBX_STATUS_HIDDEN;
        if (EqualIgnoringCase(option, "Storage")) v.status |= ZLK2HBX_STATUS_STORAGE;
        if (EqualIgnoringCase(option, "Cloud")) v.cloud = 1;
    }
}

}  // namespace

bool EqualIgnoringCase(const std::string &a, const std::string &b) {
    return a.size() == b.size() && strcasecmp(a.c_str(), b.c_str()) == 0;
}

bool ReadVolumes(std::vector<VolumeEntry> &out) {
    out.clear();
    VolumeEntry admin;
    admin.name = kAdminName;
    admin.mountPath = lantern::SystemPath(kAdminPath);
    SetStatus(admin, {});
    out.push_back(admin);
    FILE *file = std::fopen(lantern::SystemPath(kConfigFile).c_str(), "re");
    if (file == nullptr) return false;
    std::vector<std::pair<std::string, std::string>> shadows;
    char line[512];
    while (std::fgets(line, sizeof line, file) != nullptr) {
        std::istringstream words(line);
        std::vector<std::string> tokens;
        for (std::string token; tokens.size() < 5 && words >> token;) tokens.push_back(token);
        if (tokens.size() < 3 || tokens[0][0] == '#' || tokens[0][0] == ';') continue;
        if (EqualIgnoringCase(tokens[0], "SHADOW_VOLUME")) {
            shadows.emplace_back(tokens[1], tokens[2]);
        } else if (EqualIgnoringCase(tokens[0], "VOLUME")) {
            VolumeEntry v;
            v.name = tokens[1];
            v.mountPath = tokens[2];
            SetStatus(v, std::vector<std::string>(tokens.begin() + 3, tokens.end()));
            out.push_back(v);
        }
    }
    std::fclose(file);
    for (VolumeEntry &v : out)
        for (const auto &[name, path] : shadows)
            if (v.shadowPath.empty() && EqualIgnoringCase(name, v.name)) v.shadowPath = path;
    return true;
}

bool FindVolume(const std::string &name, VolumeEntry &out) {
    std::vector<VolumeEntry> volumes;
    ReadVolumes(volumes);
    for (const VolumeEntry &v : volumes)
        if (EqualIgnoringCase(v.name, name)) {
            out = v;
            return true;
        }
    return false;
}

}  // namespace zlk2hbx

extern "C" int GetVolumes(void (*callback)(const Zlk2hbxVolume *, void *), void *context) {
    if (callback == nullptr) return -1;
    try {
        std::vector<zlk2hbx::VolumeEntry> volumes;
        const bool read = zlk2hbx::ReadVolumes(volumes);
        for (const auto &v : volumes) {
            const Zlk2hbxVolume record{v.status, v.name.c_str()};
            callback(&record, context);
        }
        return read ? static_cast<int>(volumes.size()) : -1;
    } catch (...) {
        return -1;
    }
}

extern "C" void *GetVolumeInformation(const char *volumeName, int level) {
    if (volumeName == nullptr || (level != 2 && level != 6)) return nullptr;
    try {
        zlk2hbx::VolumeEntry v;
        if (!zlk2hbx::FindVolume(volumeName, v)) return nullptr;
        auto *info = static_cast<Zlk2hbxVolumeInformation *>(
            std::calloc(1, sizeof(Zlk2hbxVolumeInformation)));
        if (info == nullptr) return nullptr;
        info->level = static_cast<uint32_t>(level);
        std::snprintf(info->name, sizeof info->name, "%s", v.name.c_str());
        std::snprintf(info->mountPath, sizeof info->mountPath, "%s", v.mountPath.c_str());
        std::snprintf(info->shadowPath, sizeof info->shadowPath, "%s", v.shadowPath.c_str());
        if (level == 6) {
            info->status = v.status;
            info->cloud = v.cloud;
        }
        return info;
    } catch (...) {
        return nullptr;
    }
}
