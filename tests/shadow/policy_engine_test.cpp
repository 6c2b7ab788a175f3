// The policy engine with the file-sharing stand-in: a due policy moves the
// files it selects from the primary area (ext4) to the shadow area (tmpfs)
// whole, with owner, mode, times and extended attributes; what cannot move
// (held open, a taken name, FIFO, link) stays as it was; stops end a run.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "lantern/lantern.h"
#include "pagekit/config_files.h"
#include "shadow/shadow_engine.h"
#include "shadow/shadow_pages.h"
#include "unit_sandbox.h"

namespace {

namespace fs = std::filesystem;
using namespace zlk::shadow;

std::string Read(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}
void Write(const std::string &path, const std::string &bytes) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}
std::string Bytes(size_t n, unsigned seed) {
    std::mt19937 random(seed);
    std::string s(n, 0);
    for (char &c : s) c = static_cast<char>(random());
    return s;
}

class ShadowEngine : public ::testing::Test {
  protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "the shift keeps owners only for root";
        if (!zlk2hbxLoadHandle) zlk2hbxLoadHandle = dlopen(ZLK2HBX_LIBRARY, RTLD_NOW);
        ASSERT_NE(zlk2hbxLoadHandle, nullptr) << dlerror();
        primary_ = lantern::unit::SandboxDir() + "/engine/" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(primary_);
        fs::create_directories(primary_);
        char shadow[] = "/dev/shm/zlk-shadow-XXXXXX";
        ASSERT_NE(mkdtemp(shadow), nullptr);
        shadow_ = shadow;
        lantern::unit::WriteSandboxFile(
            ZlkFileServerConfigPath,
            "VOLUME VOLE " + primary_ + "\nSHADOW_VOLUME VOLE " + shadow_ + "\n");
        std::lock_guard<std::mutex> guard(PolicyListMutex);
        scheduledShadowVolumePolicyList.clear();
    }
    void TearDown() override {
        StopPolicyManager();
        if (!shadow_.empty()) fs::remove_all(shadow_);
    }

    PolicyRun Run(const std::string &patterns) {
        PolicyRun run;
        run.volume = "VOLE";
        run.sourceRoot = primary_;
        run.patterns = SplitPatterns(patterns);
        return run;
    }

    // Runs the policy through the manager and its worker; its record after.
    ShadowPolicy RunThroughManager(ShadowPolicy policy) {
        {
            std::lock_guard<std::mutex> guard(PolicyListMutex);
            scheduledShadowVolumePolicyList.push_back(policy);
        }
        EXPECT_EQ(UpdatePolicyXMLFiles(true), 0u);
        StartPolicyManager(1);
        WakePolicyManager();
        ShadowPolicy after;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (;;) {
            {
                std::lock_guard<std::mutex> guard(PolicyListMutex);
                for (const ShadowPolicy &p : scheduledShadowVolumePolicyList)
                    if (p.uniqueID == policy.uniqueID) after = p;
                if (after.lastMonth != 0 && after.processingFlag == 0 &&
                    activeShadowVolumePolicyList.empty())
                    break;
            }
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "the policy did not run";
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        StopPolicyManager();
        EXPECT_FALSE(PolicyManagerRunning());
        EXPECT_EQ(LivePolicyWorkers(), 0);
        return after;
    }

    std::string primary_, shadow_;
};

