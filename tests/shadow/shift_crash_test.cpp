// The file-sharing stand-in's shift under the failures that must not lose a
// file: a SIGKILL at any moment of a move across file systems, a shadow area
// that is full (a size-limited tmpfs) or refuses extended attributes (ramfs),
// both mounted in a private mount namespace of a child.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "pagekit/config_files.h"
#include "unit_sandbox.h"

namespace {

namespace fs = std::filesystem;
using Shift = int (*)(const char *, const char *, int, int, char *, size_t, int *);

std::string Read(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}
std::string Bytes(size_t n, unsigned seed) {
    std::mt19937 random(seed);
    std::string s(n, 0);
    for (char &c : s) c = static_cast<char>(random());
    return s;
}

class ShiftFailures : public ::testing::Test {
  protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "mounts and owners need root";
        void *handle = dlopen(ZLK2HBX_LIBRARY, RTLD_NOW);
        ASSERT_NE(handle, nullptr) << dlerror();
        shift_ = reinterpret_cast<Shift>(dlsym(handle, "IPCShiftResource"));
        ASSERT_NE(shift_, nullptr);
        primary_ = lantern::unit::SandboxDir() + "/shift/" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(primary_);
        fs::create_directories(primary_);
        char shadow[] = "/dev/shm/zlk-shift-XXXXXX";
        ASSERT_NE(mkdtemp(shadow), nullptr);
        shadow_ = shadow;
        lantern::unit::WriteSandboxFile(
            ZlkFileServerConfigPath,
            "VOLUME VOLK " + primary_ + "\nSHADOW_VOLUME VOLK " + shadow_ + "\n");
    }
    void TearDown() override {
        if (!shadow_.empty()) fs::remove_all(shadow_);
    }
    int Move(const std::string &relative) {
        char message[256];
        int result = 0;
        shift_(("VOLK"), relative.c_str(), 0, 0, message, sizeof message, &result);
        return result;
    }
    // Runs f in a child with its own mount namespace; the child's exit code.
    template <typename F>
    int InChild(F f) {
        const pid_t child = fork();
        if (child == 0) {
            if (unshare(CLONE_NEWNS) != 0 ||
                mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
                _exit(77);
            _exit(f());
        }
        int status = 0;
        waitpid(child, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    // Names below the shadow root, the root itself left out.
    std::vector<std::string> ShadowNames() {
        std::vector<std::string> names;
        for (const auto &e : fs::recursive_directory_iterator(shadow_))
            names.push_back(e.path().string().substr(shadow_.size()));
        return names;
    }

    Shift shift_ = nullptr;
    std::string primary_, shadow_;
};

TEST_F(ShiftFailures, AKillAtAnyMomentLeavesTheFileWholeInOnePlace) {
    const std::string bytes = Bytes(24 << 20, 7);
    std::ofstream(primary_ + "/big.bin", std::ios::binary) << bytes;
    std::mt19937 random(11);
    bool moved = false;
    for (int kill = 0; kill < 20 && !moved; ++kill) {
        const pid_t child = fork();
        if (child == 0) _exit(Move("/big.bin") == 0 ? 0 : 1);
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 60000));
        ::kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        const bool inPrimary = fs::exists(primary_ + "/big.bin");
        const bool inShadow = fs::exists(shadow_ + "/big.bin");
        ASSERT_TRUE(inPrimary || inShadow) << "kill " << kill;
        if (inPrimary) {
            ASSERT_EQ(Read(primary_ + "/big.bin"), bytes) << "kill " << kill;
        }
        if (inShadow) {
            ASSERT_EQ(Read(shadow_ + "/big.bin"), bytes) << "kill " << kill;
        }
        // Nothing else under any name: no partial copy.
        const std::vector<std::string> names = ShadowNames();
        ASSERT_EQ(names.size(), inShadow ? 1u : 0u) << "kill " << kill;
        moved = inShadow && !inPrimary;
    }
    // Whatever the kills left, the next move completes it.
    if (!moved) {
        ASSERT_EQ(Move("/big.bin"), 0);
    }
    EXPECT_FALSE(fs::exists(primary_ + "/big.bin"));
    EXPECT_EQ(Read(shadow_ + "/big.bin"), bytes);
}

TEST_F(ShiftFailures, AFullOrAttributeRefusingShadowKeepsTheSource) {
    const std::string big = Bytes(3 << 20, 3);
    std::ofstream(primary_ + "/big.bin", std::ios::binary) << big;
    std::ofstream(primary_ + "/tagged.txt") << "tagged";
    ASSERT_EQ(setxattr((primary_ + "/tagged.txt").c_str(), "user.zlk", "v", 1, 0), 0);
    // A 1 MiB tmpfs: the 3 MiB file does not fit.
    const int full = InChild([&] {
        if (mount("tmpfs", shadow_.c_str(), "tmpfs", 0, "size=1m") != 0) return 77;
        const int code = Move("/big.bin");
        size_t left = 0;
        for (const auto &e : fs::directory_iterator(shadow_)) left += !e.path().empty();
        return code == -13 && left == 0 ? 0 : 1;
    });
    if (full == 77) GTEST_SKIP() << "no private mount namespace here";
    EXPECT_EQ(full, 0);
    EXPECT_EQ(Read(primary_ + "/big.bin"), big);
    // ramfs keeps no user attributes.
    const int ramfs = InChild([&] {
        if (mount("ramfs", shadow_.c_str(), "ramfs", 0, nullptr) != 0) return 77;
        const int code = Move("/tagged.txt");
        size_t left = 0;
        for (const auto &e : fs::directory_iterator(shadow_)) left += !e.path().empty();
        return code == -16 && left == 0 ? 0 : 1;
    });
    EXPECT_EQ(ramfs, 0);
    EXPECT_EQ(Read(primary_ + "/tagged.txt"), "tagged");
}

}  // namespace
