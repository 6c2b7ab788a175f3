// The shadow volume table and the file server configuration lines behind it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "pagekit/config_files.h"
#include "shadow/shadow_volumes.h"
#include "unit_sandbox.h"

namespace {

using lantern::unit::ReadSandboxFile;
using lantern::unit::SandboxDir;
using lantern::unit::SandboxFileExists;
using lantern::unit::SandboxPath;
using lantern::unit::WriteSandboxFile;

const std::string kConf = ZlkFileServerConfigPath;

// A directory (created) for a primary or shadow area, outside the prefix's
// system tree: areas are plain file system paths.
std::string Area(const std::string &name) {
    std::string path = SandboxDir() + "/areas/" + name;
    std::filesystem::create_directories(path);
    return path;
}

void WritePlainFile(const std::string &path) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path) << "x";
}

class ShadowTable : public ::testing::Test {
  protected:
    void SetUp() override {
        FreeShadowVolumeTable();
        std::filesystem::remove_all(SandboxPath(kConf));
    }
    void TearDown() override {
        FreeShadowVolumeTable();
        std::filesystem::remove_all(SandboxPath(kConf));
    }
};

TEST_F(ShadowTable, ReadsLinesByIndex) {
    const std::string longLine = "SHADOW_VOLUME LONG /" + std::string(500, 'x') + "\n";
    WriteSandboxFile(kConf,
                     "# SHADOW_VOLUME COMMENT /c\n"
                     "; SHADOW_VOLUME COMMENT /c\n"
                     "SHADOW_VOLUME TWO\n" +
                         longLine +
                         "shadow_volume VOL1 /s1\n"
                         "VOLUME VOL1 /m1 Enable_Archive_Bit\n"
                         "  SHADOW_VOLUME\tVOL2 /s2 four five six\n"
                         "VOLUME VOL2 /m2 x inherit_posix_permissions\n"
                         "VOLUME VOL3 /m3 Inherit_POSIX_Permissions ENABLE_ARCHIVE_BIT\n");
    struct Case {
        int index, result;
        const char *name, *path, *token4, *token5;
    } cases[] = {
        {0, 0, "VOL1", "/s1", "", ""},
        {1, 0, "VOL2", "/s2", "four", "five"},
        {2, 61, nullptr, nullptr, nullptr, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.index);
        char name[SHADOW_CONFIG_TOKEN_SIZE], path[SHADOW_CONFIG_TOKEN_SIZE],
            t4[SHADOW_CONFIG_TOKEN_SIZE] = "stale", t5[SHADOW_CONFIG_TOKEN_SIZE] = "stale";
        ASSERT_EQ(ParseShadowVolumeConfigFileByIndex(kConf.c_str(), c.index, name, path, t4, t5),
                  c.result);
        if (c.result) continue;
        EXPECT_STREQ(name, c.name);
        EXPECT_STREQ(path, c.path);
        EXPECT_STREQ(t4, c.token4);
        EXPECT_STREQ(t5, c.token5);
    }
    struct VolumeCase {
        int index;
        const char *name, *mount;
        uint32_t flags;
    } volumes[] = {
        {0, "VOL1", "/m1", VOLUME_ENABLE_ARCHIVE_BIT},
        {1, "VOL2", "/m2", VOLUME_INHERIT_POSIX_PERMISSIONS},
        {2, "VOL3", "/m3", VOLUME_ENABLE_ARCHIVE_BIT | VOLUME_INHERIT_POSIX_PERMISSIONS},
    };
    for (const VolumeCase &c : volumes) {
        SCOPED_TRACE(c.name);
        char name[SHADOW_CONFIG_TOKEN_SIZE], mount[SHADOW_CONFIG_TOKEN_SIZE];
        uint32_t flags = 0xdead;
        ASSERT_EQ(ReadVolumeConfigFileByIndex(kConf.c_str(), c.index, name, mount, &flags), 0);
        EXPECT_STREQ(name, c.name);
        EXPECT_STREQ(mount, c.mount);
        EXPECT_EQ(flags, c.flags);
    }
    char name[SHADOW_CONFIG_TOKEN_SIZE];
    uint32_t flags;
    EXPECT_EQ(ReadVolumeConfigFileByIndex(kConf.c_str(), 3, name, nullptr, &flags), 61);
}

