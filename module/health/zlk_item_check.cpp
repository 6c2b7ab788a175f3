// The check of a "ZLK" item: another console's traffic light, fetched with the
// daemon's HTTP client.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine_rules.h"
#include "health_engine.h"
#include "health_internal.h"
#include "lantern/lantern.h"
#include "pagekit/module_globals.h"

namespace zlk::health {
namespace {

class Client {
  public:
    explicit Client(const char *name) {
        int error = 0;
        static int service;
        client_ = HttpClientOpen(name, 0, nullptr, &service, 0, 0, &error);
    }
    ~Client() {
        if (connection_) HttpCloseConnection(connection_);
        if (client_) HttpClientClose(client_, this, 0);
    }
    HCLIENT client_ = nullptr;
    HWORK connection_ = nullptr;
};

}  // namespace

int TrafficLightToState(std::string_view body) {
    size_t digits = 0;
    while (digits < body.size() && digits < 3 && body[digits] >= '0' && body[digits] <= '9')
        ++digits;
    const std::string number(body.substr(0, digits));
    // "10" (unknown services) is a number of its own, not a "1".
    if (digits < body.size() && body[digits] >= '0' && body[digits] <= '9') return kStateUnknown;
    if (number == "1") return 1;
    if (number == "2") return 3;
    if (number == "3") return 5;
    return kStateUnknown;
}

}  // namespace zlk::health

extern "C" int checkZLKItemHealth(const char *ipAddress, const char *port) {
    using namespace zlk::health;
    Client c("ZLK Group Http Client");
    if (!c.client_) {
        std::printf("Unable to connect to remote server.\n");
        return kStateCantConnect;
    }
    const uint32_t portNumber = port && *port ? static_cast<uint32_t>(std::atoi(port)) : 80;
    int error = 0;
    c.connection_ = HttpConnect(c.client_, ipAddress ? ipAddress : "", portNumber, 0, &error);
    if (!c.connection_) {
        std::printf("checkZLKItemHealth %s err:%ld\n", ipAddress ? ipAddress : "",
                    static_cast<long>(error));
        return kStateCantConnect;
    }
    // Bounds the connect, the send and the wait for the reply: a host that
    // takes the connection and never answers is as unreachable as a cut link.
    const uint32_t timeout = static_cast<uint32_t>(HealthPollTimeoutSeconds());
    HttpSetOption(c.connection_, LANTERN_CLIENT_OPTION_SEND_TIMEOUT, &timeout, sizeof timeout);
    HttpSetOption(c.connection_, LANTERN_CLIENT_OPTION_RECEIVE_TIMEOUT, &timeout, sizeof timeout);
    char path[256];
    std::snprintf(path, sizeof path, "/%s/%s/%s", pzHealthService, "UPDATE", "TrafficLight");
    if (HttpOpenRequest(c.connection_, "GET", path, "HTTP/1.1", nullptr, nullptr) != 0) {
        std::printf("Unable to open HTTP request.\n");
        return kStateCantConnect;
    }
    if (int rc = HttpSendRequest(c.connection_, nullptr, 0, 0, nullptr)) {
        std::printf("checkZLKItemHealth unable to send HTTP Request, %s  error:%lu(%lX) %s:%s\n",
                    path, static_cast<unsigned long>(rc), static_cast<unsigned long>(rc),
                    ipAddress ? ipAddress : "", port ? port : "");
        return kStateCantConnect;
    }
    int status = 0;
    const int rc = HttpGetReply(c.connection_, &status, 0, nullptr);
    if (rc != 0 || status != 200) {
        std::printf("Unable to get HTTP Reply, error:%lu(%lX) HTTP Status:%d(%X)\n",
                    static_cast<unsigned long>(rc), static_cast<unsigned long>(rc), status,
                    static_cast<unsigned>(status));
        return kStateCantConnect;
    }
    std::string body;
    char *piece = nullptr;
    uint32_t length = 0;
    while (body.size() < 64 && HttpReadResponseData(c.connection_, &piece, &length, 0, 0) == 0)
        body.append(piece, length);
    return TrafficLightToState(body);
}

namespace zlk::health {

int CheckZLKCredentials(const std::string &ip, const std::string &port, const std::string &user,
                        const std::string &password) {
    // Credentials travel over TLS only: the console's TLS port, one above
    // the plain port the traffic light is read from.
    const uint32_t tlsPort =
        port.empty() ? 8009 : static_cast<uint32_t>(std::atoi(port.c_str())) + 1;
    if (tlsPort > 65535) return 1;
    Client c("ZLK Group Http Credentials Check");
    if (!c.client_) return 1;
    int error = 0;
    c.connection_ = HttpConnect(c.client_, ip.c_str(), tlsPort, LANTERN_CONNECT_TLS, &error);
    if (!c.connection_) return 1;
    const uint32_t timeout = static_cast<uint32_t>(HealthPollTimeoutSeconds());
    HttpSetOption(c.connection_, LANTERN_CLIENT_OPTION_SEND_TIMEOUT, &timeout, sizeof timeout);
    HttpSetOption(c.connection_, LANTERN_CLIENT_OPTION_RECEIVE_TIMEOUT, &timeout, sizeof timeout);
    if (HttpOpenRequest(c.connection_, "GET", "/Processors", "HTTP/1.1", nullptr, nullptr) != 0 ||
        HttpAddRequestHeaderAuthorizationBasic(c.connection_, user.c_str(), password.c_str()) != 0)
        return 2;
    if (HttpSendRequest(c.connection_, nullptr, 0, 0, nullptr) != 0) return 3;
    int status = 0;
    if (HttpGetReply(c.connection_, &status, 0, nullptr) != 0) return 4;
    return status == 200 ? 0 : 5;
}

}  // namespace zlk::health
