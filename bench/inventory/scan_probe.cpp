// Runs the inventory scan engine (ten subdirectory workers, as in the daemon)
// over a tree a few times and prints the fastest run, the totals and the
// process's peak resident memory.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "inventory_scan.h"

namespace inv = zlk::inventory;

namespace {

long PeakKiB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s TREE [RUNS]\n", argv[0]);
        return 2;
    }
    const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
    inv::InitializeInventoryStrings();
    double best = -1;
    uint64_t files = 0, directories = 0, space = 0;
    for (int i = 0; i < runs; ++i) {
        inv::InventoryRecord record;
        inv::InitializeInventoryStructure(record, nullptr, argv[1], 0, 0, 0, time(nullptr));
        const auto start = std::chrono::steady_clock::now();
        inv::DoSubdirectoryInventory(record, argv[1], 0);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (best < 0 || seconds < best) best = seconds;
        files = record.totalFiles;
        directories = record.totalSubdirectories;
        space = record.spaceInUse;
        inv::CleanupInventoryStructure(record);
    }
    inv::ShutdownInventoryWorkers();
    std::printf("%.3f %llu %llu %llu %ld\n", best, static_cast<unsigned long long>(files),
                static_cast<unsigned long long>(directories),
                static_cast<unsigned long long>(space), PeakKiB());
    return 0;
}
