// Service-method registry: registration rules, lookup, the alphabetical list,
// the TOC and its byte-exact descriptions, rights checks and deregistration.
#include "core/registry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using lantern::ResetRegistryForTests;

std::vector<uint32_t> g_notices;  // rights words of the notices received

int RecordingHandler(HWORK, const char *, int, uint32_t rights) {
    g_notices.push_back(rights);
    return 200;
}

int OtherHandler(HWORK, const char *, int, uint32_t) {
    return 204;
}

class RegistryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ResetRegistryForTests();
        g_notices.clear();
    }
    void TearDown() override { ResetRegistryForTests(); }

    // Returns the error (0 on success) and checks it agrees with the result.
    static int Register(const char *title, const char *keyword, uint32_t flags = 0,
                        LanternTOCRequest *toc = nullptr, uintptr_t context = 0) {
        int error = -1;
        const int ok = RegisterServiceMethodEx(title, keyword, static_cast<int>(strlen(keyword)),
                                               toc, flags, 0, RecordingHandler, context, &error);
        EXPECT_EQ(ok, error == 0 ? 1 : 0);
        return error;
    }

    static int Deregister(const char *keyword) {
        int error = -1;
        const int ok = DeRegisterServiceMethod("t", keyword, static_cast<int>(strlen(keyword)),
                                               RecordingHandler, 0, &error);
        EXPECT_EQ(ok, error == 0 ? 1 : 0);
        return error;
    }

    static LanternTOCRequest Toc(uint32_t slot, const char *title) {
        LanternTOCRequest request{};
        request.slotNumber = slot;
        std::strncpy(request.title, title, sizeof(request.title) - 1);
        return request;
    }

    static std::vector<std::string> ListedNames() {
        std::vector<std::string> names;
        uintptr_t cursor = 0;
        char name[64];
        while (ListServiceMethod(&cursor, name, nullptr, nullptr)) {
            names.push_back(name);
            if (cursor == 0) break;
        }
        return names;
    }

    static std::vector<uint8_t> Describe(uint32_t rights, uint32_t entry) {
        uint32_t needed = 0;
        EXPECT_EQ(HttpServiceMethodTOC(rights, entry, 0, nullptr, &needed), 0);
        std::vector<uint8_t> bytes(needed);
        EXPECT_EQ(HttpServiceMethodTOC(rights, entry, needed, bytes.data(), &needed), 0);
        return bytes;
    }

    // Titles of the TOC entries in entry order (the title follows the
    // 4-byte total and the two count bytes).
    static std::vector<std::string> TocTitles() {
        std::vector<std::string> titles;
        for (uint32_t entry = 1;; ++entry) {
            uint32_t needed = 0;
            if (HttpServiceMethodTOC(0, entry, 0, nullptr, &needed) != 0) break;
            titles.push_back(reinterpret_cast<const char *>(Describe(0, entry).data() + 6));
        }
        return titles;
    }
};

TEST_F(RegistryTest, RegistrationRejectsBadArguments) {
    struct Case {
        const char *name;
        const char *title;
        const char *keyword;
        int length;
        uint32_t reserved;
        LanternServiceHandler handler;
    };
    const Case cases[] = {
        {"no title", nullptr, "svc", 3, 0, RecordingHandler},
        {"no keyword", "T", nullptr, 3, 0, RecordingHandler},
        {"no handler", "T", "svc", 3, 0, nullptr},
        {"length 0", "T", "svc", 0, 0, RecordingHandler},
        {"negative length", "T", "svc", -1, 0, RecordingHandler},
        {"length 33", "T", "abcdefghijklmnopqrstuvwxyz0123456", 33, 0, RecordingHandler},
        {"reserved set", "T", "svc", 3, 1, RecordingHandler},
        {"NUL in keyword", "T", "s\0c", 3, 0, RecordingHandler},
    };
    for (const Case &c : cases) {
        int error = 0;
        EXPECT_EQ(RegisterServiceMethodEx(c.title, c.keyword, c.length, nullptr, 0, c.reserved,
                                          c.handler, 0, &error),
                  0)
            << c.name;
        EXPECT_EQ(error, 22) << c.name;
    }
    EXPECT_TRUE(ListedNames().empty());
    EXPECT_EQ(FindServiceMethod("svc", 3), nullptr);
    EXPECT_TRUE(g_notices.empty());
    // 32 is still a valid length.
    EXPECT_EQ(Register("T", "abcdefghijklmnopqrstuvwxyz012345"), 0);
}

