// The file-sharing stand-in as the console loads it: volumes from the
// configuration below the sandbox prefix, shifts between the areas (kept
// metadata, refusals, a full tmpfs and a ramfs without extended attributes)
// and the duplicate-file parameters.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "trend_file.h"
#include "volume_list.h"
#include "zlk2hbx.h"

namespace fs = std::filesystem;

namespace {

struct Api {
    decltype(&GetVolumes) getVolumes;
    decltype(&GetVolumeInformation) getInformation;
    decltype(&IPCShiftResource) shift;
    decltype(&GetSetParameterValue) getParameter;
    decltype(&SetSetParameterValue) setParameter;
};

std::string Read(const fs::path &path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class StandIn : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        char pattern[] = "/tmp/zlk-standin-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        base_ = pattern;
        // The library reads its prefix once, when first asked.
        setenv("LANTERN_ROOT", (base_ / "root").c_str(), 1);
        handle_ = dlopen(ZLK2HBX_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle_, nullptr) << dlerror();
        api_.getVolumes = reinterpret_cast<decltype(api_.getVolumes)>(dlsym(handle_, "GetVolumes"));
        api_.getInformation =
            reinterpret_cast<decltype(api_.getInformation)>(dlsym(handle_, "GetVolumeInformation"));
        api_.shift = reinterpret_cast<decltype(api_.shift)>(dlsym(handle_, "IPCShiftResource"));
        api_.getParameter =
            reinterpret_cast<decltype(api_.getParameter)>(dlsym(handle_, "GetSetParameterValue"));
        api_.setParameter =
            reinterpret_cast<decltype(api_.setParameter)>(dlsym(handle_, "SetSetParameterValue"));
        ASSERT_TRUE(api_.getVolumes && api_.getInformation && api_.shift && api_.getParameter &&
                    api_.setParameter);
    }
    static void TearDownTestSuite() {
        unsetenv("LANTERN_ROOT");
        fs::remove_all(base_);
    }
    void SetUp() override {
        for (const char *d : {"root/etc/opt/tarvek/zlk2hbx", "root/_admin", "vol", "shadow", "full",
                              "noxattr", "elsewhere"})
            fs::create_directories(base_ / d);
        WriteConfig("shadow");
    }
    void TearDown() override {
        for (const fs::path &m : mounted_) umount2(m.c_str(), MNT_DETACH);
        for (const char *d : {"vol", "shadow", "full", "noxattr", "elsewhere"})
            fs::remove_all(base_ / d);
    }
    void WriteConfig(const std::string &shadow) {
        std::ofstream(base_ / "root/etc/opt/tarvek/hbxserv.conf")
            << "# VOLUME OLD /nowhere\n"
            << "VOLUME VOL1 " << (base_ / "vol").string() << "\n"
            << "volume HID " << (base_ / "elsewhere").string() << " Hidden Cloud\n"
            << "VOLUME GONE " << (base_ / "missing").string() << "\n"
            << "SHADOW_VOLUME VOL1 " << (base_ / shadow).string() << "\n";
    }
    void Mount(const char *type, const char *dir, const char *options) {
        ASSERT_EQ(mount(type, (base_ / dir).c_str(), type, 0, options), 0) << type;
        mounted_.push_back(base_ / dir);
    }
    int Shift(const std::string &relative, int moveType, std::string *message = nullptr) {
        char text[4096] = "";
        int result = 12345;
        const int code =
            api_.shift("VOL1", relative.c_str(), moveType, 0, text, sizeof text, &result);
        EXPECT_EQ(code, result);
        if (message != nullptr) *message = text;
        return code;
    }
    static fs::path base_;
    static void *handle_;
    static Api api_;
    std::vector<fs::path> mounted_;
};
fs::path StandIn::base_;
void *StandIn::handle_;
Api StandIn::api_;

