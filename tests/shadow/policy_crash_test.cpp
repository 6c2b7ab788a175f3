// A process killed while it rewrites a policy file leaves the old file or the
// new one, whole, under the file's name: never a part of either.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "pagekit/config_files.h"
#include "shadow/shadow_policy.h"
#include "unit_sandbox.h"

namespace {

using namespace zlk::shadow;

constexpr int kPolicies = 2000;
constexpr int kKills = 50;

// Generation g of the list: every policy carries g in a counter, so a file
// mixing two generations shows.
void FillList(uint64_t generation) {
    std::lock_guard<std::mutex> guard(PolicyListMutex);
    scheduledShadowVolumePolicyList.clear();
    for (int i = 0; i < kPolicies; ++i) {
        ShadowPolicy p;
        p.uniqueID = static_cast<uint32_t>(i + 1);
        p.name = "policy <" + std::to_string(i) + "> & more";
        p.volume = "VOL1";
        p.subdirPath = "/projects/" + std::to_string(i) + "\r\n";
        p.totalFilesMoved = generation;
        scheduledShadowVolumePolicyList.push_back(p);
    }
}

std::string Expected(uint64_t generation) {
    FillList(generation);
    std::vector<const ShadowPolicy *> all;
    for (const ShadowPolicy &p : scheduledShadowVolumePolicyList) all.push_back(&p);
    return FormatPolicyFile(all);
}

std::string Read(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(ShadowPolicyCrash, KilledRewriterLeavesAWholeFile) {
    const std::string volume = lantern::unit::SandboxDir() + "/crash/vol1";
    std::filesystem::create_directories(volume);
    lantern::unit::WriteSandboxFile(ZlkFileServerConfigPath, "VOLUME VOL1 " + volume + "\n");
    const std::string file = volume + kPolicyFile;

    FillList(0);
    ASSERT_EQ(UpdatePolicyXMLFiles(true), 0u);
    std::mt19937 random(12345);
    uint64_t lastSeen = 0;
    int changed = 0;
    for (int kill = 0; kill < kKills; ++kill) {
        int done[2];
        ASSERT_EQ(pipe(done), 0);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Rewrite generation after generation until killed, telling the
            // parent after each one.
            close(done[0]);
            for (uint64_t g = lastSeen + 1;; ++g) {
                FillList(g);
                if (UpdatePolicyXMLFiles(true) != 0) _exit(3);
                if (write(done[1], "x", 1) != 1) _exit(4);
            }
        }
        close(done[1]);
        // Let zero to two rewrites finish, then kill somewhere in the next one.
        const int whole = std::uniform_int_distribution<int>(0, 2)(random);
        char byte;
        for (int i = 0; i < whole; ++i) ASSERT_EQ(read(done[0], &byte, 1), 1);
        usleep(std::uniform_int_distribution<useconds_t>(0, 40000)(random));
        ASSERT_EQ(::kill(child, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        close(done[0]);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the rewriter stopped by itself: " << status;

        const std::string text = Read(file);
        PolicyFileReading reading = ParsePolicyFileText(text);
        ASSERT_TRUE(reading.whole) << "after kill " << kill;
        ASSERT_EQ(reading.policies.size(), static_cast<size_t>(kPolicies));
        const uint64_t generation = reading.policies.front().totalFilesMoved;
        ASSERT_GE(generation, lastSeen);
        ASSERT_EQ(text, Expected(generation)) << "after kill " << kill;
        if (generation != lastSeen) ++changed;
        lastSeen = generation;

        // What the engine would read next is the same whole file.
        ParsePolicyXMLFiles();
        std::lock_guard<std::mutex> guard(PolicyListMutex);
        ASSERT_EQ(scheduledShadowVolumePolicyList.size(), static_cast<size_t>(kPolicies));
    }
    std::printf("%d of %d kills found a newer generation (last %llu)\n", changed, kKills,
                static_cast<unsigned long long>(lastSeen));
}

}  // namespace
