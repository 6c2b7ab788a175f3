// Runs one walk of the shadow policy engine over a volume's primary area and
// prints its time, what it selected and the process's peak resident memory.
//
//   shadow_probe move VOLUME ROOT PATTERNS [LARGER_KB OLDER_THAN_EPOCH]
//   shadow_probe select VOLUME ROOT PATTERNS [LARGER_KB OLDER_THAN_EPOCH]
//
// "move" shifts every selected file through the file-sharing stand-in (whose
// path is in ZLK2HBX_LIBRARY; the volume comes from LANTERN_ROOT's
// hbxserv.conf); "select" only counts them. PATTERNS is a comma-separated
// list; a size of 0 leaves size out, an epoch of 0 leaves age out.
// Output: seconds files bytes failures peak_kib.
#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "lantern/lantern.h"
#include "shadow/shadow_engine.h"

namespace sh = zlk::shadow;

namespace {

long PeakKiB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

int CountOnly(const std::string &, int, const std::string &) {
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 5 || (std::string(argv[1]) != "move" && std::string(argv[1]) != "select")) {
        std::fprintf(stderr, "usage: %s move|select VOLUME ROOT PATTERNS [LARGER_KB OLDER_EPOCH]\n",
                     argv[0]);
        return 2;
    }
    const bool move = std::string(argv[1]) == "move";
    if (move) {
        const char *library = std::getenv("ZLK2HBX_LIBRARY");
        zlk2hbxLoadHandle = library ? dlopen(library, RTLD_NOW) : nullptr;
        if (!zlk2hbxLoadHandle) {
            std::fprintf(stderr, "set ZLK2HBX_LIBRARY to the stand-in: %s\n", dlerror());
            return 2;
        }
    }
    sh::PolicyRun run;
    run.volume = argv[2];
    run.sourceRoot = argv[3];
    run.patterns = sh::SplitPatterns(argv[4]);
    const unsigned long long kilobytes = argc > 5 ? std::strtoull(argv[5], nullptr, 10) : 0;
    const long long older = argc > 6 ? std::strtoll(argv[6], nullptr, 10) : 0;
    if (kilobytes) {
        run.criteria.size = sh::PolicyCriteria::Size::kLarger;
        run.criteria.sizeBound = kilobytes * 1024;
    }
    if (older) {
        run.criteria.modified = true;
        run.criteria.base = older;
    }
    sh::RunTally tally;
    const auto start = std::chrono::steady_clock::now();
    const bool walked = sh::EnforceShadowPolicy(
        run, tally, [](void *) { return false; }, nullptr, move ? sh::ShiftVolumeFile : CountOnly);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!walked) {
        std::fprintf(stderr, "cannot open %s\n", argv[3]);
        return 1;
    }
    std::printf("%.3f %llu %llu %llu %ld\n", seconds, static_cast<unsigned long long>(tally.files),
                static_cast<unsigned long long>(tally.bytes),
                static_cast<unsigned long long>(tally.failures), PeakKiB());
    return 0;
}
