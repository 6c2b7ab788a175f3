// The shift of a file between a volume's areas, asked of the file-sharing
// module, and the volumes that module reports.
#include <dlfcn.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "inventory/volume_list.h"
#include "lantern/lantern.h"
#include "shadow_engine.h"

namespace zlk::shadow {

namespace {

using ShiftResource = int (*)(const char *, const char *, int, int, char *, size_t, int *);

std::once_flag bound;
ShiftResource shiftResource = nullptr;

ShiftResource Bind() {
    std::call_once(bound, [] {
        if (zlk2hbxLoadHandle)
            shiftResource =
                reinterpret_cast<ShiftResource>(dlsym(zlk2hbxLoadHandle, "IPCShiftResource"));
    });
    return shiftResource;
}

bool StartsWith(const std::string &text, const std::string &prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

std::vector<ShadowArea> CurrentShadowAreas() {
    std::vector<ShadowArea> areas;
    for (const inventory::VolumeListEntry &v : inventory::RefreshVolumeList(zlk2hbxLoadHandle)) {
        ShadowArea a;
        a.name = v.name;
        a.mountPath = v.mountPath;
        a.shadowPath = v.shadowPath;
        a.status = v.status;
        a.present = v.present;
        a.cloud = v.cloud == 1;
        areas.push_back(std::move(a));
    }
    return areas;
}

int ShiftVolumeFile(const std::string &volume, int direction, const std::string &relative) {
    // The system's own files stay where they are.
    if (StartsWith(relative, "/._BRELLOW") || StartsWith(relative, "/~VRDINFO.") ||
        relative == "/" + volume + "_Inventory.html")
        return -106;
    ShiftResource shift = Bind();
    if (!shift) {
        std::printf("Unable to find IPCShiftResource\n");
        return -104;
    }
    char message[4096] = "";
    int result = 0;
    shift(volume.c_str(), relative.c_str(), direction == 1 ? 0 : 1, 0, message, sizeof message,
          &result);
    if (result != 0) {
        Dprintf("%s\n", message);
        Dprintf("Moving %s:%s returned %d\n", volume.c_str(), relative.c_str(), result);
    }
    return result;
}

}  // namespace zlk::shadow

extern "C" int ZLKShiftFile(int direction, const char *path, const char *sourceRoot,
                            const char *mirrorRoot) {
    if (!path || !sourceRoot || !mirrorRoot) return -101;
    try {
        const std::string full = path, root = sourceRoot;
        if (root.size() >= full.size()) return -101;
        // Below the root by whole components: "/proj" is no root of "/project2".
        if (full.compare(0, root.size(), root) != 0 || full[root.size()] != '/') return -102;
        const std::string relative = full.substr(root.size());
        if (relative.size() + std::strlen(mirrorRoot) > 4095) return -103;
        const std::string &areaRoot = direction == 1 ? root : std::string(mirrorRoot);
        for (const zlk::shadow::ShadowArea &a : zlk::shadow::CurrentShadowAreas())
            if (a.mountPath == areaRoot)
                return zlk::shadow::ShiftVolumeFile(a.name, direction, relative);
        std::printf("Error trying to access unlisted volume\n");
        return -105;
    } catch (...) {
        return -ENOMEM;
    }
}
