// The inventory's file actions on their own: the copy (regular files only,
// never over an existing file, attributes and times kept) and the checks a
// shift makes before it reaches the file-sharing module.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "inventory/pages/inventory_internal.h"

namespace zlk::inventory {
namespace {

namespace fs = std::filesystem;

class InventoryFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        char name[] = "/tmp/zlk-inv-files-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir_ = name;
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string Write(const std::string &name, const std::string &text) {
        const std::string path = dir_ + "/" + name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    static std::string Read(const std::string &path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::string dir_;
};

TEST_F(InventoryFiles, CopyKeepsContentModeTimesAndAttributes) {
    const std::string source = Write("source.txt", std::string(10000, 'z'));
    chmod(source.c_str(), 0640);
    const struct timespec times[2] = {{1000000000, 0}, {1200000000, 0}};
    utimensat(AT_FDCWD, source.c_str(), times, 0);
    const bool attributes = setxattr(source.c_str(), "user.zlk", "kept", 4, 0) == 0;
    const std::string target = dir_ + "/target.txt";
    ASSERT_EQ(ZLKCopyFile(target.c_str(), source.c_str()), 0);
    struct stat st;  // before reading it, which would move its access time
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(Read(target), std::string(10000, 'z'));
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_mtime, 1200000000);
    EXPECT_EQ(st.st_atime, 1000000000);
    if (attributes) {
        char value[8] = {};
        EXPECT_EQ(getxattr(target.c_str(), "user.zlk", value, sizeof value), 4);
        EXPECT_STREQ(value, "kept");
    }
}

TEST_F(InventoryFiles, CopyRefusesWhatItCannotCopyWhole) {
    const std::string source = Write("source.txt", "new");
    const std::string existing = Write("existing.txt", "old");
    const std::string fifo = dir_ + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    fs::create_symlink(dir_ + "/elsewhere", dir_ + "/planted");
    const struct {
        std::string target, source;
    } cases[] = {
        {existing, source},                   // never over a file
        {dir_ + "/planted", source},          // nor through a planted link
        {dir_ + "/from-fifo", fifo},          // a FIFO would hold the worker
        {dir_ + "/from-dir", dir_},           // not a regular file
        {dir_ + "/from-none", dir_ + "/no"},  // missing
        {dir_ + "/no/such/dir/x", source},    // no target directory
    };
    for (const auto &c : cases) {
        EXPECT_NE(ZLKCopyFile(c.target.c_str(), c.source.c_str()), 0) << c.target;
    }
    EXPECT_EQ(Read(existing), "old");
    EXPECT_FALSE(fs::exists(dir_ + "/elsewhere"));
    EXPECT_FALSE(fs::exists(dir_ + "/from-fifo"));
    EXPECT_FALSE(fs::exists(dir_ + "/from-dir"));
}

TEST_F(InventoryFiles, ShiftChecksPathsBeforeTheVolume) {
    const struct {
        std::string path, source;
        int code;
    } cases[] = {
        {"/vol/a", "/vol/a", -101},       // the root is not shorter
        {"/volume/a", "/vol", -102},      // a prefix by characters only
        {"/vol/../etc/x", "/vol", -102},  // ".." below the root
        {"/vol/./x", "/vol", -102},      {"/vol/" + std::string(4100, 'a'), "/vol", -103},
        {"/vol/docs/x", "/vol", -105},  // no such volume is listed
    };
    for (const auto &c : cases) {
        std::string message;
        EXPECT_EQ(ZLKShiftFile(1, c.path, c.source, "/vol-shadow", message), c.code)
            << c.path.substr(0, 40);
        EXPECT_FALSE(message.empty());
    }
}

}  // namespace
}  // namespace zlk::inventory
