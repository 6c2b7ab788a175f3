// Checks on a request that every state-changing page makes.
#include "request_checks.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <string>

namespace zlk {
namespace {

std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

template <class F>
void ForEachHeaderLine(std::string_view head, F &&f) {
    while (!head.empty()) {
        const size_t end = head.find('\n');
        f(head.substr(0, end));
        head.remove_prefix(end == std::string_view::npos ? head.size() : end + 1);
    }
}

}  // namespace

std::string HostNameOf(std::string_view host) {
    if (host.empty() || host.size() > 255) return {};
    if (host[0] == '[') {
        const size_t close = host.find(']');
        if (close == std::string_view::npos) return {};
        host = host.substr(0, close + 1);
    } else {
        host = host.substr(0, host.find(':'));
    }
    for (const char c : host)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '[' &&
            c != ']' && c != ':')
            return {};
    return std::string(host);
}

bool IsCrossSiteHead(std::string_view head) {
    std::string fetchSite, origin, host;
    bool hasOrigin = false;
    ForEachHeaderLine(head, [&](std::string_view line) {
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos) return;
        const std::string_view name = line.substr(0, colon);
        const std::string value(Trim(line.substr(colon + 1)));
        auto is = [&](std::string_view want) {
            return name.size() == want.size() &&
                   strncasecmp(name.data(), want.data(), want.size()) == 0;
        };
        if (is("Sec-Fetch-Site")) fetchSite = value;
        if (is("Origin")) origin = value, hasOrigin = true;
        if (is("Host")) host = value;
    });
    if (strcasecmp(fetchSite.c_str(), "cross-site") == 0) return true;
    if (!hasOrigin) return false;
    const size_t scheme = origin.find("://");
    if (scheme == std::string::npos) return true;  // "null" and anything unreadable
    const std::string originHost = HostNameOf(std::string_view(origin).substr(scheme + 3));
    return originHost.empty() || strcasecmp(originHost.c_str(), HostNameOf(host).c_str()) != 0;
}

bool IsPost(HWORK work) {
    uint32_t method = 0;
    return HttpReturnRequestMethod(work, &method) && method == LANTERN_METHOD_POST;
}

bool IsCrossSite(HWORK work) {
    char head[16384];
    uint32_t size = sizeof head - 1;
    if (HttpQueryInfo(work, HTTP_QUERY_RAW_HEADERS, head, &size) != 0) return true;
    return IsCrossSiteHead(std::string_view(head, std::min<size_t>(size, sizeof head - 1)));
}

}  // namespace zlk