TEST_F(RegistryTest, DuplicateKeywordIsRefusedWhateverItsCase) {
    ASSERT_EQ(Register("Files", "zlk", 0, nullptr, 1), 0);
    EXPECT_EQ(Register("Other", "ZLK", 0, nullptr, 2), 22);

    HSERVICE found = FindServiceMethod("Zlk", 3);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(lantern::ServiceContext(found), 1u);
    ReleaseServiceMethod(found);
    EXPECT_EQ(ListedNames(), std::vector<std::string>{"Files"});
    EXPECT_EQ(g_notices, std::vector<uint32_t>{LANTERN_NOTICE_REGISTERED});
}

TEST_F(RegistryTest, TakenTocTitleFailsAndLeavesNoTrace) {
    ASSERT_EQ(Register("Files", "a"), 0);
    g_notices.clear();
    EXPECT_EQ(Register("Files", "b"), 22);
    // Titles compare without regard to case, and only the first 39 characters
    // form a node title.
    EXPECT_EQ(Register("FILES", "c"), 22);
    ASSERT_EQ(Register("A title that is longer than thirty-nine characters", "d"), 0);
    EXPECT_EQ(Register("A title that is longer than thirty-nine chars too", "e"), 22);

    for (const char *keyword : {"b", "c", "e"}) EXPECT_EQ(FindServiceMethod(keyword, 1), nullptr);
    EXPECT_EQ(ListedNames(), (std::vector<std::string>{
                                 "A title that is longer than thirty-nine characters", "Files"}));
    EXPECT_EQ(TocTitles(),
              (std::vector<std::string>{"Files", "A title that is longer than thirty-nine"}));
    EXPECT_EQ(g_notices, std::vector<uint32_t>{LANTERN_NOTICE_REGISTERED});
    // The refused keyword is free for a later registration.
    EXPECT_EQ(Register("Browse", "b"), 0);
}

TEST_F(RegistryTest, DisplayNameIsCutTo63Characters) {
    const std::string title(80, 'x');
    ASSERT_EQ(Register(title.c_str(), "long"), 0);
    EXPECT_EQ(ListedNames(), std::vector<std::string>{std::string(63, 'x')});
}

TEST_F(RegistryTest, FileSystemRegistrationRules) {
    struct Case {
        LanternServiceHandler handler;
        uint32_t id;
        int error;
    };
    const Case cases[] = {
        {nullptr, 7, 22},                                      // no handler
        {OtherHandler, 0, 22},                                 // no ID
        {OtherHandler, 7, 0},                                  // first record
        {OtherHandler, 7, 22},                                 // ID already registered
        {RecordingHandler, LANTERN_FILESYSTEM_DEFAULT_ID, 0},  // second record
        {OtherHandler, 9, 22},                                 // both taken
    };
    for (const Case &c : cases) {
        int error = -1;
        EXPECT_EQ(RegisterFileSystemServiceMethodEx(c.handler, 5, &error, c.id, 0),
                  c.error == 0 ? 1 : 0);
        EXPECT_EQ(error, c.error) << "id " << c.id;
    }
    // The default record is used even though it is the second one.
    HSERVICE fs = FindServiceMethod("nothing", 7);
    ASSERT_NE(fs, nullptr);
    EXPECT_TRUE(lantern::IsFileSystemService(fs));
    EXPECT_EQ(lantern::ServiceHandler(fs), RecordingHandler);
    ReleaseServiceMethod(fs);
}

