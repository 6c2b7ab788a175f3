// One run of a policy over one source area: the scope, the walk and the moves.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "hbxutil.h"
#include "lantern/lantern.h"
#include "pagekit/module_globals.h"
#include "shadow_engine.h"

namespace zlk::shadow {

namespace {

constexpr size_t kDeepestWalk = 512;
constexpr size_t kLongestPath = 4095;
constexpr size_t kLongestScopeLine = 255;

bool EqualIgnoringCase(const std::string &a, const std::string &b) {
    return a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

// root or below it by whole components, ignoring case (scope lists come from
// a form and name directories as the clients see them).
bool WithinIgnoringCase(const std::string &root, const std::string &path) {
    if (path.size() < root.size() || strncasecmp(root.c_str(), path.c_str(), root.size()) != 0)
        return false;
    return path.size() == root.size() || path[root.size()] == '/' || root == "/";
}

std::string LastComponent(const std::string &path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

struct Frame {
    DIR *dir;
    std::string path;
    bool inScope;
};

}  // namespace

bool PathWithin(const std::string &root, const std::string &path) {
    if (path.size() < root.size() || path.compare(0, root.size(), root) != 0) return false;
    return path.size() == root.size() || path[root.size()] == '/' || root == "/";
}

std::vector<std::string> SplitPatterns(const std::string &list) {
    std::vector<std::string> patterns;
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find(',', start);
        if (end == std::string::npos) end = list.size();
        std::string pattern = list.substr(start, end - start);
        const size_t first = pattern.find_first_not_of(' ');
        pattern = first == std::string::npos ? "" : pattern.substr(first);
        if (!pattern.empty()) patterns.push_back(pattern);
        start = end + 1;
    }
    return patterns;
}

void ResolveScope(const ShadowPolicy &policy, const std::string &root, PolicyRun &run) {
    run.subdirMode = policy.subdirRestriction;
    run.subdirs.clear();
    run.wildNames.clear();
    if (run.subdirMode != 1 && run.subdirMode != 2) {
        run.subdirMode = 0;
        return;
    }
    size_t start = 0;
    const std::string &text = policy.subdirPath;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        while (!line.empty() && (line.back() == '\r' || line.back() == '/')) line.pop_back();
        if (line.empty() || line.size() > kLongestScopeLine) continue;
        if (run.subdirMode == 2 && CheckForWildCardsUTF8(LastComponent(line).c_str())) {
            run.wildNames.push_back(LastComponent(line));
            continue;
        }
        const std::string written = root + (line[0] == '/' ? "" : "/") + line;
        char resolved[PATH_MAX];
        if (realpath(written.c_str(), resolved) && PathWithin(root, resolved)) {
            run.subdirs.push_back(resolved);
            continue;
        }
        Dprintf("ERROR: Scope Path (%s) invalid for policy %s\n", line.c_str(),
                policy.name.c_str());
        // An exclusion that names nothing yet still excludes what it names,
        // unless it leads out of the area.
        if (run.subdirMode == 2 && written.find("/..") == std::string::npos &&
            PathWithin(root, written))
            run.subdirs.push_back(written);
    }
}

bool EnforceShadowPolicy(const PolicyRun &run, RunTally &tally, StopQuery stop, void *context,
                         int (*shift)(const std::string &, int, const std::string &)) {
    const std::string &root = run.sourceRoot;
    std::string start = root;
    if (run.subdirMode == 1 && run.subdirs.size() == 1) start = run.subdirs.front();
    auto inScope = [&](const std::string &dir) {
        if (run.subdirMode != 1) return true;
        for (const std::string &s : run.subdirs)
            if (WithinIgnoringCase(s, dir)) return true;
        return false;
    };
    // Mode 1 enters only directories on the way to or inside a listed one.
    auto worthEntering = [&](const std::string &dir, const std::string &name) {
        if (name == "._DUPLICATE_FILES" || dir == "/media") return false;
        if (dir == root + "/._BRELLOW") return false;
        if (run.subdirMode == 2) {
            for (const std::string &s : run.subdirs)
                if (EqualIgnoringCase(s, dir)) return false;
            for (const std::string &w : run.wildNames)
                if (WildMatchUTF8(w.c_str(), name.c_str()) == 0) {
                    Dprintf("%s WildMatchUTF8 matched!!! excluding %s\n", w.c_str(), dir.c_str());
                    return false;
                }
        }
        if (run.subdirMode == 1) {
            for (const std::string &s : run.subdirs)
                if (WithinIgnoringCase(s, dir) || WithinIgnoringCase(dir, s)) return true;
            return false;
        }
        return true;
    };

    const int rootFd = open(start.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *rootDir = rootFd >= 0 ? fdopendir(rootFd) : nullptr;
    if (!rootDir) {
        if (rootFd >= 0) close(rootFd);
        Dprintf("EnforceShadowPolicy opendir failed on path %s\n", start.c_str());
        return false;
    }
    std::vector<Frame> stack;
    stack.push_back({rootDir, start, inScope(start)});
    bool stopped = false;
    while (!stack.empty() && !stopped) {
        Frame &top = stack.back();
        errno = 0;
        struct dirent *entry = readdir(top.dir);
        if (!entry) {
            closedir(top.dir);
            stack.pop_back();
            continue;
        }
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        stopped = stop(context);
        if (stopped) break;
        // A name that cannot go on one line of a log, or a path too long for
        // the file-sharing module, is left where it is.
        if (name.find_first_of("\r\n") != std::string::npos ||
            top.path.size() + 1 + name.size() > kLongestPath)
            continue;
        // The entry's type from the directory saves a stat of every name:
        // only files whose name matches are looked at closer.
        struct stat st;
        bool known = false;
        bool isDirectory = entry->d_type == DT_DIR, isFile = entry->d_type == DT_REG;
        if (entry->d_type == DT_UNKNOWN) {
            if (fstatat(dirfd(top.dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            known = true;
            isDirectory = S_ISDIR(st.st_mode);
            isFile = S_ISREG(st.st_mode);
        }
        if (isDirectory) {
            const std::string path = top.path + "/" + name;
            if (stack.size() >= kDeepestWalk || !worthEntering(path, name)) continue;
            const int fd = openat(dirfd(top.dir), name.c_str(),
                                  O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            DIR *dir = fd >= 0 ? fdopendir(fd) : nullptr;
            if (!dir) {
                if (fd >= 0) close(fd);
                continue;
            }
            const bool scope = inScope(path);
            stack.push_back({dir, path, scope});
            continue;
        }
        // Links, FIFOs and devices are never moved.
        if (!isFile || !top.inScope) continue;
        bool matches = false;
        for (const std::string &pattern : run.patterns)
            if (WildMatchUTF8(pattern.c_str(), name.c_str()) == 0) {
                matches = true;
                break;
            }
        if (!matches) continue;
        // The name may have changed hands since the directory was read.
        if (!known && fstatat(dirfd(top.dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (!S_ISREG(st.st_mode) ||
            !PolicySelects(run.criteria, static_cast<uint64_t>(st.st_size), st.st_mtim.tv_sec,
                           st.st_atim.tv_sec, st.st_ctim.tv_sec))
            continue;
        const std::string path = top.path + "/" + name;
        const std::string relative = path.substr(root.size());
        const int code = shift(run.volume, run.direction, relative);
        if (code == 0) {
            ++tally.files;
            tally.bytes += static_cast<uint64_t>(st.st_size);
            if (localSHDBGFlag) Dprintf("Moved: %s\n", path.c_str());
        } else if (code == -106) {
            Dprintf("Declined to move (%d): %s\n", code, path.c_str());
        } else {
            ++tally.failures;
            Dprintf("Could not move: %s, err:%d\n", path.c_str(), code);
        }
    }
    for (Frame &f : stack) closedir(f.dir);
    return true;
}

}  // namespace zlk::shadow
