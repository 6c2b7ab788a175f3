// Word-per-line configuration files and the path helpers, in the sandbox.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "pagekit/config_files.h"
#include "pagekit/module_paths.h"
#include "unit_sandbox.h"

namespace {

using lantern::unit::ReadSandboxFile;
using lantern::unit::SandboxFileExists;
using lantern::unit::SandboxPath;
using lantern::unit::WriteSandboxFile;

constexpr const char *kFile = "/etc/opt/tarvek/zlk-test.conf";

struct ReadCase {
    const char *name;
    const char *key;
    int size;
    const char *defaultValue;
    int result;
    const char *value;  // expected value, or the size wanted for 90
    int sizeAfter;
};

TEST(ZlkConfig, ReadValue) {
    WriteSandboxFile(kFile,
                     "# KEY commented\n"
                     "; KEY too\n"
                     "LONE\n"
                     "\tKEY  first extra\n"
                     "KEY second\n"
                     "key lower\n");
    const ReadCase cases[] = {
        {"first match, words split on blanks", "KEY", 64, nullptr, 0, "first", 64},
        {"case-sensitive key", "key", 64, nullptr, 0, "lower", 64},
        {"value and terminator just fit", "KEY", 6, nullptr, 0, "first", 6},
        {"one byte short: size needed", "KEY", 5, nullptr, 90, nullptr, 6},
        {"one-word line is no match", "LONE", 64, nullptr, 61, nullptr, 64},
        {"missing key, default", "Key", 64, "dflt", 0, "dflt", 64},
        {"missing key, no default", "NONE", 64, nullptr, 61, nullptr, 64},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        char value[64] = "untouched";
        int size = c.size;
        EXPECT_EQ(ReadConfigFileValue(kFile, c.key, value, &size, c.defaultValue), c.result);
        EXPECT_EQ(size, c.sizeAfter);
        if (c.value) {
            EXPECT_STREQ(value, c.value);
        }
    }
}

TEST(ZlkConfig, ReadOfMissingFileCreatesItAndGivesDefault) {
    const char *missing = "/etc/opt/tarvek/zlk-created.conf";
    ASSERT_FALSE(SandboxFileExists(missing));
    int exists = 0;
    EXPECT_EQ(ConfigFileExists(missing, &exists), 2);
    EXPECT_EQ(exists, 0);
    char value[16];
    int size = sizeof value;
    EXPECT_EQ(ReadConfigFileValue(missing, "LOG_LEVEL", value, &size, "WARNING"), 0);
    EXPECT_STREQ(value, "WARNING");
    EXPECT_TRUE(SandboxFileExists(missing));
    EXPECT_EQ(ConfigFileExists(missing, &exists), 0);
    EXPECT_EQ(exists, 1);
}

TEST(ZlkConfig, WriteAppendsOneLineAndRefusesBrokenWords) {
    const char *file = "/etc/opt/tarvek/zlk-write.conf";
    WriteSandboxFile(file, "A b\n");
    EXPECT_EQ(WriteConfigFileValue(file, "K", "v"), 0);
    EXPECT_EQ(WriteConfigFileValue2(file, "K2", "a", "b"), 0);
    EXPECT_EQ(WriteConfigFileValue3(file, "K3", "a", "b", "c"), 0);
    EXPECT_EQ(WriteConfigFileValue4(file, "K4", "a", "b", "c", "d"), 0);
    // A line break in a word would plant a line of the caller's choosing.
    EXPECT_EQ(WriteConfigFileValue(file, "K", "v\nHBX FILE SERVER NAME evil"), 22);
    EXPECT_EQ(WriteConfigFileValue(file, nullptr, "v"), 22);
    EXPECT_EQ(WriteConfigFileValue(file, "K", nullptr), 22);
    EXPECT_EQ(WriteConfigFileValue2(file, "K", "a", nullptr), 22);
    EXPECT_EQ(WriteConfigFileValue("/etc/opt/tarvek/no-dir/x.conf", "K", "v"), 2);
    EXPECT_EQ(ReadSandboxFile(file), "A b\nK v\nK2 a b\nK3 a b c\nK4 a b c d\n");
}

TEST(ZlkConfig, DeleteValueMatchesWholeValueIgnoringCase) {
    const char *file = "/etc/opt/tarvek/zlk-delete.conf";
    WriteSandboxFile(file,
                     "# SHADOW_VOLUME VOL1 /kept/comment\n"
                     "SHADOW_VOLUME VOL1 /shadow/1\n"
                     "SHADOW_VOLUME VOL10 /shadow/10\n"
                     "  shadow_volume\tvol1 /shadow/lower\n"
                     "OTHER VOL1 /x\n"
                     "SHADOW_VOLUME VOL1",
                     0640);
    EXPECT_EQ(DeleteConfigFileValue(file, "SHADOW_VOLUME", "VOL1"), 0);
    EXPECT_EQ(ReadSandboxFile(file),
              "# SHADOW_VOLUME VOL1 /kept/comment\n"
              "SHADOW_VOLUME VOL10 /shadow/10\n"
              "OTHER VOL1 /x\n");
    EXPECT_EQ(lantern::unit::SandboxFileMode(file), 0640);
    // Without a value every line of the key goes.
    EXPECT_EQ(DeleteConfigFileValue(file, "shadow_volume", nullptr), 0);
    EXPECT_EQ(ReadSandboxFile(file), "# SHADOW_VOLUME VOL1 /kept/comment\nOTHER VOL1 /x\n");
    // No temporary file is left beside it.
    int entries = 0;
    for (const auto &e : std::filesystem::directory_iterator(SandboxPath("/etc/opt/tarvek")))
        entries += e.path().filename().string().rfind("zlk-delete.conf", 0) == 0;
    EXPECT_EQ(entries, 1);
    EXPECT_EQ(DeleteConfigFileValue("/etc/opt/tarvek/zlk-absent.conf", "K", nullptr), 2);
    EXPECT_FALSE(SandboxFileExists("/etc/opt/tarvek/zlk-absent.conf"));
}

TEST(ZlkConfig, ServerNameLine) {
    WriteSandboxFile(ZlkFileServerConfigPath,
                     "SHADOW_VOLUME V /s\n"
                     "hbx file Server NAME\n"
                     "HBX FILE SERVER NAME files-01\n"
                     "hbx file server name second\n");
    char value[32];
    int size = sizeof value;
    EXPECT_EQ(ReadConfigFileServerNameValue(nullptr, value, &size), 0);
    EXPECT_STREQ(value, "files-01");
    size = 4;
    EXPECT_EQ(ReadConfigFileServerNameValue(nullptr, value, &size), 90);
    EXPECT_EQ(size, 9);

    EXPECT_EQ(DeleteConfigFileServerNameValue(), 0);
    EXPECT_EQ(ReadSandboxFile(ZlkFileServerConfigPath), "SHADOW_VOLUME V /s\n");
    size = sizeof value;
    EXPECT_EQ(ReadConfigFileServerNameValue(nullptr, value, &size), 61);
}

TEST(ZlkPaths, MakePathAndPathCheck) {
    std::string base = SandboxPath("/var/zlk-make");
    EXPECT_EQ(make_path((base + "/a/b/c").c_str(), 0755), 0);
    EXPECT_TRUE(std::filesystem::is_directory(base + "/a/b/c"));
    EXPECT_EQ(make_path((base + "/a/b").c_str(), 0), 0);  // existing is fine
    WriteSandboxFile("/var/zlk-make/file", "x");
    errno = 0;
    EXPECT_EQ(make_path((base + "/file").c_str(), 0), -1);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(make_path((base + "/file/sub").c_str(), 0), -1);
    EXPECT_EQ(errno, ENOTDIR);
    EXPECT_EQ(MakeLinuxPath("/var/zlk-linux/x"), 0);
    EXPECT_TRUE(std::filesystem::is_directory(SandboxPath("/var/zlk-linux/x")));

    struct {
        const char *a, *b;
        int same;
    } const cases[] = {{"/a/b", "/a/b", 1},  {"/a/b", "/a/b/c", 1}, {"/a/b/c", "/a/b", 1},
                       {"/a/b", "/a/bc", 0}, {"/a/bc", "/a/b", 0},  {"/a/b", "/x", 0}};
    for (const auto &c : cases) EXPECT_EQ(path_check(c.a, c.b), c.same) << c.a << " " << c.b;
}

TEST(ZlkPaths, LogRotateControlFileKeepsExistingOnes) {
    EXPECT_EQ(SetupLogRotateControlFile("/var/zlk-rot", "/var/zlk-rot/zlk", "/etc/zlk-rot-link",
                                        "weekly\n"),
              0);
    EXPECT_EQ(ReadSandboxFile("/var/zlk-rot/zlk"), "weekly\n");
    EXPECT_EQ(lantern::unit::SandboxFileMode("/var/zlk-rot/zlk"), 0644);
    EXPECT_EQ(std::filesystem::read_symlink(SandboxPath("/etc/zlk-rot-link")),
              SandboxPath("/var/zlk-rot/zlk"));
    // A second run leaves the administrator's edits alone.
    WriteSandboxFile("/var/zlk-rot/zlk", "daily\n");
    EXPECT_EQ(SetupLogRotateControlFile("/var/zlk-rot", "/var/zlk-rot/zlk", "/etc/zlk-rot-link",
                                        "weekly\n"),
              0);
    EXPECT_EQ(ReadSandboxFile("/var/zlk-rot/zlk"), "daily\n");
}

TEST(ZlkPaths, OpenFileStreamEmptiesOnlyOversizedFiles) {
    WriteSandboxFile("/var/zlk-stream.log", "12345");
    std::string path = SandboxPath("/var/zlk-stream.log");
    FILE *f = OpenFileStream(path.c_str(), 5);
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    EXPECT_EQ(ReadSandboxFile("/var/zlk-stream.log"), "12345");
    f = OpenFileStream(path.c_str(), 4);
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    EXPECT_EQ(ReadSandboxFile("/var/zlk-stream.log"), "");
}

}  // namespace