TEST_F(ShadowTable, MissingFileIsCreatedEmpty) {
    char name[SHADOW_CONFIG_TOKEN_SIZE];
    EXPECT_EQ(ParseShadowVolumeConfigFileByIndex(kConf.c_str(), 0, name, nullptr, nullptr, nullptr),
              61);
    EXPECT_TRUE(SandboxFileExists(kConf));
    EXPECT_EQ(BuildShadowVolumeTable(), 61);
}

TEST_F(ShadowTable, BuildKeepsFirstLineOfAVolumeAndLooksUp) {
    WriteSandboxFile(kConf,
                     "SHADOW_VOLUME VOL1 /s/one\n"
                     "SHADOW_VOLUME vol1 /s/second\n"
                     "SHADOW_VOLUME VOL2 /s/Two\n");
    ASSERT_EQ(BuildShadowVolumeTable(), 0);
    EXPECT_STREQ(FindShadowVolumeTableEntry("Vol1"), "/s/one");
    EXPECT_EQ(FindShadowVolumeTableEntryByPath("/s/second"), nullptr);
    EXPECT_STREQ(FindPrimaryVolumeFromShadowPath("/s/Two"), "VOL2");
    EXPECT_EQ(FindPrimaryVolumeFromShadowPath("/s/two"), nullptr);
    EXPECT_EQ(CheckShadowVolumeTableMountPathExists("/S/TWO"), 1);
    EXPECT_EQ(CheckShadowVolumeTableMountPathExists("/s"), 0);

    const std::string before = ReadSandboxFile(kConf);
    EXPECT_EQ(RemoveShadowVolumeTableEntry("VOL2"), 0);
    EXPECT_EQ(RemoveShadowVolumeTableEntry("VOL2"), -1);
    EXPECT_EQ(FindShadowVolumeTableEntry("VOL2"), nullptr);
    EXPECT_EQ(ReadSandboxFile(kConf), before);
}

TEST_F(ShadowTable, BuildStopsAt256Entries) {
    std::string text;
    for (int i = 0; i < 300; ++i)
        text += "SHADOW_VOLUME V" + std::to_string(i) + " /s/" + std::to_string(i) + "\n";
    WriteSandboxFile(kConf, text);
    ASSERT_EQ(BuildShadowVolumeTable(), 0);
    EXPECT_NE(FindShadowVolumeTableEntry("V255"), nullptr);
    EXPECT_EQ(FindShadowVolumeTableEntry("V256"), nullptr);
    EXPECT_EQ(AddShadowVolumeTableEntry("NEW", Area("full").c_str()), 22);
    EXPECT_EQ(ReadSandboxFile(kConf), text);
}