TEST_F(RegistryTest, LookupMatchesKeywordsAndFallsBackToFileSystem) {
    ASSERT_EQ(Register("Processes", "ProcessInfo", 0x1, nullptr, 11), 0);
    int error = -1;
    ASSERT_EQ(RegisterFileSystemServiceMethodEx(OtherHandler, 99, &error,
                                                LANTERN_FILESYSTEM_DEFAULT_ID, 0x200),
              1);
    const std::string tooLong(33, 'p');
    struct Case {
        std::string keyword;
        int length;
        uintptr_t context;  // 0: no service at all
    };
    const Case cases[] = {
        {"ProcessInfo", 11, 11}, {"PROCESSINFO", 11, 11},
        {"processinfo", 11, 11}, {"ProcessInf", 10, 99},  // a prefix is another keyword
        {"fSrOoT", 6, 99},       {"x", 0, 0},
        {tooLong, 33, 0},
    };
    for (const Case &c : cases) {
        HSERVICE s = FindServiceMethod(c.keyword.c_str(), c.length);
        if (c.context == 0) {
            EXPECT_EQ(s, nullptr) << c.keyword << "/" << c.length;
            continue;
        }
        ASSERT_NE(s, nullptr) << c.keyword;
        EXPECT_EQ(lantern::ServiceContext(s), c.context) << c.keyword;
        EXPECT_EQ(lantern::ServiceUseCount(s), 1u) << c.keyword;
        ReleaseServiceMethod(s);
        EXPECT_EQ(lantern::ServiceUseCount(s), 0u) << c.keyword;
    }
    EXPECT_EQ(FindServiceMethod(nullptr, 3), nullptr);

    // A rights level implies the login flag.
    HSERVICE s = FindServiceMethod("processinfo", 11);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(lantern::ServiceFlags(s), 0x5u);
    EXPECT_FALSE(lantern::IsFileSystemService(s));
    ReleaseServiceMethod(s);
}

TEST_F(RegistryTest, ListIsAlphabeticalAndCursorsWalkIt) {
    // Byte order: upper case sorts before lower case; an empty title is not listed.
    ASSERT_EQ(Register("Mango", "m", 0x4), 0);
    ASSERT_EQ(Register("apple", "a"), 0);
    ASSERT_EQ(Register("Banana", "b", 0x2), 0);
    ASSERT_EQ(Register("", "hidden"), 0);
    ASSERT_EQ(Register("Cherry", "cherry"), 0);
    EXPECT_EQ(ListedNames(), (std::vector<std::string>{"Banana", "Cherry", "Mango", "apple"}));

    uintptr_t cursor = 0;
    char name[64];
    unsigned char keyword[33];
    HSERVICE record = nullptr;
    ASSERT_EQ(ListServiceMethod(&cursor, name, keyword, &record), 1);
    ASSERT_EQ(ListServiceMethod(&cursor, name, keyword, &record), 1);
    EXPECT_STREQ(name, "Cherry");
    EXPECT_EQ(keyword[0], 6);
    EXPECT_EQ(std::memcmp(keyword + 1, "cherry", 6), 0);
    EXPECT_EQ(lantern::ServiceContext(record), 0u);
    const uintptr_t atMango = cursor;

    // Login-only scan from the start skips to the first entry with 0x4.
    char scanKeyword[33];
    uintptr_t next = 0;
    ASSERT_EQ(HttpScanServiceMethods(1, 0, name, scanKeyword, &next), 1);
    EXPECT_STREQ(name, "Banana");
    EXPECT_STREQ(scanKeyword, "b");
    ASSERT_EQ(HttpScanServiceMethods(1, next, name, scanKeyword, &next), 1);
    EXPECT_STREQ(name, "Mango");
    EXPECT_EQ(HttpScanServiceMethods(1, next, name, scanKeyword, &next), 0);
    EXPECT_EQ(next, 0u);
    ASSERT_EQ(HttpScanServiceMethods(0, atMango, name, scanKeyword, &next), 1);
    EXPECT_STREQ(name, "Mango");

    // A cursor whose entry has gone ends the walk rather than following it.
    ASSERT_EQ(Deregister("m"), 0);
    EXPECT_EQ(ListServiceMethod(&cursor, name, keyword, &record), 0);
    EXPECT_EQ(cursor, 0u);
    EXPECT_EQ(HttpScanServiceMethods(0, atMango, name, scanKeyword, &next), 0);

    ResetRegistryForTests();
    cursor = 0;
    EXPECT_EQ(ListServiceMethod(&cursor, name, keyword, &record), 0);
}

