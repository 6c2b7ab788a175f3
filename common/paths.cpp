#include "paths.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "lantern/lantern.h"

namespace lantern {

const std::string &SandboxRoot() {
    static const std::string root = [] {
        const char *env = std::getenv("LANTERN_ROOT");
        std::string r = env ? env : "";
        while (r.size() > 1 && r.back() == '/') r.pop_back();
        return r;
    }();
    return root;
}

std::string SystemPath(std::string_view path) {
    const std::string &root = SandboxRoot();
    if (root.empty() || path.empty() || path.front() != '/') return std::string(path);
    // Already below the prefix (a path handed back to us): do not nest it.
    if (path.substr(0, root.size()) == root &&
        (path.size() == root.size() || path[root.size()] == '/'))
        return std::string(path);
    std::string out = root;
    out += path;
    return out;
}

}  // namespace lantern

extern "C" int lanternSystemPath(const char *path, char *out, size_t outSize) {
    if (!path || !out || outSize == 0) return EINVAL;
    std::string full = lantern::SystemPath(path);
    if (full.size() >= outSize) return EMSGSIZE;
    std::memcpy(out, full.c_str(), full.size() + 1);
    return 0;
}
