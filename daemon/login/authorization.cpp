// Answers to requests that fail authorization, the addresses they send the
// browser to, and the checks that keep redirects and form posts on this site.
#include <arpa/inet.h>
#include <strings.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "core/registry.h"
#include "http/request_parser.h"
#include "lantern/lantern.h"
#include "login/login.h"
#include "net/listeners.h"

namespace lantern {
namespace {

constexpr char kAuthenticateLine[] = "WWW-Authenticate: Basic realm=\"_NO_TREE_NAME_\"\r\n";
constexpr int kMaxHostLength = 63;

std::string Dotted(uint32_t address) {
    const auto *b = reinterpret_cast<const unsigned char *>(&address);
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
    return text;
}

std::string_view Trim(std::string_view v) {
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t' || v.back() == '\r'))
        v.remove_suffix(1);
    return v;
}

// "host", "host:port", "[v6]" or "[v6]:port" to the host part; "" when the
// text is anything else, so that a forged Host header cannot steer a
// redirect to a name of its choosing.
std::string HostPart(std::string_view text) {
    text = Trim(text);
    while (!text.empty() && text.back() == '/') text.remove_suffix(1);
    std::string_view host;
    if (!text.empty() && text.front() == '[') {
        size_t close = text.find(']');
        if (close == std::string_view::npos) return {};
        host = text.substr(0, close + 1);
        for (char c : host.substr(1, host.size() - 2))
            if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') return {};
        text.remove_prefix(close + 1);
        if (!text.empty() && text.front() != ':') return {};
    } else {
        host = text.substr(0, text.find(':'));
        for (char c : host)
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '_')
                return {};
    }
    if (host.empty() || host.size() > kMaxHostLength) return {};
    std::string out(host);
    for (char &c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

struct LocalEnd {
    uint32_t address;  // network order
    int port;
};

LocalEnd LocalEndOf(WorkObject *work) {
    uint32_t address = 0, port = 0;
    HttpExtractDestAddress(work, &address, &port, nullptr, nullptr);
    return {address, static_cast<int>(port)};
}

bool Listens(int portSlot, int addressSlot) {
    return ListenSocketHandle[portSlot * kAddressSlots + addressSlot] > 0;
}

int AddressSlotOf(uint32_t address) {
    for (int a = 0; a < kAddressSlots; ++a)
        if (g_addresses.addr[a] == address) return a;
    return -1;
}

// The first address slot on which portSlot listens, or -1.
int FirstListeningAddress(int portSlot) {
    for (int a = 0; a < kAddressSlots; ++a)
        if (g_addresses.addr[a] != kFreeAddress && g_addresses.addr[a] != kSkippedAddress &&
            Listens(portSlot, a))
            return a;
    return -1;
}

bool HasHeader(const WorkObject *work, int type) {
    return HeaderValue(work, type, nullptr, nullptr);
}

// Path and query as the request line had them; "/" for an empty path.
std::string PathWithQuery(const WorkObject *work) {
    std::string out;
    if (work->path && work->pathLength > 0)
        out.assign(work->path, static_cast<size_t>(work->pathLength));
    if (work->query && work->queryLength > 0)
        out.append(work->query, static_cast<size_t>(work->queryLength));
    if (out.empty() || out.front() != '/') out.insert(0, "/");
    return out;
}

// Characters a cookie value may hold as it is; anything else could end the
// value or add attributes.
bool CookieSafe(std::string_view value) {
    for (unsigned char c : value)
        if (c <= 0x20 || c >= 0x7f || c == '"' || c == ',' || c == ';' || c == '\\') return false;
    return true;
}

// True when the path, without its leading "/", begins one of the login
// service keywords: sending the browser back there after a login is pointless.
bool IsLoginServicePath(std::string_view path) {
    if (!path.empty() && path.front() == '/') path.remove_prefix(1);
    if (path.empty()) return true;  // "/" begins every keyword
    for (std::string_view keyword : {kLoginServiceTag, kLoginService2Tag, kLogoutServiceTag})
        if (path.size() <= keyword.size() &&
            strncasecmp(path.data(), keyword.data(), path.size()) == 0)
            return true;
    return false;
}

int OpenFresh(WorkObject *work, int status) {
    // A header the handler left open is replaced, not appended to.
    if (work->flags & kWorkHeaderOpen) {
        work->flags &= ~kWorkHeaderOpen;
        HttpResetReply(work);
    }
    return HttpOpenResponseHeaderTag(work, status);
}

int AddLine(WorkObject *work, const std::string &line) {
    return HttpAddResponseHeaderTags(work, line.data(), static_cast<int>(line.size()));
}

int RedirectToTLS(WorkObject *work) {
    const LocalEnd local = LocalEndOf(work);
    uint32_t address = local.address;
    int port = -1;
    FindSSLPort(&address, &port);
    if (port < 0) port = SSLListenSocketPortNumber;
    const std::string host = UseHostIDs ? RequestHostName(work) : std::string();
    const std::string where = !host.empty() && address == local.address ? host : Dotted(address);
    OpenFresh(work, 302);
    AddLine(work, "Location: https://" + where + ":" + std::to_string(port) + PathWithQuery(work) +
                      "\r\n");
    HttpAddResponseHeaderContentLengthTag(work, 0, static_cast<uint32_t>(work->txDataBytes));
    return 302;
}

int RedirectToLoginPage(WorkObject *work) {
    const LocalEnd local = LocalEndOf(work);
    const bool tls = work->flags & kWorkTLS;
    const std::string host = UseHostIDs ? RequestHostName(work) : std::string();
    OpenFresh(work, 302);
    AddLine(work, std::string("Location: ") + (tls ? "https://" : "http://") +
                      (host.empty() ? Dotted(local.address) : host) + ":" +
                      std::to_string(local.port) + "/" + kLoginServiceTag + "\r\n");
    std::string_view path =
        work->path && work->pathLength > 0
            ? std::string_view(work->path, static_cast<size_t>(work->pathLength))
            : std::string_view();
    if (path.size() < kDecodedPathSize && !IsLoginServicePath(path) && IsLocalPath(path) &&
        CookieSafe(path))
        AddCookie(work, std::string(kReferralCookie) + "=" + std::string(path) + "; path=/");
    AddCookie(work, kLoginCookieCleared);
    return 302;
}

int AnswerWithChallenge(WorkObject *work) {
    OpenFresh(work, 401);
    HttpAddResponseHeaderTags(work, kAuthenticateLine, sizeof kAuthenticateLine - 1);
    std::string body = "<HTML><HEAD>";
    body += GetHTMLCharSetText();
    body += "</HEAD><BODY><font size=+2><p>";
    body += HttpLnxMSG("Unauthorized!");
    body += "</font><font size=+1><p>";
    body += HttpLnxMSG(
        "Please login using a full KVS name and context (example: .user.engineering.acme_corp.)");
    body += "</font></BODY></HTML>";
    HttpAddResponseHeaderContentLengthTag(work, 0, static_cast<uint32_t>(body.size()));
    HttpSendDataResponse(work, body.data(), static_cast<int>(body.size()));
    return 401;
}

}  // namespace

int AddCookie(WorkObject *work, std::string_view cookie) {
    return HttpAddResponseHeaderSetCookieTag(work, cookie.data(), static_cast<int>(cookie.size()));
}

bool RawHeaderValue(const WorkObject *work, std::string_view name, std::string &value) {
    const char *head = nullptr;
    int length = 0;
    if (!HeaderValue(work, HTTP_QUERY_RAW_HEADERS, &head, &length)) return false;
    std::string_view text(head, static_cast<size_t>(length));
    size_t at = text.find('\n');  // the request line is no header
    while (at != std::string_view::npos) {
        std::string_view line = text.substr(at + 1);
        size_t end = line.find('\n');
        at = end == std::string_view::npos ? end : at + 1 + end;
        line = line.substr(0, end);
        if (line.size() > name.size() && line[name.size()] == ':' &&
            strncasecmp(line.data(), name.data(), name.size()) == 0) {
            value.assign(Trim(line.substr(name.size() + 1)));
            return true;
        }
    }
    return false;
}

std::string RequestHostName(const WorkObject *work) {
    const char *value = nullptr;
    int length = 0;
    if (!HeaderValue(work, HTTP_QUERY_HOST, &value, &length)) return {};
    return HostPart(std::string_view(value, static_cast<size_t>(length)));
}

bool IsLocalPath(std::string_view target) {
    if (target.empty() || target.front() != '/') return false;
    if (target.size() > 1 && (target[1] == '/' || target[1] == '\\')) return false;
    for (unsigned char c : target)
        if (c < 0x20 || c == 0x7f || c == '\\') return false;
    return true;
}

bool CrossSitePost(const WorkObject *work) {
    if (!IsValidWork(work) || work->method != LANTERN_METHOD_POST) return false;
    if (HasHeader(work, HTTP_QUERY_AUTHORIZATION)) return false;
    std::string value;
    if (RawHeaderValue(work, "Sec-Fetch-Site", value) &&
        strcasecmp(value.c_str(), "cross-site") == 0)
        return true;
    if (!RawHeaderValue(work, "Origin", value)) return false;
    size_t scheme = value.find("://");
    if (scheme == std::string::npos) return true;  // "null" and anything unreadable
    std::string origin = HostPart(std::string_view(value).substr(scheme + 3));
    if (origin.empty()) return true;
    std::string own = RequestHostName(work);
    if (own.empty()) own = Dotted(LocalEndOf(const_cast<WorkObject *>(work)).address);
    return origin != own;
}

int GetAuthenticateHeader(const char **text) {
    if (text) *text = kAuthenticateLine;
    return static_cast<int>(sizeof kAuthenticateLine - 1);
}

void FindSSLPort(uint32_t *address, int *port) {
    *port = -1;
    const int own = AddressSlotOf(*address);
    auto tlsPort = [](int p) { return g_ports.port[p] != 0 && g_ports.tls[p]; };
    // The preferred TLS port on this address, then any TLS port on it.
    if (own >= 0) {
        for (int p = 0; p < kPortSlots; ++p)
            if (tlsPort(p) && g_ports.port[p] == SSLListenSocketPortNumber && Listens(p, own)) {
                *port = g_ports.port[p];
                return;
            }
        for (int p = 0; p < kPortSlots; ++p)
            if (tlsPort(p) && Listens(p, own)) {
                *port = g_ports.port[p];
                return;
            }
    }
    // The preferred TLS port elsewhere, then any TLS port anywhere.
    for (int pass = 0; pass < 2; ++pass)
        for (int p = 0; p < kPortSlots; ++p) {
            if (!tlsPort(p) || (pass == 0 && g_ports.port[p] != SSLListenSocketPortNumber))
                continue;
            int a = FirstListeningAddress(p);
            if (a < 0) continue;
            *address = g_addresses.addr[a];
            *port = g_ports.port[p];
            return;
        }
}

void FindAnyPort(uint32_t *address, int *port, int *tls) {
    *tls = 0;
    FindSSLPort(address, port);
    if (*port >= 0) {
        *tls = 1;
        return;
    }
    const int own = AddressSlotOf(*address);
    for (int pass = 0; pass < 2; ++pass)
        for (int p = 0; p < kPortSlots; ++p) {
            if (g_ports.port[p] == 0 || (pass == 0 && g_ports.port[p] != AltListenSocketPortNumber))
                continue;
            int a = own >= 0 && Listens(p, own) ? own : FirstListeningAddress(p);
            if (a < 0) continue;
            *address = g_addresses.addr[a];
            *port = g_ports.port[p];
            return;
        }
}

int ProcessAuthorizationFailure(WorkObject *work) {
    if (!IsValidWork(work)) return EINVAL;
    try {
        if (SSLAuthentication && !(work->flags & kWorkTLS)) return RedirectToTLS(work);
        const uint32_t serviceFlags = work->service ? ServiceFlags(work->service) : 0;
        if (!(serviceFlags & LANTERN_SERVICE_BASIC_AUTH) &&
            !HasHeader(work, HTTP_QUERY_AUTHORIZATION))
            return RedirectToLoginPage(work);
        return AnswerWithChallenge(work);
    } catch (...) {
        return 500;  // no memory for the answer's text; the caller sends what is open
    }
}

}  // namespace lantern

extern "C" int HttpReturnLoginServiceTagString(HWORK work, char *buffer, uint32_t size) {
    using namespace lantern;
    if (!IsValidWork(work) || !buffer) return EINVAL;
    try {
        const bool tls = work->flags & kWorkTLS;
        const LocalEnd local = LocalEndOf(work);
        std::string host = UseHostIDs ? RequestHostName(work) : std::string();
        if (host.empty()) host = Dotted(local.address);
        if (host.size() + 30 > size) return 400;
        std::snprintf(buffer, size, "%s://%s:%d/%s", tls ? "https" : "http", host.c_str(),
                      tls ? SSLListenSocketPortNumber : local.port, kLoginServiceTag);
        return 200;
    } catch (...) {
        return 500;
    }
}