TEST_F(StandIn, ListsVolumesWithStatusAndDetails) {
    std::vector<std::pair<std::string, uint32_t>> seen;
    api_.getVolumes(
        [](const Zlk2hbxVolume *v, void *context) {
            static_cast<decltype(seen) *>(context)->emplace_back(v->name, v->status);
        },
        &seen);
    const decltype(seen) expected = {
        {"_ADMIN", 0x20000002}, {"VOL1", 0x2}, {"HID", 0x22}, {"GONE", 0}};
    EXPECT_EQ(seen, expected);

    auto *info = static_cast<Zlk2hbxVolumeInformation *>(api_.getInformation("vol1", 6));
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(std::string(info->mountPath), (base_ / "vol").string());
    EXPECT_EQ(std::string(info->shadowPath), (base_ / "shadow").string());
    EXPECT_EQ(info->status, 0x2u);
    free(info);
    info = static_cast<Zlk2hbxVolumeInformation *>(api_.getInformation("HID", 6));
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->cloud, 1u);
    EXPECT_EQ(std::string(info->shadowPath), "");
    free(info);
    info = static_cast<Zlk2hbxVolumeInformation *>(api_.getInformation("_ADMIN", 2));
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(std::string(info->mountPath), (base_ / "root/_admin").string());
    free(info);
    EXPECT_EQ(api_.getInformation("VOL1", 3), nullptr);
    EXPECT_EQ(api_.getInformation("NOSUCH", 2), nullptr);
}

TEST_F(StandIn, ShiftThereAndBackKeepsEverything) {
    fs::create_directories(base_ / "vol/d1/d2");
    chmod((base_ / "vol/d1").c_str(), 0750);
    const fs::path file = base_ / "vol/d1/d2/report #1.txt";
    std::ofstream(file) << "contents";
    ASSERT_EQ(chown(file.c_str(), 4242, 4243), 0);
    ASSERT_EQ(chmod(file.c_str(), 0640), 0);
    ASSERT_EQ(setxattr(file.c_str(), "user.zlk", "v", 1, 0), 0);
    const timespec times[2] = {{1000000000, 0}, {1100000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);

    ASSERT_EQ(Shift("/d1/d2/report #1.txt", 0), 0);
    const fs::path moved = base_ / "shadow/d1/d2/report #1.txt";
    EXPECT_FALSE(fs::exists(file));
    struct stat st;
    ASSERT_EQ(stat(moved.c_str(), &st), 0);
    EXPECT_EQ(Read(moved), "contents");
    EXPECT_EQ(st.st_uid, 4242u);
    EXPECT_EQ(st.st_gid, 4243u);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_mtime, 1100000000);
    EXPECT_EQ(st.st_atime, 1000000000);
    char value[8] = "";
    EXPECT_EQ(getxattr(moved.c_str(), "user.zlk", value, sizeof value), 1);
    EXPECT_EQ(fs::status(base_ / "shadow/d1").permissions() & fs::perms::all,
              fs::perms(0750));  // directories made like the source's

    ASSERT_EQ(Shift("/d1/d2/report #1.txt", 1), 0);
    EXPECT_EQ(Read(file), "contents");
    EXPECT_FALSE(fs::exists(moved));
}

TEST_F(StandIn, RefusalsLeaveTheSourceAsItWas) {
    std::ofstream(base_ / "vol/f") << "source";
    std::ofstream(base_ / "shadow/taken") << "other";
    std::ofstream(base_ / "vol/taken") << "source";
    fs::create_directory_symlink(base_ / "elsewhere", base_ / "vol/linked");
    std::ofstream(base_ / "elsewhere/g") << "outside";
    fs::create_symlink(base_ / "vol/f", base_ / "vol/link");
    ASSERT_EQ(mkfifo((base_ / "vol/fifo").c_str(), 0600), 0);
    const struct {
        const char *relative;
        int code;
    } cases[] = {{"/../vol/f", -EINVAL}, {"/./f", -EINVAL},       {"f", -EINVAL},
                 {"/f/", -EINVAL},       {"/linked/g", -ENOTDIR}, {"/link", -ELOOP},
                 {"/fifo", -EINVAL},     {"/taken", -EEXIST},     {"/absent", -ENOENT}};
    for (const auto &c : cases) {
        std::string message;
        EXPECT_EQ(Shift(c.relative, 0, &message), c.code) << c.relative;
        EXPECT_FALSE(message.empty()) << c.relative;
    }
    EXPECT_EQ(Read(base_ / "vol/f"), "source");
    EXPECT_EQ(Read(base_ / "vol/taken"), "source");
    EXPECT_EQ(Read(base_ / "shadow/taken"), "other");
    EXPECT_EQ(Read(base_ / "elsewhere/g"), "outside");
}

