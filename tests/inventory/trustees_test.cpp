// The metadata attribute, the name caches and the storage stand-ins as the
// engine meets them: owners and trustees by GUID through the identity broker,
// owners through the administration file, the storage volumes of the mount
// table.
#include "trustees.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "lantern/lantern.h"
#include "storage_standins.h"

namespace fs = std::filesystem;
using lantern::test::GuidBytes;
using lantern::test::MetadataValue;
using zlk::inventory::FileMetadata;
using zlk::inventory::Guid;

namespace {

Guid ToGuid(const std::string &hex) {
    Guid g{};
    const std::string bytes = GuidBytes(hex);
    std::copy(bytes.begin(), bytes.end(), g.begin());
    return g;
}

const std::string kAlice = "a1000000000000000000000000000001";
const std::string kOps = "a2000000000000000000000000000002";
const std::string kStranger = "a3000000000000000000000000000003";
const std::string kMarkup = "a4000000000000000000000000000004";
const std::string kLong = "a5000000000000000000000000000005";

// The sandbox prefix is read once per process, by the first path looked up
// (opening the caches looks up the broker's name): set one before that.
std::string SandboxRoot() {
    if (std::getenv("LANTERN_ROOT") == nullptr)
        setenv("LANTERN_ROOT", ("/tmp/zlk-storage-root-" + std::to_string(getpid())).c_str(), 1);
    char probe[4096];
    if (lanternSystemPath("/x", probe, sizeof probe) != 0) return "";
    return std::string(probe, std::strlen(probe) - 2);
}

TEST(TrusteeMetadata, ReadsOnlyWholeEntriesPresent) {
    struct Case {
        const char *what;
        std::string value;
        bool present;
        size_t trustees;
    };
    const std::vector<std::pair<std::string, uint32_t>> three = {
        {kAlice, 0x1FF}, {kOps, 0x3}, {kStranger, 0x100}};
    const Case cases[] = {
        {"119 bytes", std::string(119, '\x01'), false, 0},
        {"120 bytes, no count", std::string(120, '\0'), true, 0},
        {"three trustees", MetadataValue(kAlice, three), true, 3},
        {"count beyond the bytes", MetadataValue(kAlice, three, 1000000), true, 3},
        {"count beyond, a partial entry", MetadataValue(kAlice, three, 4, 87), true, 3},
        {"count below the entries", MetadataValue(kAlice, three, 1), true, 1},
        {"count cut off", MetadataValue(kAlice, {}).substr(0, 382), true, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        FileMetadata m;
        const auto *data = reinterpret_cast<const unsigned char *>(c.value.data());
        EXPECT_EQ(zlk::inventory::ParseFileMetadata(data, c.value.size(), m), c.present);
        EXPECT_EQ(m.trustees.size(), c.trustees);
        if (c.trustees == 3) {
            EXPECT_EQ(m.owner, ToGuid(kAlice));
            EXPECT_EQ(m.trustees[1].guid, ToGuid(kOps));
            EXPECT_EQ(m.trustees[0].rights, 0x1FFu);
            EXPECT_EQ(m.trustees[2].rights, 0x100u);
        }
    }
}

TEST(TrusteeMetadata, GuidHashAndCommonName) {
    EXPECT_EQ(zlk::inventory::GenerateHash(Guid{}), 0x4161416Eu);
    EXPECT_EQ(zlk::inventory::GenerateHash(Guid{0xFF}), 0x4160BEEFu);  // bytes are signed
    EXPECT_EQ(zlk::inventory::GenerateHash(Guid{0xE7, 0x03}), 0x0160F2F0u);
    const std::pair<const char *, const char *> names[] = {{".CN=alice.OU=staff.O=corp", "alice"},
                                                           {".CN=bob", "bob"},
                                                           {".CN=", ""},
                                                           {"Operators", "Operators"},
                                                           {"CN=carol.O=corp", "CN=carol.O=corp"}};
    for (const auto &[dn, name] : names) EXPECT_EQ(zlk::inventory::CommonName(dn), name) << dn;
}

TEST(NameCaches, SeededRootNeverCachedMissesLookedUpAgain) {
    using namespace zlk::inventory;
    SandboxRoot();
    InitUIDHashTable();
    std::string name;
    const std::pair<Guid, const char *> known[] = {
        {Guid{}, "Zero"},
        {Guid{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, "Secure Connection"},
        {Guid{2}, "Anyone"},
        {Guid{3}, "Supervisor"},
        {Guid{0xE7, 0x03}, "Tree Name"}};
    for (const auto &[guid, expected] : known) {
        ASSERT_TRUE(GetNameFromGUIDCache(guid, name));
        EXPECT_EQ(name, expected);
    }
    // Many GUIDs, most sharing buckets, all found again.
    for (int i = 0; i < 10000; ++i) {
        Guid g{};
        g[4] = static_cast<unsigned char>(i);
        g[9] = static_cast<unsigned char>(i >> 8);
        AddNameToGUIDCache(g, "n" + std::to_string(i));
    }
    for (int i = 0; i < 10000; i += 7) {
        Guid g{};
        g[4] = static_cast<unsigned char>(i);
        g[9] = static_cast<unsigned char>(i >> 8);
        ASSERT_TRUE(GetNameFromGUIDCache(g, name));
        EXPECT_EQ(name, "n" + std::to_string(i));
    }

    AddUIDNameToUIDCache(0, "toor");
    EXPECT_EQ(GetUIDName(0), "root");
    struct passwd *user = getpwnam("zlktest");
    if (user != nullptr) {
        EXPECT_FALSE(GetNameFromUIDCache(user->pw_uid, name));
        EXPECT_EQ(GetUIDName(user->pw_uid), "zlktest");
        ASSERT_TRUE(GetNameFromUIDCache(user->pw_uid, name));  // cached now
    }
    const uint32_t missing = 3999999u;
    EXPECT_EQ(GetUIDName(missing), "Unknown ID=3999999");
    EXPECT_FALSE(GetNameFromUIDCache(missing, name));  // a miss is not cached
    AddUIDNameToUIDCache(missing, "added");
    EXPECT_EQ(GetUIDName(missing), "added");

    // Closed and opened again: empty but seeded.
    CloseUIDHashTable();
    EXPECT_FALSE(GetNameFromUIDCache(missing, name));
    InitUIDHashTable();
    EXPECT_FALSE(GetNameFromUIDCache(missing, name));
    EXPECT_FALSE(GetNameFromGUIDCache(Guid{0, 0, 0, 0, 1}, name));
    EXPECT_TRUE(GetNameFromGUIDCache(Guid{2}, name));
    CloseUIDHashTable();
}

// The stand-ins under a sandbox prefix of this process.
class StorageStandIn : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/zlk-storage-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        base_ = pattern;
        root_ = SandboxRoot();
        if (root_.empty()) GTEST_SKIP() << "this process runs without a sandbox prefix";
        for (const char *d : {"/etc/opt/tarvek/zlk2hbx", "/_admin", "/vol"})
            fs::create_directories(root_ + d);
        for (const char *d : {"backing", "admin-backing"}) fs::create_directories(base_ / d);
        std::ofstream(root_ + "/etc/opt/tarvek/zlk2hbx/identities.conf")
            << "# GUID name\n"
            << kAlice << " .CN=alice.OU=staff.O=corp\n"
            << kOps << " Operators\n"
            << kMarkup << " .CN=<b>x&y\".O=corp\n"
            << kLong << " .CN=" << std::string(400, 'l') << ".O=corp\n";
        standIns_ = std::make_unique<lantern::test::StorageStandIns>(root_);
        volume_ = root_ + "/vol";
        ASSERT_TRUE(standIns_->Mount((base_ / "backing").string(), volume_));
        ASSERT_TRUE(standIns_->Mount((base_ / "admin-backing").string(), root_ + "/_admin", true,
                                     {{volume_, (base_ / "backing").string()}}));
    }
    void TearDown() override {
        zlk::inventory::CloseUIDHashTable();
        standIns_.reset();  // stops the broker, unmounts
        if (root_.rfind("/tmp/zlk-storage-root-", 0) == 0) fs::remove_all(root_);
        fs::remove_all(base_);
    }
    std::string File(const std::string &name, const std::string &metadata) {
        const std::string path = volume_ + "/" + name;
        std::ofstream(path) << "x";
        if (!metadata.empty()) {
            EXPECT_EQ(
                setxattr(path.c_str(), "brellow.metadata2", metadata.data(), metadata.size(), 0), 0)
                << std::strerror(errno);
        }
        return path;
    }
    std::string OwnerByGuid(const std::string &path) {
        std::string name;
        zlk::inventory::GetFileOwnerFromGuid(path.c_str(), name);
        return name;
    }
    fs::path base_;
    std::string root_, volume_;
    std::unique_ptr<lantern::test::StorageStandIns> standIns_;
};

TEST_F(StorageStandIn, OwnersAndTrusteesThroughTheBroker) {
    ASSERT_TRUE(standIns_->StartBroker());
    zlk::inventory::InitUIDHashTable();
    const std::string owned = File("owned", MetadataValue(kAlice, {}));
    const std::string team = File("team", MetadataValue(kOps, {}));
    const std::string stranger = File("stranger", MetadataValue(kStranger, {}));
    const std::string plain = File("plain", "");
    const std::string shared =
        File("shared",
             MetadataValue(kAlice, {{kAlice, 0x1FF}, {kStranger, 0x3}, {"02", 0x1}, {kOps, 0x13}}));
    EXPECT_EQ(OwnerByGuid(owned), "alice");
    EXPECT_EQ(OwnerByGuid(team), "Operators");
    EXPECT_EQ(OwnerByGuid(stranger), "Unknown");
    EXPECT_EQ(OwnerByGuid(plain), "Unknown");

    std::vector<std::string> events;
    zlk::inventory::DisplayTrusteeList(
        shared.c_str(), [&](int event, const char *, uint32_t rights, const std::string &name) {
            events.push_back(std::to_string(event) + " " + std::to_string(rights) + " " + name);
        });
    const std::vector<std::string> expected = {"1 0 ", "0 511 .CN=alice.OU=staff.O=corp",
                                               "0 1 Anyone", "0 19 Operators", "2 0 "};
    EXPECT_EQ(events, expected);  // the stranger is left out
    events.clear();
    zlk::inventory::DisplayTrusteeList(
        owned.c_str(),
        [&](int, const char *, uint32_t, const std::string &) { events.push_back("called"); });
    EXPECT_TRUE(events.empty());

    // Names stay cached once the broker has gone.
    standIns_->StopBroker();
    EXPECT_EQ(OwnerByGuid(owned), "alice");
}

TEST_F(StorageStandIn, BrokerDownGarbageOrNotRootNamesNothing) {
    const std::string owned = File("owned", MetadataValue(kAlice, {}));
    std::string name;
    struct passwd *user = getpwnam("zlktest");
    const std::pair<const char *, int> brokers[] = {
        {"down", -1},
        {"garbage", 0},
        {"run by zlktest", user ? static_cast<int>(user->pw_uid) : -2}};
    for (const auto &[what, mode] : brokers) {
        SCOPED_TRACE(what);
        if (mode == -2) continue;
        zlk::inventory::InitUIDHashTable();
        if (mode == 0) {
            ASSERT_TRUE(standIns_->StartBroker(true));
        }
        if (mode > 0) {
            ASSERT_TRUE(standIns_->StartBroker(false, static_cast<uid_t>(mode)));
        }
        EXPECT_FALSE(zlk::inventory::MapGUIDToName(ToGuid(kAlice), name));
        EXPECT_EQ(OwnerByGuid(owned), "Unknown");
        standIns_->StopBroker();
        zlk::inventory::CloseUIDHashTable();
    }
    // The same broker run by root is believed.
    ASSERT_TRUE(standIns_->StartBroker());
    zlk::inventory::InitUIDHashTable();
    EXPECT_EQ(OwnerByGuid(owned), "alice");
}

TEST_F(StorageStandIn, AdministrationFileRequests) {
    const std::string owned = File("owned", MetadataValue(kAlice, {}));
    const std::string marked = File("a&b <c>", MetadataValue(kMarkup, {}));
    std::vector<std::pair<std::string, uint32_t>> many;
    for (int i = 0; i < 40; ++i) many.push_back({kLong, static_cast<uint32_t>(i)});
    const std::string crowded = File("crowded", MetadataValue(kOps, many));

    std::string name;
    EXPECT_EQ(zlk::inventory::GetFileOwner(owned.c_str(), name), 5);
    EXPECT_EQ(name, "alice");
    zlk::inventory::GetFileOwner(marked.c_str(), name);
    EXPECT_EQ(name, "<b>x&y\"");
    EXPECT_EQ(zlk::inventory::GetFileOwner((volume_ + "/missing").c_str(), name), 0);
    EXPECT_EQ(name, "");

    // A reply over several chunks arrives whole.
    const std::string request = "<fileRequest><fileInfo><getFileInfo><fileName>" + crowded +
                                "</fileName><typeOfInfo><idInfo/></typeOfInfo></getFileInfo>"
                                "</fileInfo></fileRequest>";
    char *reply = nullptr;
    size_t length = 0;
    ASSERT_EQ(zlk::inventory::call_jsv_admin_files_cmd(request.c_str(), request.size() + 1, &reply,
                                                       &length),
              0);
    const std::string text(reply, length);
    std::free(reply);
    EXPECT_GT(length, 2 * 8192u);
    EXPECT_EQ(text.rfind("</fileInfo>"), text.size() - 11);
    EXPECT_EQ(text.find("<rights>39</rights>") != std::string::npos, true);

    // An error reply is a failure, not an empty success.
    const std::string bad = "<fileRequest><nothing/></fileRequest>";
    EXPECT_EQ(
        zlk::inventory::call_jsv_admin_files_cmd(bad.c_str(), bad.size() + 1, &reply, &length), 22);
    EXPECT_EQ(reply, nullptr);
    int error = 0;
    EXPECT_EQ(zlk::inventory::JSVDoRequestReply((base_ / "nothing").c_str(), bad.c_str(),
                                                bad.size(), &reply, &length, &error),
              ENOENT);
}

TEST_F(StorageStandIn, StorageVolumesOfTheMountTable) {
    std::string device, mount;
    EXPECT_EQ(zlk::inventory::CheckForJSVVolume((volume_ + "/dir/file").c_str(), &device, &mount),
              0);
    EXPECT_EQ(mount, volume_);
    EXPECT_EQ(device, "jsv:" + volume_);
    EXPECT_EQ(zlk::inventory::CheckForJSVVolume((volume_ + "x/file").c_str(), &device, &mount), 3);
    EXPECT_EQ(zlk::inventory::CheckForJSVVolume("/etc", &device, &mount), 3);
    EXPECT_EQ(zlk::inventory::CheckForJSVVolume("/etc", nullptr, &mount), 12);
}

}  // namespace