TEST_F(RegistryTest, TocSlotPlacement) {
    // Nodes without a TOC request take the first free slot and may be moved.
    ASSERT_EQ(Register("Alpha", "alpha"), 0);  // slot 1
    ASSERT_EQ(Register("Beta", "beta"), 0);    // slot 2
    LanternTOCRequest gamma = Toc(1, "Gamma");
    ASSERT_EQ(Register("g", "g", 0, &gamma), 0);  // takes slot 1, Alpha moves to 3
    EXPECT_EQ(TocTitles(), (std::vector<std::string>{"Gamma", "Beta", "Alpha"}));

    // A node placed by request keeps its slot.
    LanternTOCRequest delta = Toc(1, "Delta");
    ASSERT_EQ(Register("d", "d", 0, &delta), 0);
    EXPECT_EQ(TocTitles(), (std::vector<std::string>{"Gamma", "Beta", "Alpha", "Delta"}));

    // A free requested slot is taken even past the occupied ones.
    LanternTOCRequest epsilon = Toc(7, "Epsilon");
    ASSERT_EQ(Register("e", "e", 0, &epsilon), 0);
    LanternTOCRequest zeta = Toc(0, "Zeta");
    ASSERT_EQ(Register("z", "z", 0, &zeta), 0);
    EXPECT_EQ(TocTitles(),
              (std::vector<std::string>{"Gamma", "Beta", "Alpha", "Delta", "Zeta", "Epsilon"}));

    // An empty title joins the node in the named slot and learns its title.
    LanternTOCRequest join = Toc(7, "");
    ASSERT_EQ(Register("More", "more", 0, &join), 0);
    EXPECT_STREQ(join.title, "Epsilon");
    EXPECT_EQ(Describe(0, 6)[4], 2);  // two services attached
}

TEST_F(RegistryTest, TocNodeKeepsSixteenServicesAndGoesWithItsLast) {
    for (int i = 0; i < 17; ++i) {
        LanternTOCRequest toc = Toc(0, "Tools");
        const std::string keyword = "tool" + std::to_string(i);
        ASSERT_EQ(Register(("Tool " + std::to_string(i)).c_str(), keyword.c_str(), 0, &toc), 0);
    }
    EXPECT_EQ(Describe(0, 1)[4], 16);
    const std::vector<uint8_t> bytes = Describe(0, 1);
    EXPECT_EQ(
        std::string(reinterpret_cast<const char *>(bytes.data()), bytes.size()).find("tool16"),
        std::string::npos);
    HSERVICE seventeenth = FindServiceMethod("tool16", 6);
    ASSERT_NE(seventeenth, nullptr);
    ReleaseServiceMethod(seventeenth);

    ASSERT_EQ(Deregister("tool3"), 0);
    EXPECT_EQ(Describe(0, 1)[4], 15);
    for (int i = 0; i < 17; ++i) {
        if (i == 3) continue;
        ASSERT_EQ(Deregister(("tool" + std::to_string(i)).c_str()), 0);
    }
    uint32_t needed = 0;
    EXPECT_EQ(HttpServiceMethodTOC(0, 1, 0, nullptr, &needed), 22);  // node removed
}

