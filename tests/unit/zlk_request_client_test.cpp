// The request client against a scripted server on an abstract socket.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "pagekit/identity_broker.h"
#include "pagekit/request_client.h"

namespace {

using Bytes = std::vector<unsigned char>;

void Put(Bytes &b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}
uint32_t Get(const unsigned char *p) {
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Answers one request with the given bytes, and keeps what it received.
class ScriptedServer {
  public:
    explicit ScriptedServer(Bytes reply) : reply_(std::move(reply)) {
        static int serial = 0;
        name_ = "zlk-test-" + std::to_string(getpid()) + "-" + std::to_string(++serial);
        fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::memcpy(a.sun_path + 1, name_.data(), name_.size());
        auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name_.size());
        EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr *>(&a), len), 0);
        EXPECT_EQ(listen(fd_, 1), 0);
        thread_ = std::thread([this] { Serve(); });
    }
    ~ScriptedServer() {
        shutdown(fd_, SHUT_RDWR);
        thread_.join();
        close(fd_);
    }
    const char *name() const { return name_.c_str(); }
    // Header and body as received (after the exchange).
    Bytes Received() {
        thread_.join();
        thread_ = std::thread([] {});
        return received_;
    }

  private:
    void Serve() {
        int c = accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        unsigned char header[12];
        if (recv(c, header, 12, MSG_WAITALL) == 12) {
            received_.assign(header, header + 12);
            uint32_t length = Get(header + 8);
            Bytes body(length);
            if (length && recv(c, body.data(), length, MSG_WAITALL) == static_cast<ssize_t>(length))
                received_.insert(received_.end(), body.begin(), body.end());
            if (!reply_.empty()) send(c, reply_.data(), reply_.size(), MSG_NOSIGNAL);
        }
        close(c);
    }
    std::string name_;
    int fd_ = -1;
    Bytes reply_, received_;
    std::thread thread_;
};

Bytes Reply(uint32_t magic, uint32_t length, uint32_t status, const std::string &body) {
    Bytes b;
    Put(b, magic);
    Put(b, length);
    Put(b, status);
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

TEST(ZlkRequestClient, Exchanges) {
    struct {
        const char *name;
        Bytes reply;
        int result;
        std::string data;  // reply data on success
    } const cases[] = {
        {"reply with data", Reply(IPC_REQUEST_MAGIC, 5, 0, "hello"), 0, "hello"},
        {"empty reply", Reply(IPC_REQUEST_MAGIC, 0, 0, ""), 0, ""},
        {"server status", Reply(IPC_REQUEST_MAGIC, 3, 77, "err"), 77, ""},
        {"wrong magic", Reply(0x12345678, 5, 0, "hello"), 53, ""},
        {"short header", Bytes{0x98, 0xBA}, 107, ""},
        {"reply cut short", Reply(IPC_REQUEST_MAGIC, 10, 0, "hello"), 107, ""},
        {"oversized reply", Reply(IPC_REQUEST_MAGIC, IPC_MAXIMUM_REPLY + 1, 0, ""), 71, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server(c.reply);
        uint32_t length = 99;
        void *data = reinterpret_cast<void *>(1);
        EXPECT_EQ(IPCServRequestEx(server.name(), 0x42, 3, "abc", &length, &data), c.result);
        Bytes got = server.Received();
        Bytes expected;
        Put(expected, IPC_REQUEST_MAGIC);
        Put(expected, 0x42);
        Put(expected, 3);
        expected.insert(expected.end(), {'a', 'b', 'c'});
        EXPECT_EQ(got, expected);
        EXPECT_EQ(std::string(static_cast<char *>(data), data ? length : 0), c.data);
        if (c.result != 0) {
            EXPECT_EQ(data, nullptr);
        }
        std::free(data);
    }
}

TEST(ZlkRequestClient, TransportFailures) {
    uint32_t length;
    void *data;
    EXPECT_EQ(IPCServRequestEx("zlk-test-nobody-listens", 1, 0, nullptr, &length, &data),
              ECONNREFUSED);
    EXPECT_EQ(IPCServRequestEx(std::string(108, 'n').c_str(), 1, 0, nullptr, &length, &data),
              ENAMETOOLONG);
    ScriptedServer silent(Bytes{});  // reads the request, never answers, closes
    EXPECT_EQ(IPCServRequestExWRecvTO(silent.name(), 1, 0, nullptr, &length, &data, 2000), 107);
    EXPECT_EQ(IPCServRequest(1, 0, nullptr, &length, &data), EINVAL);  // no name stored
    EXPECT_EQ(OpenIPCServLib(""), EINVAL);
}

TEST(ZlkRequestClient, FragmentsArriveAsOneBody) {
    ScriptedServer server(Reply(IPC_REQUEST_MAGIC, 0, 0, ""));
    ASSERT_EQ(OpenIPCServLib(server.name()), 0);
    uint32_t length;
    void *data;
    EXPECT_EQ(IPCServFragRequest(7, 2, "ab", 3, "cde", &length, &data), 0);
    CloseIPCServLib();
    Bytes got = server.Received();
    ASSERT_EQ(got.size(), 17u);
    EXPECT_EQ(Get(got.data() + 8), 5u);
    EXPECT_EQ(std::string(got.begin() + 12, got.end()), "abcde");
}

TEST(ZlkRequestClient, GuidToNameRequestAndBufferLimit) {
    const unsigned char guid[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    const std::string name("n\0a\0m\0e\0", 8);  // UTF-16LE "name"
    for (uint32_t bufferSize : {8u, 7u}) {
        SCOPED_TRACE(bufferSize);
        ScriptedServer server(Reply(IPC_REQUEST_MAGIC, 8, 0, name));
        VexilAPI client;
        ASSERT_EQ(client.IPCClientBase::Init(server.name(), nullptr, nullptr, 0), 0);
        char buffer[8] = {};
        int rc = client.MapGUIDToDN(guid, bufferSize, buffer);
        Bytes got = server.Received();
        Bytes expected;
        Put(expected, IPC_REQUEST_MAGIC);
        Put(expected, VEXIL_MAP_GUID_TO_DN);
        Put(expected, 32);
        Put(expected, 0);
        Put(expected, 1);
        Put(expected, 16);
        expected.insert(expected.end(), guid, guid + 16);
        Put(expected, 0);
        EXPECT_EQ(got, expected);
        if (bufferSize == 8) {
            EXPECT_EQ(rc, 0);
            EXPECT_EQ(std::string(buffer, 8), name);
        } else {
            EXPECT_EQ(rc, -649);
        }
        client.Close();
    }
    VexilAPI client;
    EXPECT_EQ(client.MapGUIDToDN(nullptr, 8, nullptr), -702);
    EXPECT_EQ(HBXMapGUIDToDN(guid, 8, nullptr), -641);
}

}  // namespace
