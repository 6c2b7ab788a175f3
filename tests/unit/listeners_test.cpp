// The light queue of waiting work objects, and HttpBind's address and port
// tables with real sockets on loopback.
#include "net/listeners.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "core/light_queue.h"
#include "core/work_object.h"
#include "lantern/lantern.h"

namespace {

using lantern::LightQueue;
using lantern::WorkObject;

// ---- Light queue ------------------------------------------------------------------

std::vector<WorkObject *> Drain(LightQueue *queue) {
    std::vector<WorkObject *> out;
    while (WorkObject *w = lantern::kDeQueLightNoLock(queue)) {
        out.push_back(w);
        if (out.size() > 10) break;
    }
    return out;
}

TEST(LightQueue, EnqueueIsFifoPushGoesToTheFront) {
    WorkObject a{}, b{}, c{};
    LightQueue *queue = lantern::kAllocQueLight();
    ASSERT_NE(queue, nullptr);

    EXPECT_EQ(lantern::kEnQueLightNoLock(queue, &a), 0);
    EXPECT_EQ(lantern::kEnQueLightNoLock(queue, &b), 0);
    EXPECT_EQ(lantern::kPushQueLightNoLock(queue, &c), 0);
    EXPECT_EQ(lantern::kQueLightCount(queue), 3u);
    EXPECT_EQ(Drain(queue), (std::vector<WorkObject *>{&c, &a, &b}));
    EXPECT_EQ(lantern::kQueLightCount(queue), 0u);

    // A push into an empty queue must also become its tail.
    EXPECT_EQ(lantern::kPushQueLightNoLock(queue, &a), 0);
    EXPECT_EQ(lantern::kEnQueLightNoLock(queue, &b), 0);
    EXPECT_EQ(Drain(queue), (std::vector<WorkObject *>{&a, &b}));
    // Emptied, it starts again cleanly.
    EXPECT_EQ(lantern::kEnQueLightNoLock(queue, &c), 0);
    EXPECT_EQ(Drain(queue), (std::vector<WorkObject *>{&c}));
    EXPECT_EQ(lantern::kFreeQueLight(queue), 0);
}

TEST(LightQueue, InvalidQueueOrItemGives22) {
    WorkObject a{};
    LightQueue forged{};  // no signature
    LightQueue *valid = lantern::kAllocQueLight();
    for (LightQueue *queue : {&forged, static_cast<LightQueue *>(nullptr)}) {
        EXPECT_EQ(lantern::kEnQueLightNoLock(queue, &a), 22);
        EXPECT_EQ(lantern::kPushQueLightNoLock(queue, &a), 22);
        EXPECT_EQ(lantern::kDeQueLightNoLock(queue), nullptr);
        EXPECT_EQ(lantern::kQueLightCount(queue), 0u);
        EXPECT_EQ(lantern::kFreeQueLight(queue), 22);
    }
    EXPECT_EQ(lantern::kEnQueLightNoLock(valid, nullptr), 22);
    EXPECT_EQ(lantern::kPushQueLightNoLock(valid, nullptr), 22);
    EXPECT_EQ(lantern::kQueLightCount(valid), 0u);
    EXPECT_EQ(lantern::kFreeQueLight(valid), 0);
}

// ---- HttpBind ---------------------------------------------------------------------

uint32_t Loopback(int last) {
    return htonl(0x7F000000u | static_cast<uint32_t>(last));
}

// n distinct loopback ports that were free a moment ago.
std::vector<int> FreePorts(int n) {
    std::vector<int> fds, ports;
    for (int i = 0; i < n; ++i) {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = Loopback(1);
        EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa), 0);
        socklen_t length = sizeof sa;
        getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &length);
        fds.push_back(fd);
        ports.push_back(ntohs(sa.sin_port));
    }
    for (int fd : fds) close(fd);
    return ports;
}

