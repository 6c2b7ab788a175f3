// The scan engine over a small tree whose tallies were worked out by hand:
// links of every kind, hard links, a sparse 5 GiB file, extension edge cases,
// owners without user entries and a name that is not UTF-8.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "inventory_scan.h"

namespace inv = zlk::inventory;
namespace fs = std::filesystem;

namespace {

constexpr int64_t kDay = 86400;
constexpr uint64_t kSparse = 5ull << 30;
const std::string kLong32 = "abcdefghijklmnopqrstuvwxyz012345";  // 32 characters
const std::string kNotUtf8 = "\xff\xfe.bin";

void WriteFile(const fs::path &path, size_t size, uid_t owner = 0, int64_t age = 0) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(size)), 0);
    ASSERT_EQ(fchown(fd, owner, 0), 0);
    if (age != 0) {
        const timespec times[2] = {{time(nullptr) - age, 0}, {time(nullptr) - age, 0}};
        ASSERT_EQ(futimens(fd, times), 0);
    }
    close(fd);
}

class ScanTree : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        char pattern[] = "/tmp/zlk-inventory-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        base_ = pattern;
        fs::permissions(base_, fs::perms::owner_all | fs::perms::group_read |
                                   fs::perms::group_exec | fs::perms::others_read |
                                   fs::perms::others_exec);
        root_ = base_ / "tree";
        const fs::path outside = base_ / "outside";
        fs::create_directories(root_ / "sub" / "deep");
        fs::create_directories(root_ / "links");
        fs::create_directories(outside / "dir");
        WriteFile(outside / "file", 999);
        WriteFile(root_ / "a.txt", 100, 0, 3 * kDay);
        WriteFile(root_ / "B.TXT", 2000);
        WriteFile(root_ / ".profile", 10);
        WriteFile(root_ / "a.b.tar", 5000);
        WriteFile(root_ / ("x." + kLong32), 1);
        WriteFile(root_ / "trailing.", 3);
        WriteFile(root_ / "sparse.img", kSparse);
        WriteFile(root_ / "hard1.dat", 4096);
        ASSERT_EQ(link((root_ / "hard1.dat").c_str(), (root_ / "sub" / "hard2.dat").c_str()), 0);
        WriteFile(root_ / kNotUtf8, 7, 4242);
        WriteFile(root_ / "a.t?t", 20, inv::kNobodyUid);
        WriteFile(root_ / "sub" / "c.TXT", 300);
        WriteFile(root_ / "sub" / "deep" / "d", 50, 0, 3 * 365 * kDay);
        fs::create_symlink("/nonexistent/zlk", root_ / "links" / "dangling");
        fs::create_symlink("cycle", root_ / "links" / "cycle");
        fs::create_symlink("..", root_ / "links" / "up");
        fs::create_symlink(outside / "file", root_ / "links" / "out_file");
        fs::create_symlink(outside / "dir", root_ / "links" / "out_dir");
        fs::create_symlink("../a.txt", root_ / "links" / "in_file");
        fs::create_directory_symlink(root_, base_ / "linked");
        inv::InitializeInventoryStrings();
    }
    static void TearDownTestSuite() { fs::remove_all(base_); }

    static fs::path base_, root_;
};
fs::path ScanTree::base_, ScanTree::root_;

struct Row {
    uint64_t files, space;
    bool operator==(const Row &) const = default;
};
std::ostream &operator<<(std::ostream &out, const Row &row) {
    return out << "{" << row.files << ", " << row.space << "}";
}