TEST_F(ShadowTable, AddRefusesWithoutWriting) {
    const std::string primary = Area("vol1");
    const std::string otherShadow = Area("shadow-other");
    const std::string plainFile = SandboxDir() + "/areas/plain";
    WritePlainFile(plainFile);
    const std::string base =
        "VOLUME VOL1 " + primary + "\nSHADOW_VOLUME OTHER " + otherShadow + "\n";
    WriteSandboxFile(kConf, base);
    ASSERT_EQ(BuildShadowVolumeTable(), 0);
    std::filesystem::create_directories(SandboxDir() + "/areas/with space");
    const struct {
        const char *why;
        std::string volume, path;
    } cases[] = {
        {"regular file", "NEW", plainFile},
        {"missing directory", "NEW", SandboxDir() + "/areas/none"},
        {"white space in the name", "NEW VOL", Area("a")},
        {"line break in the name", "NEW\nVOLUME", Area("a")},
        {"white space in the path", "NEW", SandboxDir() + "/areas/with space"},
        {"relative path", "NEW", "areas"},
        {"empty name", "", Area("a")},
        {"second shadow for a volume", "other", Area("a")},
        {"inside a primary", "NEW", Area("vol1/inner")},
        {"holding a primary", "NEW", SandboxDir() + "/areas"},
        {"the primary itself", "NEW", primary + "/"},
        {"inside another shadow area", "NEW", Area("shadow-other/x")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(AddShadowVolumeTableEntry(c.volume.c_str(), c.path.c_str()), 22);
        EXPECT_EQ(ReadSandboxFile(kConf), base);
    }
    EXPECT_STREQ(FindShadowVolumeTableEntry("OTHER"), otherShadow.c_str());
    EXPECT_EQ(FindShadowVolumeTableEntry("NEW"), nullptr);
    EXPECT_EQ(FindShadowVolumeTableEntry("NEW VOL"), nullptr);
    // Components, not string prefixes: "vol1x" is not inside "vol1".
    const std::string sibling = Area("vol1x");
    ASSERT_EQ(AddShadowVolumeTableEntry("NEW", sibling.c_str()), 0);
    EXPECT_EQ(ReadSandboxFile(kConf), base + "SHADOW_VOLUME NEW " + sibling + "\n");
    EXPECT_STREQ(FindShadowVolumeTableEntry("new"), sibling.c_str());
}

TEST_F(ShadowTable, FailedAppendStoresNothing) {
    std::filesystem::create_directories(SandboxPath(kConf));  // cannot be opened as a file
    EXPECT_EQ(AddShadowVolumeTableEntry("NEW", Area("b").c_str()), 22);
    EXPECT_EQ(FindShadowVolumeTableEntry("NEW"), nullptr);
}

TEST_F(ShadowTable, DeleteRemovesEveryLineOfTheVolumeOnly) {
    WriteSandboxFile(kConf,
                     "VOLUME VOL1 /m1\n"
                     "SHADOW_VOLUME VOL1 /s/one\n"
                     "# SHADOW_VOLUME VOL1 /kept\n"
                     "SHADOW_VOLUME VOL10 /s/ten\n"
                     "shadow_volume  vol1\t/s/other\n"
                     "SHADOW_VOLUME VOL2 /s/two \n");
    ASSERT_EQ(BuildShadowVolumeTable(), 0);
    EXPECT_EQ(DeleteShadowVolumeTableEntry("VOL1", "/s/other"), 22);
    EXPECT_EQ(DeleteShadowVolumeTableEntry("vol1", "/S/ONE"), 0);
    EXPECT_EQ(ReadSandboxFile(kConf),
              "VOLUME VOL1 /m1\n"
              "# SHADOW_VOLUME VOL1 /kept\n"
              "SHADOW_VOLUME VOL10 /s/ten\n"
              "SHADOW_VOLUME VOL2 /s/two \n");
    EXPECT_EQ(FindShadowVolumeTableEntry("VOL1"), nullptr);
    EXPECT_STREQ(FindShadowVolumeTableEntry("VOL10"), "/s/ten");
}

// Lookups hand out copies: a lookup racing a delete never reads freed memory
// (the sanitizer build shows it if one does).
TEST_F(ShadowTable, LookupsRaceChanges) {
    const std::string root = Area("race");
    WriteSandboxFile(kConf, "");
    std::atomic<bool> stop{false};
    std::vector<std::thread> readers;
    for (int i = 0; i < 3; ++i)
        readers.emplace_back([&] {
            while (!stop) {
                const char *found = FindShadowVolumeTableEntry("RACE");
                if (found) {
                    EXPECT_EQ(std::string(found), root);
                }
                const char *name = FindPrimaryVolumeFromShadowPath(root.c_str());
                if (name) {
                    EXPECT_EQ(std::string(name), "RACE");
                }
            }
        });
    for (int i = 0; i < 300; ++i) {
        ASSERT_EQ(AddShadowVolumeTableEntry("RACE", root.c_str()), 0);
        ASSERT_EQ(i % 2 ? RemoveShadowVolumeTableEntry("RACE")
                        : DeleteShadowVolumeTableEntry("RACE", root.c_str()),
                  0);
    }
    stop = true;
    for (std::thread &t : readers) t.join();
}

TEST(ShadowRoot, Verify) {
    EXPECT_EQ(verify_shadow_root(Area("root").c_str()), 0);
    EXPECT_EQ(verify_shadow_root((SandboxDir() + "/areas/absent").c_str()), 2);
    WritePlainFile(SandboxDir() + "/areas/file");
    EXPECT_EQ(verify_shadow_root((SandboxDir() + "/areas/file").c_str()), 22);
}

}  // namespace
