// The packaged item types (web/ZLKGroupHealthInfo) parsed whole and checked
// with their real tools (ping, nc, curl, ldapsearch) against loopback
// services this test opens and closes.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "health/engine_items.h"
#include "health/engine_rules.h"
#include "health/health_engine.h"

namespace zlk::health {
namespace {

std::vector<TypeDefinition> PackagedTypes() {
    std::ifstream in(std::string(LANTERN_SOURCE_DIR) + "/web/ZLKGroupHealthInfo");
    std::stringstream text;
    text << in.rdbuf();
    return LoadZLKTypesText(text.str());
}

// A loopback listener; with a reply, each connection gets it after the
// request's head, else it is closed at once.
class Listener {
  public:
    explicit Listener(std::string reply = "") : reply_(std::move(reply)) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof sa;
        if (bind(fd_, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0 || listen(fd_, 8) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr *>(&sa), &length) != 0)
            return;
        port_ = ntohs(sa.sin_port);
        thread_ = std::thread([this] {
            while (true) {
                const int client = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
                if (client < 0 || stop_) {
                    if (client >= 0) close(client);
                    return;
                }
                std::string head;
                char buffer[1024];
                while (!reply_.empty() && head.find("\r\n\r\n") == std::string::npos) {
                    const ssize_t n = read(client, buffer, sizeof buffer);
                    if (n <= 0) break;
                    head.append(buffer, static_cast<size_t>(n));
                }
                if (!reply_.empty()) (void)!write(client, reply_.data(), reply_.size());
                close(client);
            }
        });
    }
    ~Listener() {
        stop_ = true;
        shutdown(fd_, SHUT_RDWR);
        // A connection of our own wakes accept when shutdown does not.
        if (port_) {
            const int poke = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in sa{};
            sa.sin_family = AF_INET;
            sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            sa.sin_port = htons(static_cast<uint16_t>(port_));
            (void)connect(poke, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
            close(poke);
        }
        if (thread_.joinable()) thread_.join();
        close(fd_);
    }
    std::string port() const { return std::to_string(port_); }

  private:
    std::string reply_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A port nothing listens on (closed right after it was bound).
std::string ClosedPort() {
    Listener gone;
    return gone.port();
}

int Check(const std::vector<TypeDefinition> &types, const char *type, const std::string &address,
          const std::string &port) {
    MonitoredItem item;
    item.type = type;
    item.address = address;
    item.port = port;
    item.path = "/";
    return CheckOneItem(item, types).state;
}

TEST(PackagedTypes, EveryDefinitionLoads) {
    const std::vector<TypeDefinition> types = PackagedTypes();
    std::vector<std::string> names;
    for (const TypeDefinition &type : types) names.push_back(type.typeName);
    EXPECT_EQ(names, (std::vector<std::string>{"PING", "TCP_Open", "WEB_PAGE", "LDAP"}));
    for (const TypeDefinition &type : types) EXPECT_FALSE(type.results.empty()) << type.typeName;
}

TEST(PackagedTypes, ToolsMapToStates) {
    if (geteuid() != 0) GTEST_SKIP() << "ping's raw socket needs root here";
    const std::vector<TypeDefinition> types = PackagedTypes();
    ASSERT_EQ(types.size(), 4u);
    Listener web("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok");
    Listener missing("HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n");
    Listener silent;
    const std::string closed = ClosedPort();
    const struct {
        const char *type;
        std::string port;
        int state;
    } cases[] = {
        {"PING", "", 0},                  // UP
        {"TCP_Open", silent.port(), 0},   // UP
        {"TCP_Open", closed, 6},          // DOWN
        {"WEB_PAGE", web.port(), 0},      // UP
        {"WEB_PAGE", missing.port(), 2},  // WARNING: it answers, but not the page
        {"WEB_PAGE", closed, 6},          // DOWN
        {"LDAP", closed, 6},              // DOWN: no server
    };
    for (const auto &c : cases)
        EXPECT_EQ(Check(types, c.type, "127.0.0.1", c.port), c.state) << c.type << " " << c.port;
}

}  // namespace
}  // namespace zlk::health