std::map<std::string, Row> Extensions(const inv::InventoryRecord &r) {
    std::map<std::string, Row> out;
    for (const auto &e : r.extensions) {  // the shown spelling is the first one met
        std::string lower = e.extension;
        for (char &c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        out[lower] = {e.files, e.space};
    }
    return out;
}
std::map<std::string, Row> Owners(const inv::InventoryRecord &r) {
    std::map<std::string, Row> out;
    for (const auto &o : r.owners) out[o.name] = {o.files, o.space};
    return out;
}

TEST_F(ScanTree, TalliesMatchTheHandComputedTableFromEveryStart) {
    const uint64_t total = 100 + 2000 + 10 + 5000 + 1 + 3 + kSparse + 4096 + 7 + 20 + 300 + 50;
    const std::map<std::string, Row> extensions = {
        {"txt", {3, 2400}}, {"", {4, 64}},   {"tar", {1, 5000}}, {"img", {1, kSparse}},
        {"dat", {1, 4096}}, {"bin", {1, 7}}, {"t?t", {1, 20}}};
    const std::map<std::string, Row> owners = {
        {"root", {10, total - 27}}, {"Unknown ID=4242", {1, 7}}, {"Unknown Owner", {1, 20}}};
    const Row sizes[inv::kSizeBuckets] = {{8, 491}, {1, 2000}, {2, 9096},   {0, 0},
                                          {0, 0},   {0, 0},    {0, 0},      {0, 0},
                                          {0, 0},   {0, 0},    {1, kSparse}};
    ASSERT_EQ(getpwuid(4242), nullptr) << "the fixture needs uid 4242 without a user entry";

    for (const std::string &start : {root_.string(), root_.string() + "/",
                                     (base_ / "linked").string(), (base_ / "linked/").string()}) {
        SCOPED_TRACE(start);
        inv::InventoryRecord record;
        inv::InitializeInventoryStructure(record, nullptr, start.c_str(), 0, 0, 0, time(nullptr));
        ASSERT_EQ(inv::DoSubdirectoryInventory(record, start.c_str(), 0), 0);
        EXPECT_EQ(record.totalFiles, 12u);
        EXPECT_EQ(record.totalSubdirectories, 4u);
        EXPECT_EQ(record.spaceInUse, total);
        EXPECT_EQ(record.softLinkFiles, 2u);
        EXPECT_EQ(record.softLinkSubdirectories, 2u);
        EXPECT_EQ(Extensions(record), extensions);
        EXPECT_EQ(record.otherExtensionFiles, 0u);
        EXPECT_EQ(Owners(record), owners);
        for (int i = 0; i < inv::kSizeBuckets; ++i)
            EXPECT_EQ((Row{record.sizeTable[i].files, record.sizeTable[i].space}), sizes[i]) << i;
        EXPECT_EQ(record.modifyTable[0].files, 10u);
        EXPECT_EQ((Row{record.modifyTable[1].files, record.modifyTable[1].space}), (Row{1, 100}));
        EXPECT_EQ((Row{record.modifyTable[9].files, record.modifyTable[9].space}), (Row{1, 50}));
        EXPECT_EQ(record.changeTable[0].files, 12u);
        inv::ProgressReading progress;
        const uint32_t slot = record.progressSlot;
        inv::CleanupInventoryStructure(record);
        ASSERT_TRUE(inv::ReadProgress(slot, progress));
        EXPECT_FALSE(progress.live);
        EXPECT_EQ(progress.Count(), 12u);
    }
}

TEST_F(ScanTree, MergeAddsEveryTally) {
    inv::InventoryRecord a, b;
    for (inv::InventoryRecord *r : {&a, &b}) {
        inv::InitializeInventoryStructure(*r, nullptr, root_.c_str(), 0, 0, 0, time(nullptr));
        inv::DoSubdirectoryInventory(*r, root_.c_str(), 0);
    }
    inv::MergeInventoryData(a, b);
    EXPECT_EQ(a.totalFiles, 24u);
    EXPECT_EQ(a.mergeCount, 2u);
    EXPECT_EQ(Extensions(a)["txt"], (Row{6, 4800}));
    EXPECT_EQ(Owners(a)["Unknown ID=4242"], (Row{2, 14}));
    EXPECT_EQ(a.owners.front().name, "root");  // sorted by space
    EXPECT_EQ(a.sizeTable[10].files, 2u);
    inv::CleanupInventoryStructure(a);
    inv::CleanupInventoryStructure(b);
}

// A row's listing offers exactly the files the row counted: case ignored,
// wildcard characters in an extension taken literally, names byte for byte.
TEST_F(ScanTree, SpecificScanListsWhatARowCounted) {
    struct Case {
        inv::NameMatch match;
        inv::ScanFilter filter;
        std::set<std::string> listed;
        bool descend = true;
    };
    const std::string r = root_.string();
    inv::ScanFilter any;
    inv::ScanFilter nobody;
    nobody.ownerId = inv::kNobodyUid;
    nobody.ownerName = "NOBODY";
    inv::ScanFilter big;
    big.size = 1u << 10;
    inv::ScanFilter ownerOf4242;
    ownerOf4242.ownerId = 4242;
    const Case cases[] = {
        {{inv::NameMatch::Kind::Extension, "TXT"},
         any,
         {r + "/a.txt", r + "/B.TXT", r + "/sub/c.TXT"}},
        {{inv::NameMatch::Kind::Extension, "TXT"}, any, {r + "/a.txt", r + "/B.TXT"}, false},
        {{inv::NameMatch::Kind::Extension, "t?t"}, any, {r + "/a.t?t"}},
        {{inv::NameMatch::Kind::Extension, "bin"}, any, {r + "/" + kNotUtf8}},
        {{inv::NameMatch::Kind::Wildcard, "*"}, nobody, {r + "/a.t?t"}},
        {{inv::NameMatch::Kind::Wildcard, "*"}, ownerOf4242, {r + "/" + kNotUtf8}},
        {{inv::NameMatch::Kind::Wildcard, "*"}, big, {r + "/sparse.img"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.match.text + (c.descend ? "" : " (start directory only)"));
        inv::InventoryRecord record;
        inv::InitializeInventoryStructure(record, nullptr, r.c_str(), 0, 0, 0, time(nullptr));
        std::set<std::string> listed;
        inv::DoSpecificInventoryScan(
            c.match, c.filter, record, (r + "/").c_str(), c.descend,
            [&](const struct stat &, const char *, const std::string &p) { listed.insert(p); });
        EXPECT_EQ(listed, c.listed);
        EXPECT_EQ(record.otherExtensionFiles, c.listed.size());
        inv::CleanupInventoryStructure(record);
    }
}

// A user's scan, helped by workers, never counts what the user may not read.
TEST_F(ScanTree, WorkersScanWithTheRequestersIdentity) {
    const passwd *user = getpwnam("zlktest");
    if (user == nullptr) GTEST_SKIP() << "test user zlktest missing (scripts/test-users.sh)";
    // Each open directory goes to a worker; inside it, another user's 0700
    // directory that only root could enter.
    const fs::path tree = base_ / "identity";
    for (const char *d : {"open1", "open2", "open3"}) {
        fs::create_directories(tree / d / "secret");
        WriteFile(tree / d / "f", 10);
        WriteFile(tree / d / "secret" / "g", 10);
        ASSERT_EQ(chown((tree / d / "secret").c_str(), 4242, 4242), 0);
        ASSERT_EQ(chmod((tree / d / "secret").c_str(), 0700), 0);
    }
    ASSERT_EQ(inv::IdleInventoryWorkers(), inv::kWorkerCount);
    inv::InventoryRecord record;
    inv::InitializeInventoryStructure(record, nullptr, tree.c_str(), 0, 0, 0, time(nullptr));
    const uid_t ownUid = setfsuid(user->pw_uid);
    const gid_t ownGid = setfsgid(user->pw_gid);
    inv::DoSubdirectoryInventory(record, tree.c_str(), 0);
    setfsgid(ownGid);
    setfsuid(ownUid);
    EXPECT_EQ(record.totalFiles, 3u);
    EXPECT_EQ(record.totalSubdirectories, 7u);  // the secret ones are met, not entered
    inv::CleanupInventoryStructure(record);
    EXPECT_EQ(inv::IdleInventoryWorkers(), inv::kWorkerCount);
}

TEST(InventoryRules, ExtensionsAndRights) {
    const struct {
        const char *name, *extension;
    } cases[] = {{".profile", ""},
                 {"a.b.tar", "tar"},
                 {"notes.", ""},
                 {"Makefile", ""},
                 {"x.abcdefghijklmnopqrstuvwxyz01234", "abcdefghijklmnopqrstuvwxyz01234"},
                 {"x.abcdefghijklmnopqrstuvwxyz012345", ""},
                 {"..x", "x"}};
    for (const auto &c : cases) EXPECT_EQ(inv::FileExtension(c.name), c.extension) << c.name;
    EXPECT_EQ(inv::IRMToString(0x1FF), "SRWCEMFA");
    EXPECT_EQ(inv::IRMToString(0x101), "SR______");
    EXPECT_EQ(inv::IRMToString(0), "________");
}

TEST(InventoryRules, ConfiguredExtensionLimit) {
    const struct {
        const char *text;
        uint32_t limit;
    } cases[] = {{"500", 500},   {"128", 500}, {"99999", 32768},
                 {"12a", 32768}, {"", 32768},  {"129", 129}};
    for (const auto &c : cases) {
        inv::SetMaximumExtensionsFromText(c.text);
        EXPECT_EQ(inv::MaximumNumberFileExtensionsToTrack.load(), c.limit) << c.text;
    }
    inv::MaximumNumberFileExtensionsToTrack = inv::kDefaultMaximumExtensions;
}

}  // namespace