TEST_F(RegistryTest, OwnerDeregistrationRemovesItsNode) {
    ASSERT_EQ(Register("Home", "home"), 0);
    LanternTOCRequest toc = Toc(0, "home");  // joins the owned node
    ASSERT_EQ(Register("Start", "start", 0, &toc), 0);
    EXPECT_EQ(Describe(0, 1)[4], 1);

    ASSERT_EQ(Deregister("home"), 0);
    uint32_t needed = 0;
    EXPECT_EQ(HttpServiceMethodTOC(0, 1, 0, nullptr, &needed), 22);
    // The attached service lost its node with the owner; it still deregisters.
    ASSERT_EQ(Deregister("start"), 0);
    ASSERT_EQ(Register("Home", "home"), 0);
    EXPECT_EQ(TocTitles(), std::vector<std::string>{"Home"});
}

TEST_F(RegistryTest, TocDescriptionBytes) {
    // Entry 1: a node owned by "Home"; entry 2: "Tools" with three services.
    ASSERT_EQ(Register("Home", "home", 0x1), 0);
    LanternTOCRequest tools = Toc(0, "Tools");
    ASSERT_EQ(Register("Ping", "ping", 0, &tools), 0);
    ASSERT_EQ(Register("Admin", "adm", 0x1, &tools), 0);
    ASSERT_EQ(Register("Secret", "sec", 0x400, &tools), 0);

    using Bytes = std::vector<uint8_t>;
    using namespace std::string_literals;
    const uint32_t withFlags = 0x2 | 0x4 | 0x400 | 0x8000000;
    const uint32_t highest = 0x1 | 0x4;
    // total, count, owned, title, owner flags, owner keyword, then per entry:
    // name, keyword, four zero bytes, flags (only with 0x8000000).
    struct Case {
        uint32_t rights;
        uint32_t entry;
        std::string bytes;
    };
    // clang-format off
    const Case cases[] = {
        {withFlags, 1, "\x03\0\0\0" "\0" "\x01" "Home\0" "\x05\0\0\0" "home\0"s},
        {highest, 1, "\x03\0\0\0" "\0" "\x01" "Home\0" "\0\0\0\0" "home\0"s},
        // Admin is refused to the second right; Secret is withheld by 0x400.
        {withFlags, 2,
         "\x03\0\0\0" "\x03" "\0" "Tools\0" "\0\0\0\0"
         "Ping\0" "ping\0" "\0\0\0\0" "\0\0\0\0"
         "Admin\0" "\0" "\0\0\0\0" "\x05\0\0\0"
         "Secret\0" "\0" "\0\0\0\0" "\0\x04\0\0"s},
        {highest, 2,
         "\x03\0\0\0" "\x03" "\0" "Tools\0" "\0\0\0\0"
         "Ping\0" "ping\0" "\0\0\0\0"
         "Admin\0" "adm\0" "\0\0\0\0"
         "Secret\0" "sec\0" "\0\0\0\0"s},
    };
    // clang-format on
    for (const Case &c : cases) {
        EXPECT_EQ(Describe(c.rights, c.entry), Bytes(c.bytes.begin(), c.bytes.end()))
            << "rights " << std::hex << c.rights << " entry " << c.entry;
    }

    // Too small a buffer: 75 and the size needed; nothing written.
    Bytes small(10, 0xAA);
    uint32_t needed = 0;
    EXPECT_EQ(HttpServiceMethodTOC(highest, 1, 10, small.data(), &needed), 75);
    EXPECT_EQ(needed, 20u);
    EXPECT_EQ(small, Bytes(10, 0xAA));

    // The count query, and entry numbers past the nodes.
    uint8_t word[4] = {};
    EXPECT_EQ(HttpServiceMethodTOC(0, 0xFFFFFFFFu, 4, word, &needed), 0);
    EXPECT_EQ(needed, 0u);
    EXPECT_EQ(Bytes(word, word + 4), (Bytes{3, 0, 0, 0}));
    needed = 99;
    EXPECT_EQ(HttpServiceMethodTOC(0, 3, 0, nullptr, &needed), 61);
    EXPECT_EQ(needed, 0u);
    EXPECT_EQ(HttpServiceMethodTOC(0, 4, 0, nullptr, &needed), 22);
    ResetRegistryForTests();
    EXPECT_EQ(HttpServiceMethodTOC(0, 1, 0, nullptr, &needed), 22);
}