class HttpBindTest : public ::testing::Test {
  protected:
    void SetUp() override {
        lantern::ResetListenerTablesForTests();
        stream_ = open_memstream(&buffer_, &size_);
        ASSERT_NE(stream_, nullptr);
    }
    void TearDown() override {
        lantern::ResetListenerTablesForTests();
        // Listening threads must be gone before the next test reuses their slots.
        for (int i = 0; i < 500 && lantern::LiveListeningThreads() > 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(lantern::LiveListeningThreads(), 0);
        fclose(stream_);
        free(buffer_);
    }

    // Everything written to the message stream since the last call.
    std::string Messages() {
        fflush(stream_);
        std::string text(buffer_, size_);
        rewind(stream_);
        fflush(stream_);
        return text;
    }

    static int UsedAddressSlots() {
        int used = 0;
        for (uint32_t a : lantern::g_addresses.addr)
            if (a != lantern::kFreeAddress) ++used;
        EXPECT_EQ(used, lantern::g_addresses.count);
        return used;
    }
    static int UsedPortSlots() {
        int used = 0;
        for (uint16_t p : lantern::g_ports.port)
            if (p != 0) ++used;
        return used;
    }

    FILE *stream_ = nullptr;
    char *buffer_ = nullptr;
    size_t size_ = 0;
};

TEST_F(HttpBindTest, KeyAndCertificateOfAnAddressCannotChange) {
    const std::vector<int> ports = FreePorts(4);
    ASSERT_EQ(HttpBind(Loopback(1), ports[0], 0, "/k/one.key", "/k/one.pem", stream_), 0);
    EXPECT_EQ(Messages(), "");
    struct Case {
        int port;
        const char *key, *cert;
        int rc;
        const char *message;
    } cases[] = {
        {ports[1], "/k/two.key", "/k/one.pem", 22,
         "ERROR: the server key has already been set for this IP address.\n"},
        {ports[1], "/k/one.key", "/k/two.pem", 22,
         "ERROR: the server certificate has already been set for this IP address.\n"},
        {ports[2], "/K/ONE.KEY", "/k/One.pem", 0, ""},  // same names, other case
        {ports[3], "", nullptr, 0, ""},                 // no names: keeps the stored ones
    };
    for (const Case &c : cases) {
        EXPECT_EQ(HttpBind(Loopback(1), c.port, 0, c.key, c.cert, stream_), c.rc) << c.key;
        EXPECT_EQ(Messages(), c.message) << c.key;
    }
    EXPECT_STREQ(lantern::g_addresses.keyFile[0], "/k/one.key");
    EXPECT_STREQ(lantern::g_addresses.certFile[0], "/k/one.pem");
    EXPECT_EQ(UsedAddressSlots(), 1);
    EXPECT_EQ(UsedPortSlots(), 3);
}

TEST_F(HttpBindTest, LongFileNamesAreKeptWholeAndMatchTheSameFile) {
    const std::vector<int> ports = FreePorts(2);
    const std::string key = "/" + std::string(80, 'k') + ".key",
                      cert = "/" + std::string(80, 'c') + ".pem";
    ASSERT_EQ(HttpBind(Loopback(1), ports[0], 0, key.c_str(), cert.c_str(), stream_), 0);
    EXPECT_EQ(lantern::g_addresses.keyFile[0], key);
    EXPECT_EQ(lantern::g_addresses.certFile[0], cert);
    EXPECT_EQ(HttpBind(Loopback(1), ports[1], 0, key.c_str(), cert.c_str(), stream_), 0);
    EXPECT_EQ(Messages(), "");
}

TEST_F(HttpBindTest, OpeningPortsThatAreAlreadyOpenSkipsThemUnlessOneWasAsked) {
    const int port = FreePorts(1)[0];
    ASSERT_EQ(HttpBind(Loopback(1), port, 0, nullptr, nullptr, stream_), 0);
    ASSERT_EQ(HttpBind(Loopback(2), port, 0, nullptr, nullptr, stream_), 0);
    int portSlot = -1;
    for (int i = 0; i < lantern::kPortSlots; ++i)
        if (lantern::g_ports.port[i] == port) portSlot = i;
    ASSERT_GE(portSlot, 0);
    EXPECT_EQ(lantern::InitializePort(1, 1, portSlot), 98);
    EXPECT_EQ(lantern::InitializePort(2, 0, portSlot), 0);
    EXPECT_EQ(lantern::InitializePort(1, 0, lantern::kPortSlots), 22);
}

TEST_F(HttpBindTest, SamePortOnSameAddressIsReportedAsAlreadyOpen) {
    const int port = FreePorts(1)[0];
    ASSERT_EQ(HttpBind(Loopback(1), port, 0, nullptr, nullptr, stream_), 0);
    EXPECT_EQ(HttpBind(Loopback(1), port, 0, nullptr, nullptr, stream_), 0);
    EXPECT_EQ(Messages(), "ERROR: Port " + std::to_string(port) +
                              " on address 127.0.0.1 already open by "
                              "LANTERN.\n");
    EXPECT_EQ(UsedPortSlots(), 1);
}

TEST_F(HttpBindTest, PortKeepsItsTlsModeAcrossAddresses) {
    const int port = FreePorts(1)[0];
    ASSERT_EQ(HttpBind(Loopback(1), port, 0, nullptr, nullptr, stream_), 0);
    EXPECT_EQ(HttpBind(Loopback(2), port, LANTERN_BIND_TLS, "/k/a.key", "/k/a.pem", stream_), 22);
    EXPECT_EQ(Messages(), "ERROR: SSL services cannot be used on this port. Port " +
                              std::to_string(port) +
                              " already setup without SSL on another IP address of this "
                              "machine.\n");
    // The address taken for the refused bind is given back.
    EXPECT_EQ(UsedAddressSlots(), 1);
    EXPECT_EQ(lantern::g_addresses.keyFile[1], nullptr);
    EXPECT_EQ(SSLAuthentication, 0);

    // TLS without both files is refused before any slot is looked at.
    EXPECT_EQ(HttpBind(Loopback(3), port, LANTERN_BIND_TLS, "/k/a.key", "", stream_), 22);
    EXPECT_EQ(Messages(),
              "ERROR: SSL services requested, but no server certificate or key is available for "
              "this IP address.\n");
    EXPECT_EQ(UsedAddressSlots(), 1);
}

TEST_F(HttpBindTest, NinthDistinctPortFindsNoPortSlot) {
    const std::vector<int> ports = FreePorts(9);
    for (int i = 0; i < 8; ++i)
        ASSERT_EQ(HttpBind(Loopback(1), ports[i], 0, nullptr, nullptr, stream_), 0) << i;
    EXPECT_EQ(Messages(), "");
    EXPECT_NE(HttpBind(Loopback(1), ports[8], 0, nullptr, nullptr, stream_), 0);
    EXPECT_EQ(Messages(), "ERROR: No space left in port table.\n");
    EXPECT_EQ(UsedAddressSlots(), 1);  // the address keeps its eight ports

    // A new address that finds no port slot is released again.
    EXPECT_NE(HttpBind(Loopback(2), ports[8], 0, nullptr, nullptr, stream_), 0);
    EXPECT_EQ(Messages(), "ERROR: No space left in port table.\n");
    EXPECT_EQ(UsedAddressSlots(), 1);
    // A port already in the table is still served on the new address.
    EXPECT_EQ(HttpBind(Loopback(2), ports[0], 0, nullptr, nullptr, stream_), 0);
    EXPECT_EQ(UsedAddressSlots(), 2);
}

TEST_F(HttpBindTest, SeventeenthAddressFindsTheTableFull) {
    const int port = FreePorts(1)[0];
    for (int last = 1; last <= 16; ++last)
        ASSERT_EQ(HttpBind(Loopback(last), port, 0, nullptr, nullptr, stream_), 0) << last;
    EXPECT_EQ(UsedAddressSlots(), 16);
    EXPECT_EQ(HttpBind(Loopback(17), port, 0, nullptr, nullptr, stream_), 105);
    EXPECT_EQ(Messages(), "ERROR: LAN table full.\n");
    EXPECT_EQ(UsedAddressSlots(), 16);
}

TEST_F(HttpBindTest, PortTakenByAnotherSocketGivesTheBindErrorAndReleasesSlots) {
    const std::vector<int> ports = FreePorts(2);
    int other = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(ports[0]));
    sa.sin_addr.s_addr = Loopback(1);
    ASSERT_EQ(bind(other, reinterpret_cast<sockaddr *>(&sa), sizeof sa), 0);
    ASSERT_EQ(listen(other, 1), 0);
    const std::string failure =
        "ERROR 98 binding to port " + std::to_string(ports[0]) + " on address 127.0.0.1\n";

    // A new address: its slot and the port slot are both given back.
    EXPECT_EQ(HttpBind(Loopback(1), ports[0], 0, "/k/a.key", "/k/a.pem", stream_), 98);
    EXPECT_EQ(Messages(), failure);
    EXPECT_EQ(UsedAddressSlots(), 0);
    EXPECT_EQ(UsedPortSlots(), 0);
    EXPECT_EQ(lantern::g_addresses.keyFile[0], nullptr);

    // A known address keeps its slot and its other port.
    ASSERT_EQ(HttpBind(Loopback(1), ports[1], 0, nullptr, nullptr, stream_), 0);
    EXPECT_EQ(HttpBind(Loopback(1), ports[0], 0, nullptr, nullptr, stream_), 98);
    EXPECT_EQ(Messages(), failure);
    EXPECT_EQ(UsedAddressSlots(), 1);
    EXPECT_EQ(UsedPortSlots(), 1);
    close(other);
}

}  // namespace