TEST_F(StandIn, FullOrAttributelessTargetsGiveTheirCodes) {
    Mount("tmpfs", "full", "size=1m");
    Mount("ramfs", "noxattr", "");
    std::ofstream(base_ / "vol/big").write(std::string(2 << 20, 'x').data(), 2 << 20);
    std::ofstream(base_ / "vol/tagged") << "t";
    ASSERT_EQ(setxattr((base_ / "vol/tagged").c_str(), "user.zlk", "v", 1, 0), 0);

    WriteConfig("full");
    EXPECT_EQ(Shift("/big", 0), -13);
    EXPECT_TRUE(fs::is_empty(base_ / "full"));  // no temporary left behind
    WriteConfig("noxattr");
    EXPECT_EQ(Shift("/tagged", 0), -16);
    EXPECT_TRUE(fs::is_empty(base_ / "noxattr"));
    EXPECT_EQ(fs::file_size(base_ / "vol/big"), 2u << 20);
    EXPECT_EQ(Read(base_ / "vol/tagged"), "t");
}

TEST_F(StandIn, DuplicateFileParametersAreRewrittenWhole) {
    const fs::path file = base_ / "root/etc/opt/tarvek/zlk2hbx/parameters.conf";
    std::ofstream(file) << "# kept\nOTHER=1\n";
    char value[16];
    EXPECT_EQ(api_.getParameter("DUPLICATE_SHADOW_FILE_ACTION", value, sizeof value), ENODATA);
    EXPECT_EQ(api_.setParameter("DUPLICATE_SHADOW_FILE_BROADCAST", "1"), 0);
    EXPECT_EQ(api_.setParameter("DUPLICATE_SHADOW_FILE_ACTION", "RENAME"), 0);
    EXPECT_EQ(api_.setParameter("DUPLICATE_SHADOW_FILE_BROADCAST", "0"), 0);
    EXPECT_EQ(Read(file),
              "# kept\nOTHER=1\nDUPLICATE_SHADOW_FILE_BROADCAST=0\n"
              "DUPLICATE_SHADOW_FILE_ACTION=RENAME\n");
    EXPECT_EQ(api_.getParameter("DUPLICATE_SHADOW_FILE_ACTION", value, sizeof value), 0);
    EXPECT_STREQ(value, "RENAME");
    EXPECT_EQ(api_.getParameter("DUPLICATE_SHADOW_FILE_ACTION", value, 4), E2BIG);
    EXPECT_EQ(api_.setParameter("OTHER", "2"), EINVAL);
    EXPECT_EQ(api_.setParameter("DUPLICATE_SHADOW_FILE_ACTION", "A\nOTHER=3"), EINVAL);
    EXPECT_EQ(api_.getParameter("OTHER", value, sizeof value), EINVAL);
}

// The hourly update asks the module for its volumes and writes one record
// per available volume and shadow area; "_ADMIN" gets none.
TEST_F(StandIn, TrendUpdateWritesEachAvailableAreaOncePerHour) {
    namespace inv = zlk::inventory;
    setenv("TZ", "UTC", 1);
    tzset();
    for (const char *d : {"vol/._BRELLOW", "shadow/._BRELLOW", "root/_admin/._BRELLOW"})
        fs::create_directories(base_ / d);
    const auto records = [](const fs::path &volume) {
        const std::string bytes = Read(inv::TrendFilePath(volume.string()));
        return bytes.size() < 12 ? -1 : static_cast<int>(static_cast<unsigned char>(bytes[8]));
    };
    constexpr time_t kTenOClock = 1796119200;  // 2026-12-01 10:00 UTC
    const struct {
        time_t when;
        int records;
    } steps[] = {{kTenOClock + 300, 1}, {kTenOClock + 1800, 1}, {kTenOClock + 3700, 2}};
    for (const auto &step : steps) {
        inv::UpdateAvailableSpaceTDFsAt(handle_, inv::ClockAt(step.when));
        EXPECT_EQ(records(base_ / "vol"), step.records) << step.when;
        EXPECT_EQ(records(base_ / "shadow"), step.records) << step.when;
    }
    EXPECT_FALSE(fs::exists(inv::TrendFilePath((base_ / "root/_admin").string())));
    EXPECT_EQ(inv::GetPathVolumeName((base_ / "vol").string()), (base_ / "vol/VOL1").string());
}

}  // namespace