TEST_F(ShadowEngine, DuePolicyMovesWholeFilesAndLeavesTheRest) {
    struct Moved {
        std::string name;
        std::string bytes;
    };
    const Moved moved[] = {{"/empty.txt", ""},
                           {"/dir/deep/b.bin", Bytes(70000, 1)},
                           {"/c.doc", Bytes(3 << 20, 2)},
                           {"/same.txt", "identical in both areas"}};
    for (const Moved &m : moved) Write(primary_ + m.name, m.bytes);
    const std::string b = primary_ + "/dir/deep/b.bin";
    ASSERT_EQ(chown(b.c_str(), 1234, 2345), 0);
    ASSERT_EQ(chmod(b.c_str(), 0640), 0);
    ASSERT_EQ(setxattr(b.c_str(), "user.zlk", "kept", 4, 0), 0);
    const struct timespec old[2] = {{1000000000, 0}, {1100000000, 123}};
    ASSERT_EQ(utimensat(AT_FDCWD, b.c_str(), old, 0), 0);
    // A sparse file of 4 GiB + 1: its holes stay holes.
    const std::string sparse = primary_ + "/sparse.img";
    {
        const int fd = open(sparse.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(pwrite(fd, "end", 3, (off_t{1} << 32) - 2), 3);
        close(fd);
    }
    Write(shadow_ + "/same.txt", "identical in both areas");
    // What stays: a taken name, a file open for writing, a FIFO, a link out
    // of the volume, the system's own files.
    Write(primary_ + "/taken.txt", "primary copy");
    Write(shadow_ + "/taken.txt", "shadow copy");
    Write(primary_ + "/held.txt", "held open");
    const int held = open((primary_ + "/held.txt").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(mkfifo((primary_ + "/pipe").c_str(), 0644), 0);
    fs::create_symlink("/etc/hostname", primary_ + "/link");

    ShadowPolicy p;
    p.uniqueID = 0x51;
    p.name = "move all";
    p.volume = "VOLE";
    p.searchString = "*";
    p.executeNowFlag = 1;
    p.frequency = kOneTime;
    p.startMonth = 13;  // never due by schedule
    const ShadowPolicy after = RunThroughManager(p);
    close(held);

    for (const Moved &m : moved) {
        EXPECT_FALSE(fs::exists(primary_ + m.name)) << m.name;
        EXPECT_EQ(Read(shadow_ + m.name), m.bytes) << m.name;
    }
    struct stat st;
    ASSERT_EQ(stat((shadow_ + "/dir/deep/b.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(st.st_gid, 2345u);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_mtim.tv_sec, 1100000000);
    EXPECT_EQ(st.st_mtim.tv_nsec, 123);
    char value[16] = {};
    EXPECT_EQ(getxattr((shadow_ + "/dir/deep/b.bin").c_str(), "user.zlk", value, sizeof value), 4);
    EXPECT_STREQ(value, "kept");
    ASSERT_EQ(stat((shadow_ + "/sparse.img").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, (off_t{1} << 32) + 1);
    EXPECT_LT(st.st_blocks, 1024);  // not 4 GiB of zeros
    EXPECT_FALSE(fs::exists(primary_ + "/sparse.img"));

    EXPECT_EQ(Read(primary_ + "/taken.txt"), "primary copy");
    EXPECT_EQ(Read(shadow_ + "/taken.txt"), "shadow copy");
    EXPECT_EQ(Read(primary_ + "/held.txt"), "held open");
    EXPECT_FALSE(fs::exists(shadow_ + "/held.txt"));
    EXPECT_TRUE(fs::is_fifo(primary_ + "/pipe"));
    EXPECT_TRUE(fs::is_symlink(primary_ + "/link"));
    EXPECT_TRUE(fs::exists(primary_ + kPolicyFile));
    // No temporary file is left in the shadow area.
    for (const auto &e : fs::recursive_directory_iterator(shadow_))
        EXPECT_EQ(e.path().filename().string().rfind(".zlkshift", 0), std::string::npos)
            << e.path();

    EXPECT_EQ(after.lastFilesMoved, 5u);
    EXPECT_EQ(after.totalFilesMoved, 5u);
    EXPECT_EQ(after.lastMBMoved, 4099u);  // (3 MiB + 4 GiB + ...) >> 20
    EXPECT_EQ(after.inactiveFlag, 1);     // a one-time policy ran once
    EXPECT_EQ(after.executeNowFlag, 0u);
    // One audit line per move.
    const std::string audit = Read(primary_ + "/._BRELLOW/VOLE.audit.log");
    EXPECT_EQ(std::count(audit.begin(), audit.end(), '\n'), 5) << audit;
}

// The sandbox's clock offset moves the engine's clock: a daily policy of
// 22:00 to 22:02 starts when the moved clock says 22:00, whatever the hour.
TEST_F(ShadowEngine, MovedClockMakesAPolicyDue) {
    Write(primary_ + "/night.dat", "night");
    const time_t now = time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    local.tm_hour = 22;
    local.tm_min = 0;
    local.tm_sec = 30;
    local.tm_isdst = -1;
    const long long offset = static_cast<long long>(mktime(&local) - now);
    lantern::unit::WriteSandboxFile(kTestClockFile, std::to_string(offset) + "\n");
    const time_t moved = PolicyClockNow();
    std::tm seen{};
    localtime_r(&moved, &seen);
    EXPECT_EQ(seen.tm_hour, 22);

    ShadowPolicy p;
    p.uniqueID = 0x52;
    p.name = "nightly";
    p.volume = "VOLE";
    p.searchString = "*.dat";
    p.frequency = kDaily;
    p.startHour = 22;
    p.endHour = 22;
    p.endMinutes = 2;
    const ShadowPolicy after = RunThroughManager(p);
    lantern::unit::RemoveSandboxFile(kTestClockFile);
    EXPECT_EQ(after.lastHour, 22);
    EXPECT_EQ(after.lastMinutes, 0);
    EXPECT_EQ(after.lastFilesMoved, 1u);
    EXPECT_EQ(after.inactiveFlag, 0);  // a daily policy stays active
    EXPECT_EQ(Read(shadow_ + "/night.dat"), "night");
}

// A stop asked while a run goes on ends it at once; execute-now during the
// run starts no second worker.
TEST_F(ShadowEngine, StopEndsARunningPolicyAndExecuteNowStartsNoSecond) {
    constexpr int kFiles = 1500;
    for (int i = 0; i < kFiles; ++i) Write(primary_ + "/d/f" + std::to_string(i) + ".dat", "x");
    ShadowPolicy p;
    p.uniqueID = 0x53;
    p.name = "long";
    p.volume = "VOLE";
    p.searchString = "*.dat";
    p.executeNowFlag = 1;
    p.startMonth = 13;
    p.frequency = kOneTime;
    {
        std::lock_guard<std::mutex> guard(PolicyListMutex);
        scheduledShadowVolumePolicyList.push_back(p);
    }
    ASSERT_EQ(UpdatePolicyXMLFiles(true), 0u);
    StartPolicyManager(1);
    WakePolicyManager();
    // As soon as the worker is there: execute-now again, then a stop.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool asked = false;
    while (!asked && std::chrono::steady_clock::now() < deadline) {
        {
            std::lock_guard<std::mutex> guard(PolicyListMutex);
            if (!activeShadowVolumePolicyList.empty())
                for (ShadowPolicy &q : scheduledShadowVolumePolicyList) q.executeNowFlag = 1;
            asked = !activeShadowVolumePolicyList.empty();
        }
        if (!asked) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(asked) << "the policy did not start";
    WakePolicyManager();
    int workers = 0;
    for (bool cleared = false; !cleared && std::chrono::steady_clock::now() < deadline;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::lock_guard<std::mutex> guard(PolicyListMutex);
        cleared = scheduledShadowVolumePolicyList.front().executeNowFlag == 0;
        workers = std::max(workers, static_cast<int>(activeShadowVolumePolicyList.size()));
    }
    EXPECT_EQ(workers, 1);
    const int stopped = RequestPolicyStop(0, true);
    ShadowPolicy after;
    for (bool done = false; !done && std::chrono::steady_clock::now() < deadline;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::lock_guard<std::mutex> guard(PolicyListMutex);
        after = scheduledShadowVolumePolicyList.front();
        done = activeShadowVolumePolicyList.empty() && after.processingFlag == 0;
    }
    StopPolicyManager();
    EXPECT_EQ(after.processingFlag, 0);
    size_t left = 0, moved = 0;
    for (const auto &e : fs::directory_iterator(primary_ + "/d")) left += e.is_regular_file();
    if (fs::exists(shadow_ + "/d"))
        for (const auto &e : fs::directory_iterator(shadow_ + "/d")) moved += e.is_regular_file();
    // Every file in one place; a run that was asked to stop left some.
    EXPECT_EQ(left + moved, static_cast<size_t>(kFiles));
    if (stopped > 0) {
        EXPECT_GT(left, 0u);
    }
}

TEST_F(ShadowEngine, ScopeAndPatternsSelectByWholeComponents) {
    for (const char *name : {"/proj/a.doc", "/proj/sub/b.doc", "/project2/c.doc", "/proj/d.txt",
                             "/top.doc", "/proj/skip.tmp/e.doc"})
        Write(primary_ + name, name);
    ShadowPolicy scope;
    scope.name = "scoped";
    scope.subdirRestriction = 1;
    scope.subdirPath = "/proj\r\n";
    PolicyRun run = Run("*.doc, *.xls");
    ResolveScope(scope, primary_, run);
    RunTally tally;
    ASSERT_TRUE(EnforceShadowPolicy(
        run, tally, [](void *) { return false; }, nullptr));
    EXPECT_EQ(tally.files, 3u);
    for (const char *name : {"/proj/a.doc", "/proj/sub/b.doc", "/proj/skip.tmp/e.doc"})
        EXPECT_TRUE(fs::exists(shadow_ + name)) << name;
    for (const char *name : {"/project2/c.doc", "/proj/d.txt", "/top.doc"})
        EXPECT_TRUE(fs::exists(primary_ + name)) << name;

    // Back again, all but the excluded directories.
    ShadowPolicy exclude;
    exclude.subdirRestriction = 2;
    exclude.subdirPath = "/proj/sub\r\n*.tmp\r\n";
    PolicyRun back = Run("*");
    back.sourceRoot = shadow_;
    back.direction = 0;
    ResolveScope(exclude, shadow_, back);
    RunTally backTally;
    ASSERT_TRUE(EnforceShadowPolicy(
        back, backTally, [](void *) { return false; }, nullptr));
    EXPECT_EQ(backTally.files, 1u);
    EXPECT_TRUE(fs::exists(primary_ + "/proj/a.doc"));
    EXPECT_TRUE(fs::exists(shadow_ + "/proj/sub/b.doc"));
    EXPECT_TRUE(fs::exists(shadow_ + "/proj/skip.tmp/e.doc"));
}

TEST_F(ShadowEngine, AStopEndsTheRunWithEveryPattern) {
    for (int i = 0; i < 20; ++i) Write(primary_ + "/f" + std::to_string(i) + ".a", "a");
    for (int i = 0; i < 20; ++i) Write(primary_ + "/g" + std::to_string(i) + ".b", "b");
    PolicyRun run = Run("*.a,*.b");
    RunTally tally;
    int entries = 0;
    // Stop after the tenth entry: nothing more moves, of either pattern.
    ASSERT_TRUE(EnforceShadowPolicy(
        run, tally, [](void *count) { return ++*static_cast<int *>(count) > 10; }, &entries));
    EXPECT_LE(tally.files, 10u);
    size_t left = 0;
    for (const auto &e : fs::directory_iterator(primary_)) left += e.is_regular_file();
    EXPECT_EQ(left, 40u - tally.files);
    // An area root that cannot be opened ends the run on that volume.
    run.sourceRoot = primary_ + "/missing";
    EXPECT_FALSE(EnforceShadowPolicy(
        run, tally, [](void *) { return false; }, nullptr));
}

// Sparse files far beyond 32 bits move as holes: 5 GiB and 2^48 + 1 bytes,
// a few bytes of data each. ext4 stops at 16 TiB, so the primary area is a
// tmpfs here, mounted in a child's private mount namespace (gone with it).
TEST_F(ShadowEngine, HugeSparseFilesMoveAsHoles) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Exit codes name the step that failed.
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr))
            _exit(10);
        if (mount("zlk-primary", primary_.c_str(), "tmpfs", 0, "size=16m,mode=0755") != 0)
            _exit(11);
        const off_t sizes[] = {off_t{5} << 30, (off_t{1} << 48) + 1};
        for (const off_t size : sizes) {
            const std::string name = "/sparse" + std::to_string(size);
            const std::string from = primary_ + name, to = shadow_ + name;
            const int fd = open(from.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
            // Data at the start, in the middle and as the last byte.
            if (fd < 0 || pwrite(fd, "head", 4, 0) != 4 || pwrite(fd, "mid", 3, size / 2) != 3 ||
                pwrite(fd, "z", 1, size - 1) != 1 || close(fd) != 0)
                _exit(12);
            if (ShiftVolumeFile("VOLE", 1, name) != 0) _exit(13);
            struct stat st;
            if (access(from.c_str(), F_OK) == 0 || stat(to.c_str(), &st) != 0) _exit(14);
            if (st.st_size != size || st.st_blocks > 1024) _exit(15);
            const int in = open(to.c_str(), O_RDONLY | O_CLOEXEC);
            char head[4], mid[3], last;
            if (in < 0 || pread(in, head, 4, 0) != 4 || pread(in, mid, 3, size / 2) != 3 ||
                pread(in, &last, 1, size - 1) != 1 || std::string(head, 4) != "head" ||
                std::string(mid, 3) != "mid" || last != 'z')
                _exit(16);
            // A hole between the pieces reads as a hole.
            if (lseek(in, 4096, SEEK_DATA) < size / 2 - 4096) _exit(17);
            close(in);
            unlink(to.c_str());
        }
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the step that failed (see the child)";
}

// A writer that opens a file while its copy is made waits for the copy and
// keeps the file: the move is abandoned, the source stays whole with what was
// appended, and nothing is left in the shadow area.
TEST_F(ShadowEngine, AFileAppendedDuringItsMoveStaysWhole) {
    const std::string name = "/grow.bin";
    const std::string from = primary_ + name;
    // Large enough that its copy takes a while: 64 MiB of a random MiB.
    std::string original;
    const std::string block = Bytes(1 << 20, 3);
    for (int i = 0; i < 64; ++i) original += block;
    Write(from, original);
    struct stat st;
    ASSERT_EQ(stat(from.c_str(), &st), 0);
    // The move's read lease shows in /proc/locks by the file's inode.
    std::ostringstream inode;
    inode << ":" << st.st_ino << " ";
    auto leased = [&inode] {
        std::ifstream locks("/proc/locks");
        for (std::string line; std::getline(locks, line);)
            if (line.find("LEASE") != std::string::npos &&
                line.find(inode.str()) != std::string::npos)
                return true;
        return false;
    };
    std::atomic<int> code{1};
    std::thread mover([&code, &name] { code = ShiftVolumeFile("VOLE", 1, name); });
    bool seen = false;
    while (!seen && code == 1) seen = leased();
    bool appended = false;
    if (seen) {
        // Blocks until the mover lets its lease go.
        const int fd = open(from.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        appended = fd >= 0 && write(fd, "tail", 4) == 4;
        if (fd >= 0) close(fd);
    }
    mover.join();
    ASSERT_TRUE(seen) << "the move ended before its lease was seen: " << code.load();
    EXPECT_TRUE(appended);
    EXPECT_EQ(code.load(), -EBUSY);
    EXPECT_TRUE(Read(from) == original + "tail") << "the source is not whole";
    EXPECT_FALSE(fs::exists(shadow_ + name));
    for (const auto &e : fs::recursive_directory_iterator(shadow_))
        ADD_FAILURE() << "left in the shadow: " << e.path();
}

// The pages' deregistration notice ends the manager and a running worker:
// no engine thread is left, and every file is whole in one place.
TEST_F(ShadowEngine, DeregistrationLeavesNoEngineThread) {
    constexpr int kFiles = 3000;
    for (int i = 0; i < kFiles; ++i) Write(primary_ + "/r/f" + std::to_string(i) + ".dat", "x");
    ShadowPolicy p;
    p.uniqueID = 0x54;
    p.name = "until the end";
    p.volume = "VOLE";
    p.searchString = "*.dat";
    p.executeNowFlag = 1;
    p.startMonth = 13;
    {
        std::lock_guard<std::mutex> guard(PolicyListMutex);
        scheduledShadowVolumePolicyList.push_back(p);
    }
    ASSERT_EQ(UpdatePolicyXMLFiles(true), 0u);
    StartPolicyManager(1);
    WakePolicyManager();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (LivePolicyWorkers() == 0 && !fs::exists(shadow_ + "/r") &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(PolicyManagerRunning());
    EXPECT_EQ(hbxShadowMethod(nullptr, nullptr, 0, LANTERN_NOTICE_DEREGISTERED), 0);
    EXPECT_FALSE(PolicyManagerRunning());
    EXPECT_EQ(LivePolicyWorkers(), 0);
    size_t left = 0, moved = 0;
    for (const auto &e : fs::directory_iterator(primary_ + "/r")) left += e.is_regular_file();
    if (fs::exists(shadow_ + "/r"))
        for (const auto &e : fs::directory_iterator(shadow_ + "/r")) moved += e.is_regular_file();
    EXPECT_EQ(left + moved, static_cast<size_t>(kFiles));
}

}  // namespace