TEST(RegistryRights, MethodRightCheck) {
    struct Case {
        uint32_t service;
        uint32_t user;
        int admitted;
    };
    const Case cases[] = {
        {0x0, 0x0, 1},                // open service
        {0x10000005, 0x10000000, 1},  // group right overrides the level
        {0x20000004, 0x20000000, 1},
        {0x10000004, 0x20000000, 0},  // another group does not
        {0x40, 0x0, 1},               // no login required
        {0x5, 0x8, 0},                // not logged in
        {0x5, 0x6, 0},                // second right for a highest-right service
        {0x5, 0x1, 1},
        {0x6, 0x4, 0},  // logged in without the second right
        {0x6, 0x2, 1},
        {0x4, 0x4, 1},
        {0x4, 0x2, 1},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(MethodRightCheck(c.service, c.user), c.admitted)
            << std::hex << c.service << " " << c.user;
    }
}

TEST_F(RegistryTest, DeregistrationNoticesAndErrors) {
    ASSERT_EQ(Register("Home", "home"), 0);
    EXPECT_EQ(Deregister("nothing"), 22);
    int error = 0;
    EXPECT_EQ(DeRegisterServiceMethod(nullptr, "home", 4, RecordingHandler, 0, &error), 0);
    EXPECT_EQ(error, 22);
    EXPECT_EQ(DeRegisterServiceMethod("t", "home", 33, RecordingHandler, 0, &error), 0);
    EXPECT_EQ(error, 22);

    ASSERT_EQ(Deregister("HOME"), 0);
    EXPECT_EQ(g_notices,
              (std::vector<uint32_t>{LANTERN_NOTICE_REGISTERED, LANTERN_NOTICE_DEREGISTERED}));
    EXPECT_EQ(FindServiceMethod("home", 4), nullptr);
    EXPECT_TRUE(ListedNames().empty());
    EXPECT_EQ(Deregister("home"), 22);
}

TEST_F(RegistryTest, DeregistrationLeavesAHeldRecordToItsRelease) {
    ASSERT_EQ(Register("Busy", "busy", 0, nullptr, 42), 0);
    HSERVICE held = FindServiceMethod("busy", 4);
    ASSERT_NE(held, nullptr);

    // Returns at once after the notice, while the request still holds it.
    ASSERT_EQ(Deregister("busy"), 0);
    EXPECT_EQ(g_notices.back(), LANTERN_NOTICE_DEREGISTERED);
    EXPECT_EQ(FindServiceMethod("busy", 4), nullptr);
    EXPECT_EQ(lantern::ServiceContext(held), 42u);
    EXPECT_EQ(lantern::ServiceUseCount(held), 1u);
    ReleaseServiceMethod(held);  // frees it (the sanitizer build checks)

    // The keyword can be registered again at once.
    EXPECT_EQ(Register("Busy", "busy"), 0);
}

TEST_F(RegistryTest, DeregistrationWaitsWhileTwoRequestsHoldTheRecord) {
    ASSERT_EQ(Register("Busy", "busy"), 0);
    HSERVICE first = FindServiceMethod("busy", 4);
    HSERVICE second = FindServiceMethod("busy", 4);
    ASSERT_EQ(first, second);

    std::atomic<bool> done{false};
    std::thread deregistration([&] {
        EXPECT_EQ(Deregister("busy"), 0);
        done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(done.load());
    ReleaseServiceMethod(first);
    deregistration.join();  // at most a second later
    EXPECT_EQ(lantern::ServiceUseCount(second), 1u);
    ReleaseServiceMethod(second);
}

TEST_F(RegistryTest, AlternateFileSystemMethodRefusesABadWorkObject) {
    EXPECT_EQ(TryAlternateFileSystemMethod(nullptr, nullptr, 0, 0), 22);
}

}  // namespace
