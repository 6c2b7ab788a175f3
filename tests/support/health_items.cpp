#include "health_items.h"

#include <chrono>
#include <thread>

namespace lantern::test {

std::string AnswerLine(const std::string &body, int n) {
    size_t at = 0;
    for (int i = 0; i < n && at != std::string::npos; ++i) {
        at = body.find('\n', at);
        if (at != std::string::npos) ++at;
    }
    if (at == std::string::npos) return "";
    return body.substr(at, body.find('\n', at) - at);
}

std::string AnswerBecomes(const ConsoleClient &client, const std::string &cookie,
                          const std::string &path, const std::string &fields, int n,
                          const std::string &expected, int tenths) {
    std::string line;
    for (int i = 0; i < tenths; ++i) {
        line = AnswerLine(client.Post(path, cookie, fields).body, n);
        if (line == expected) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return line;
}

std::string ListShows(const ConsoleClient &client, const std::string &cookie,
                      const std::string &text) {
    std::string body;
    for (int i = 0; i < 300; ++i) {
        body = client.Get("/HealthEngine", cookie).body;
        if (body.find(text) != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return body;
}

}  // namespace lantern::test
