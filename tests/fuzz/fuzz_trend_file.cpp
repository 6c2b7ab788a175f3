// Sampling a trend file of arbitrary content: never a crash, never a change
// to the file, and only whole records read.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "trend_file.h"

namespace inv = zlk::inventory;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 65536) return 0;
    static const std::string volume = [] {
        char pattern[] = "/tmp/zlk-fuzz-trend-XXXXXX";
        std::string dir = mkdtemp(pattern);
        mkdir((dir + "/._BRELLOW").c_str(), 0700);
        return dir;
    }();
    const std::string file = inv::TrendFilePath(volume);
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));
    std::vector<uint64_t> values, maxima;
    uint32_t r = 0;
    const int kinds[] = {5, 9, 7};
    for (int kind : kinds)
        if (inv::ReadTrendData(file, kind, 0xFFFFFFFF, 250, 0xFFFFFFFF, values, maxima, 1024, r) ==
                0 &&
            values.size() != 250)
            std::abort();
    std::ifstream in(file, std::ios::binary | std::ios::ate);
    if (static_cast<size_t>(in.tellg()) != size) std::abort();
    return 0;
}
