// The check of a "ZLK" item: another console's traffic light, fetched with the
// daemon's HTTP client.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine_rules.h"
#include "lantern/lantern.h"
#include "pagekit/module_globals.h"

namespace zlk::health {
namespace {

// Bounds the send of the request; a peer that never answers is the client's
// own receive limit.
constexpr uint32_t kSendTimeoutSeconds = 10;

class Client {
  public:
    Client() {
        int error = 0;
        static int service;
        client_ = HttpClientOpen("ZLK Group Http Client", 0, nullptr, &service, 0, 0, &error);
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
    Client c;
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
    const uint32_t timeout = kSendTimeoutSeconds;
    HttpSetOption(c.connection_, LANTERN_CLIENT_OPTION_SEND_TIMEOUT, &timeout, sizeof timeout);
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
