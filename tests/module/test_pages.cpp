// Test pages registered through lantern.h the way a real module does it:
// from the load-time initialiser, with every call resolved in the daemon.
#include <dirent.h>
#include <dlfcn.h>
#include <lantern/lantern.h>
#include <lantern/zlk_health.h>
#include <sys/fsuid.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

std::atomic<int> g_registrationNotices{0};

bool IsNotice(uint32_t rights) {
    if (rights & LANTERN_NOTICE_REGISTERED) {
        g_registrationNotices.fetch_add(1);
        return true;
    }
    return (rights & LANTERN_NOTICE_DEREGISTERED) != 0;
}

constexpr char kHelloPage[] =
    "<html><head><title>Hello</title></head><body><p>Hello from the test "
    "module.</p></body></html>\n";

int HelloMethod(HWORK work, const char *, int, uint32_t rights) {
    if (IsNotice(rights)) return 0;
    HttpSendSuccessfulResponse(work, HttpReturnString(5));
    HttpSendDataSprintf(work, "%s", kHelloPage);
    return 200;
}

// Reports what the parser made of the request.
int QueryMethod(HWORK work, const char *query, int queryLength, uint32_t rights) {
    if (IsNotice(rights)) return 0;
    uint32_t method = 99, major = 0, minor = 0;
    HttpReturnRequestMethod(work, &method);
    HttpReturnHeaderVersion(work, &major, &minor);
    char agent[256] = "";
    uint32_t size = sizeof agent;
    if (HttpQueryInfo(work, HTTP_QUERY_USER_AGENT, agent, &size) != 0) strcpy(agent, "-");
    char raw[2100] = "";
    HttpReturnRawRequest(work, sizeof raw, raw);
    HttpOpenResponseHeaderTag(work, 200);
    HttpAddResponseHeaderStringContentType(work, HttpReturnString(0));
    HttpSendDataSprintf(work, "method=%u version=%u.%u rights=0x%x path=%s query=%.*s agent=%s\n",
                        method, major, minor, rights, raw, queryLength, query ? query : "", agent);
    return 200;
}

uint32_t Fnv1a(uint32_t h, const char *data, uint32_t length) {
    for (uint32_t i = 0; i < length; ++i) {
        h ^= static_cast<unsigned char>(data[i]);
        h *= 16777619u;
    }
    return h;
}

// Reads the whole body and answers its length, its number of pieces and a hash.
int BodyMethod(HWORK work, const char *, int, uint32_t rights) {
    if (IsNotice(rights)) return 0;
    uint64_t total = 0;
    uint32_t pieces = 0, hash = 2166136261u;
    char *buffer = nullptr;
    uint32_t length = 0;
    int rc;
    while ((rc = HttpReturnPostDataBuffer(work, &buffer, &length)) == 0) {
        total += length;
        ++pieces;
        hash = Fnv1a(hash, buffer, length);
    }
    HttpOpenResponseHeaderTag(work, 200);
    HttpAddResponseHeaderStringContentType(work, HttpReturnString(0));
    HttpSendDataSprintf(work, "bytes=%llu pieces=%u fnv=%08x end=%d\n",
                        static_cast<unsigned long long>(total), pieces, hash, rc);
    return 200;
}

int LengthMethod(HWORK work, const char *, int, uint32_t rights) {
    if (IsNotice(rights)) return 0;
    static const char kBody[] = "exactly twenty bytes";
    HttpOpenResponseHeaderTag(work, 200);
    HttpAddResponseHeaderStringContentType(work, HttpReturnString(0));
    HttpAddResponseHeaderContentLengthTag(work, 0, sizeof kBody - 1);
    HttpSendDataResponse(work, kBody, sizeof kBody - 1);
    return 200;
}

int MissingMethod(HWORK work, const char *, int, uint32_t rights) {
    if (IsNotice(rights)) return 0;
    return HttpSendErrorResponse(work, 404) == 0 ? 404 : 500;
}

int LargeOutputMethod(HWORK work, const char *, int, uint32_t rights) {
    if (IsNotice(rights)) return 0;
    HttpSendSuccessfulResponse(work, HttpReturnString(0));
    std::string line(20000, 'x');
    HttpSendDataSprintf(work, "%s\n", line.c_str());
    return 200;
}

int NoticesMethod(HWORK work, const char *, int, uint32_t rights) {
    if (IsNotice(rights)) return 0;
    HttpSendSuccessfulResponse(work, HttpReturnString(0));
    HttpSendDataSprintf(work, "notices=%d\n", g_registrationNotices.load());
    return 200;
}

int FileSystemMethod(HWORK work, const char *, int, uint32_t rights) {
    if (IsNotice(rights)) return 0;
    char *decoded = nullptr;
    HttpReturnPathBuffers(work, nullptr, &decoded, nullptr);
    HttpSendSuccessfulResponse(work, HttpReturnString(0));
    HttpSendDataSprintf(work, "fs:%s\n", decoded ? decoded : "");
    return 200;
}

// ---- Pages that use the daemon's HTTP client and mail ------------------------------

// "?a=1&b=x%20y" into decoded pairs.
std::map<std::string, std::string> Params(const char *query, int length) {
    std::map<std::string, std::string> out;
    std::string q(query ? query : "", query ? static_cast<size_t>(length) : 0);
    if (!q.empty() && q[0] == '?') q.erase(0, 1);
    size_t at = 0;
    while (at <= q.size()) {
        size_t amp = q.find('&', at);
        if (amp == std::string::npos) amp = q.size();
        std::string pair = q.substr(at, amp - at);
        size_t eq = pair.find('=');
        std::string name = pair.substr(0, eq), value;
        if (eq != std::string::npos) {
            for (size_t i = eq + 1; i < pair.size(); ++i) {
                if (pair[i] == '%' && i + 2 < pair.size()) {
                    value.push_back(
                        static_cast<char>(std::stoi(pair.substr(i + 1, 2), nullptr, 16)));
                    i += 2;
                } else {
                    value.push_back(pair[i] == '+' ? ' ' : pair[i]);
                }
            }
        }
        if (!name.empty()) out[name] = value;
        at = amp + 1;
    }
    return out;
}

std::string Get(const std::map<std::string, std::string> &p, const char *name,
                const char *def = "") {
    auto it = p.find(name);
    return it == p.end() ? def : it->second;
}

int ServiceStub(HWORK, const char *, int, uint32_t) {
    return 0;
}

HCLIENT SharedClient() {
    static HCLIENT client = [] {
        int error = 0;
        return HttpClientOpen("test module client", 0, nullptr,
                              reinterpret_cast<void *>(&ServiceStub), 0, 0, &error);
    }();
    return client;
}

std::string Header(HWORK c, uint32_t type) {
    char value[512];
    uint32_t size = sizeof value - 1;
    if (HttpQueryInfo(c, type, value, &size) != 0) return "-";
    return std::string(value, size);
}

// Reads the whole reply body and describes the reply on one line.
std::string DescribeReply(HWORK c, int status) {
    uint64_t total = 0;
    uint32_t hash = 2166136261u;
    std::string text;
    char *buffer = nullptr;
    uint32_t length = 0;
    int rc;
    while ((rc = HttpReadResponseData(c, &buffer, &length, 0, 0)) == 0) {
        total += length;
        hash = Fnv1a(hash, buffer, length);
        if (text.size() < 200) text.append(buffer, length < 200 ? length : 200);
    }
    char line[1400];
    snprintf(line, sizeof line,
             "status=%d len=%llu fnv=%08x end=%d version=%s text=%s server=%s ct=%s cl=%s te=%s "
             "conn=%s body=%s\n",
             status, static_cast<unsigned long long>(total), hash, rc, Header(c, 18).c_str(),
             Header(c, 20).c_str(), Header(c, 37).c_str(),
             Header(c, HTTP_QUERY_CONTENT_TYPE).c_str(),
             Header(c, HTTP_QUERY_CONTENT_LENGTH).c_str(),
             Header(c, HTTP_QUERY_TRANSFER_ENCODING).c_str(),
             Header(c, HTTP_QUERY_CONNECTION).c_str(), total <= 200 ? text.c_str() : "-");
    return line;
}

// Waits for a client callback.
struct Waiter {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    int result = 0, status = 0;
    std::string report;
    void finish(int r, int s) {
        std::lock_guard lock(mutex);
        result = r;
        status = s;
        finished = true;
        done.notify_all();
    }
    bool wait(int seconds = 20) {
        std::unique_lock lock(mutex);
        bool ok = done.wait_for(lock, std::chrono::seconds(seconds), [&] { return finished; });
        finished = false;
        return ok;
    }
};

void WakeWaiter(uintptr_t context, HWORK, int result, int status, uintptr_t) {
    reinterpret_cast<Waiter *>(context)->finish(result, status);
}

// The whole exchange inside callbacks: the send callback asks for the reply,
// the reply callback reads the body and closes the connection itself.
void ChainReplyDone(uintptr_t context, HWORK c, int result, int status, uintptr_t) {
    auto *w = reinterpret_cast<Waiter *>(context);
    w->report = result == 0 ? DescribeReply(c, status) : "error=" + std::to_string(result) + "\n";
    HttpCloseConnection(c);
    w->finish(result, status);
}

void ChainSent(uintptr_t context, HWORK c, int result, int, uintptr_t) {
    auto *w = reinterpret_cast<Waiter *>(context);
    if (result == 0) result = HttpGetReply(c, nullptr, context, ChainReplyDone);
    if (result != 0) {
        w->report = "error=" + std::to_string(result) + "\n";
        HttpCloseConnection(c);
        w->finish(result, 0);
    }
}

// One request; mode "sync", "callback" (caller waits for each phase) or "chain".
std::string Fetch(const std::map<std::string, std::string> &p, HWORK reuse = nullptr,
                  HWORK *keep = nullptr) {
    const std::string mode = Get(p, "mode", "sync");
    int error = 0;
    HWORK c = reuse;
    if (!c) {
        c = HttpConnect(SharedClient(), Get(p, "host", "127.0.0.1").c_str(),
                        static_cast<uint32_t>(std::stoul(Get(p, "port", "0"))),
                        Get(p, "tls") == "1" ? LANTERN_CONNECT_TLS : 0, &error);
        if (!c) return "connect=" + std::to_string(error) + "\n";
    }
    std::string version = Get(p, "version");
    int rc = HttpOpenRequest(c, Get(p, "method", "GET").c_str(), Get(p, "path", "/").c_str(),
                             version.empty() ? nullptr : version.c_str(), nullptr, nullptr);
    if (rc == 0 && !Get(p, "header").empty()) {
        std::string line = Get(p, "header") + "\r\n";
        rc = HttpAddResponseHeaderTags(c, line.c_str(), static_cast<int>(line.size()));
    }
    const std::string body = Get(p, "body");
    if (rc != 0) {
        HttpCloseConnection(c);
        return "open=" + std::to_string(rc) + "\n";
    }
    std::string report;
    if (mode == "chain") {
        Waiter w;
        rc = HttpSendRequest(c, body.empty() ? nullptr : body.data(),
                             static_cast<uint32_t>(body.size()), reinterpret_cast<uintptr_t>(&w),
                             ChainSent);
        if (rc != 0) {
            HttpCloseConnection(c);
            return "send=" + std::to_string(rc) + "\n";
        }
        if (!w.wait()) return "timeout\n";
        return w.report;
    }
    int status = 0;
    if (mode == "callback") {
        Waiter w;
        rc = HttpSendRequest(c, body.empty() ? nullptr : body.data(),
                             static_cast<uint32_t>(body.size()), reinterpret_cast<uintptr_t>(&w),
                             WakeWaiter);
        if (rc == 0) rc = w.wait() ? w.result : -2;
        if (rc == 0) rc = HttpGetReply(c, nullptr, reinterpret_cast<uintptr_t>(&w), WakeWaiter);
        if (rc == 0) rc = w.wait() ? w.result : -2;
        status = w.status;
    } else {
        rc = HttpSendRequest(c, body.empty() ? nullptr : body.data(),
                             static_cast<uint32_t>(body.size()), 0, nullptr);
        if (rc == 0) rc = HttpGetReply(c, &status, 0, nullptr);
    }
    report = rc == 0 ? DescribeReply(c, status) : "error=" + std::to_string(rc) + "\n";
    if (keep && rc == 0)
        *keep = c;
    else
        HttpCloseConnection(c);
    return report;
}

int FetchMethod(HWORK work, const char *query, int queryLength, uint32_t rights) {
    if (IsNotice(rights)) return 0;
    auto p = Params(query, queryLength);
    std::string out;
    const int repeat = std::stoi(Get(p, "repeat", "1"));
    HWORK c = nullptr;
    for (int i = 0; i < repeat; ++i) {
        HWORK next = nullptr;
        out += Fetch(p, c, i + 1 < repeat ? &next : nullptr);
        c = next;
        if (!c && i + 1 < repeat) break;
    }
    HttpSendSuccessfulResponse(work, HttpReturnString(0));
    HttpSendDataResponse(work, out.data(), static_cast<int>(out.size()));
    return 200;
}

// Many requests, alternating synchronous and chained callbacks; counts the good ones.
int FetchManyMethod(HWORK work, const char *query, int queryLength, uint32_t rights) {
    if (IsNotice(rights)) return 0;
    auto p = Params(query, queryLength);
    const int n = std::stoi(Get(p, "n", "1"));
    int ok = 0;
    std::string firstBad;
    for (int i = 0; i < n; ++i) {
        p["mode"] = i % 2 ? "chain" : "sync";
        std::string r = Fetch(p);
        if (r.rfind("status=200 ", 0) == 0)
            ++ok;
        else if (firstBad.empty())
            firstBad = r;
    }
    HttpSendSuccessfulResponse(work, HttpReturnString(0));
    HttpSendDataSprintf(work, "ok=%d %s\n", ok, firstBad.c_str());
    return 200;
}

void SleepyReplyDone(uintptr_t context, HWORK, int result, int, uintptr_t) {
    // Slow on purpose: the close must still wait for this to return.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    reinterpret_cast<std::atomic<int> *>(context)->store(result == 0 ? 1 : 2);
}

// The contract checks that need a live connection, one "name=value" per line.
int ClientChecksMethod(HWORK work, const char *query, int queryLength, uint32_t rights) {
    if (IsNotice(rights)) return 0;
    auto p = Params(query, queryLength);
    const uint32_t port = static_cast<uint32_t>(std::stoul(Get(p, "port", "0")));
    std::string out;
    auto line = [&](const char *name, long value) {
        out += std::string(name) + "=" + std::to_string(value) + "\n";
    };
    int error = 0;
    HWORK c = HttpConnect(SharedClient(), "127.0.0.1", port, 0, &error);
    if (!c) {
        line("connect", error);
    } else {
        char *buffer = nullptr;
        uint32_t length = 0;
        line("read_before_reply", HttpReadResponseData(c, &buffer, &length, 0, 0));
        line("read_reserved", HttpReadResponseData(c, &buffer, &length, 1, 0));
        line("open_crlf_path",
             HttpOpenRequest(c, "GET", "/x\r\nEvil: 1", nullptr, nullptr, nullptr));
        line("open",
             HttpOpenRequest(c, "GET", Get(p, "path", "/").c_str(), nullptr, nullptr, nullptr));
        line("agent_first", HttpAddRequestHeaderUserAgentTag(c, "probe/1"));
        line("agent_second", HttpAddRequestHeaderUserAgentTag(c, "probe/2"));
        std::string user(300, 'u'), password(212, 'p');
        line("credentials_512",
             HttpAddRequestHeaderAuthorizationBasic(c, user.c_str(), password.c_str()));
        uint32_t seconds = 7, size = 4, got = 0, bigSize = 8;
        line("set_option", HttpSetOption(c, LANTERN_CLIENT_OPTION_SEND_TIMEOUT, &seconds, 4));
        line("set_option_size", HttpSetOption(c, LANTERN_CLIENT_OPTION_SEND_TIMEOUT, &seconds, 8));
        line("set_option_other", HttpSetOption(c, 2, &seconds, 4));
        line("query_option",
             HttpQueryOption(c, LANTERN_CLIENT_OPTION_SEND_TIMEOUT, &got, &bigSize));
        line("query_value", got);
        line("query_size", bigSize);
        line("query_small",
             (size = 3, HttpQueryOption(c, LANTERN_CLIENT_OPTION_SEND_TIMEOUT, &got, &size)));
        line("query_before_reply", HttpQueryInfo(c, HTTP_QUERY_CONTENT_TYPE, &got, &size));
        // The asynchronous reply is still being read (the peer answers late)
        // when the connection is closed: the close waits for the callback.
        std::atomic<int> replied{0};
        line("send", HttpSendRequest(c, nullptr, 0, 0, nullptr));
        line("reply_async",
             HttpGetReply(c, nullptr, reinterpret_cast<uintptr_t>(&replied), SleepyReplyDone));
        line("send_while_busy", HttpOpenRequest(c, "GET", "/", nullptr, nullptr, nullptr));
        const auto start = std::chrono::steady_clock::now();
        line("close", HttpCloseConnection(c));
        line("callback_done_at_close", replied.load());
        line("close_waited_ms",
             static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now() - start)
                                   .count()));
    }
    HttpSendSuccessfulResponse(work, HttpReturnString(0));
    HttpSendDataResponse(work, out.data(), static_cast<int>(out.size()));
    return 200;
}

std::vector<std::string> Split(const std::string &text) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        size_t comma = text.find(',', at);
        if (comma == std::string::npos) comma = text.size();
        out.push_back(text.substr(at, comma - at));
        at = comma + 1;
    }
    return out;
}

// SMTPSendMailgram with the query's fields; n > 1 queues that many copies.
int MailMethod(HWORK work, const char *query, int queryLength, uint32_t rights) {
    if (IsNotice(rights)) return 0;
    auto p = Params(query, queryLength);
    std::vector<std::string> to = Split(Get(p, "to"));
    std::vector<const char *> pointers;
    for (auto &t : to) pointers.push_back(t.c_str());
    const bool configured = p.find("to") == p.end();
    const int count =
        p.count("count") ? std::stoi(Get(p, "count")) : static_cast<int>(pointers.size());
    auto field = [&](const char *name) -> const char * {
        auto it = p.find(name);
        return it == p.end() ? nullptr : it->second.c_str();
    };
    const int n = std::stoi(Get(p, "n", "1"));
    std::string results;
    for (int i = 0; i < n; ++i) {
        int rc = SMTPSendMailgram(Get(p, "sync") == "1", configured ? 0 : count,
                                  configured ? nullptr : pointers.data(), field("from"),
                                  field("sender"), field("subject"), field("msg"));
        if (i == 0 || rc != 0) results += "rc=" + std::to_string(rc) + "\n";
        if (rc != 0) break;
    }
    HttpSendSuccessfulResponse(work, HttpReturnString(0));
    HttpSendDataResponse(work, results.data(), static_cast<int>(results.size()));
    return 200;
}

// The console module's health monitor registry, found the way a module finds
// it: the already loaded libzlk through RTLD_NOLOAD, each function by dlsym.
// "?op=add|update|post|remove|mail&owner=&category=&handle=&name=&state="
// answers "rc=N handle=H" (mail: "sent=N").
int HealthRegistryMethod(HWORK work, const char *query, int queryLength, uint32_t rights) {
    if (IsNotice(rights)) return 0;
    auto p = Params(query, queryLength);
    std::string answer;
    void *zlk = dlopen("libzlk.so", RTLD_NOW | RTLD_NOLOAD);
    if (!zlk) {
        answer = "no module";
    } else {
        auto reg = reinterpret_cast<ZLK_REGISTER_HEALTH_MONITOR_EX *>(
            dlsym(zlk, "RegisterHealthMonitorEx"));
        auto post = reinterpret_cast<ZLK_POST_HEALTH_STATE_EX *>(dlsym(zlk, "PostHealthStateEx"));
        auto remove = reinterpret_cast<ZLK_UNREGISTER_HEALTH_MONITOR *>(
            dlsym(zlk, "UnregisterHealthMonitor"));
        auto mail = reinterpret_cast<ZLK_SEND_MAIL_BY_STATE *>(dlsym(zlk, "SendMailByState"));
        const std::string op = Get(p, "op");
        const uint32_t owner = static_cast<uint32_t>(std::stoul(Get(p, "owner", "0")));
        const uint32_t category = static_cast<uint32_t>(std::stoul(Get(p, "category", "0")));
        uint32_t handle = static_cast<uint32_t>(std::stoul(Get(p, "handle", "0")));
        const uint32_t state = static_cast<uint32_t>(std::stoul(Get(p, "state", "0")));
        const std::string name = Get(p, "name");
        int rc = -1;
        if (!reg || !post || !remove || !mail) {
            answer = "no symbols";
        } else if (op == "add" || op == "update") {
            rc = reg(owner, &handle, category, op == "add" ? ZLK_HEALTH_ADD : ZLK_HEALTH_UPDATE,
                     name.c_str(), "second", "third", name.c_str());
        } else if (op == "post") {
            rc = post(owner, handle, category, "status", "", "", state);
        } else if (op == "remove") {
            rc = remove(owner, handle, category);
        } else if (op == "mail") {
            answer = "sent=" + std::to_string(mail(state));
        }
        if (answer.empty())
            answer = "rc=" + std::to_string(rc) + " handle=" + std::to_string(handle);
        dlclose(zlk);
    }
    answer += "\n";
    HttpSendSuccessfulResponse(work, HttpReturnString(0));
    HttpSendDataResponse(work, answer.data(), static_cast<int>(answer.size()));
    return 200;
}

// checkZLKItemHealth of the console module against "?ip=&port=": "state=N".
int ZlkItemMethod(HWORK work, const char *query, int queryLength, uint32_t rights) {
    if (IsNotice(rights)) return 0;
    auto p = Params(query, queryLength);
    std::string answer = "no module";
    if (void *zlk = dlopen("libzlk.so", RTLD_NOW | RTLD_NOLOAD)) {
        using Check = int(const char *, const char *);
        if (auto check = reinterpret_cast<Check *>(dlsym(zlk, "checkZLKItemHealth")))
            answer = "state=" + std::to_string(check(Get(p, "ip").c_str(), Get(p, "port").c_str()));
        dlclose(zlk);
    }
    answer += "\n";
    HttpSendSuccessfulResponse(work, HttpReturnString(0));
    HttpSendDataResponse(work, answer.data(), static_cast<int>(answer.size()));
    return 200;
}

// Lists "?path=" with the identity the handler runs under: the sorted names,
// or "refused errno=N". Answers "uid=N" first, the thread's file-system user.
int ListDirMethod(HWORK work, const char *query, int queryLength, uint32_t rights) {
    if (IsNotice(rights)) return 0;
    auto p = Params(query, queryLength);
    std::string answer = "uid=" + std::to_string(setfsuid(static_cast<uid_t>(-1))) + "\n";
    if (DIR *dir = opendir(Get(p, "path").c_str())) {
        std::vector<std::string> names;
        while (dirent *e = readdir(dir))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                names.push_back(e->d_name);
        closedir(dir);
        std::sort(names.begin(), names.end());
        for (const std::string &name : names) answer += name + "\n";
    } else {
        answer += "refused errno=" + std::to_string(errno) + "\n";
    }
    HttpSendSuccessfulResponse(work, HttpReturnString(0));
    HttpSendDataResponse(work, answer.data(), static_cast<int>(answer.size()));
    return 200;
}

// The console's health engine hooks, "?do=round" (check every item now),
// "?do=credentials" (every waiting credential now) or "?do=exit" (the
// module's teardown): "done=N".
int ZlkEngineMethod(HWORK work, const char *query, int queryLength, uint32_t rights) {
    if (IsNotice(rights)) return 0;
    auto p = Params(query, queryLength);
    std::string answer = "no module";
    if (void *zlk = dlopen("libzlk.so", RTLD_NOW | RTLD_NOLOAD)) {
        using Hook = int(void);
        using Exit = void(void);
        const std::string what = Get(p, "do");
        if (what == "exit") {
            if (auto exitProcedure = reinterpret_cast<Exit *>(dlsym(zlk, "ExitProcedure"))) {
                exitProcedure();
                answer = "done=0";
            }
        } else if (auto hook = reinterpret_cast<Hook *>(
                       dlsym(zlk, what == "credentials" ? "HealthEngineRunCredentialsRound"
                                                        : "HealthEngineRunRound"))) {
            answer = "done=" + std::to_string(hook());
        }
        dlclose(zlk);
    }
    answer += "\n";
    HttpSendSuccessfulResponse(work, HttpReturnString(0));
    HttpSendDataResponse(work, answer.data(), static_cast<int>(answer.size()));
    return 200;
}

// One pass of the console's health engine, for the benchmark: registers a
// "ZLK" item for every "address port" line of "?file=" (a real path) in one
// go, then watches them through checkItemHealth until none is unknown any
// more, or "?wait=" ms (default 60,000) have passed. The engine takes the
// newest item first, so "first" is when it landed and "pass" the time from
// there to the last one, in ms; "?register=1" only registers. Answers
// "items=N first=MS pass=MS unknown=N state1=N state3=N state7=N".
int ZlkPassMethod(HWORK work, const char *query, int queryLength, uint32_t rights) {
    if (IsNotice(rights)) return 0;
    auto p = Params(query, queryLength);
    std::string answer = "no module";
    void *zlk = dlopen("libzlk.so", RTLD_NOW | RTLD_NOLOAD);
    using Check = int(const char *, const char *, const char *, const char *, const char *,
                      const char *, char *, int, long *, int *);
    auto check = zlk ? reinterpret_cast<Check *>(dlsym(zlk, "checkItemHealth")) : nullptr;
    std::vector<std::pair<std::string, std::string>> items;
    if (FILE *in = fopen(Get(p, "file").c_str(), "re")) {
        char address[64], port[16];
        while (fscanf(in, "%63s %15s", address, port) == 2) items.emplace_back(address, port);
        fclose(in);
    }
    if (check && !items.empty()) {
        char icon[512];
        auto state = [&](size_t i) {
            const std::string name = "bench-" + std::to_string(i);
            return check("ZLK", name.c_str(), items[i].first.c_str(), items[i].second.c_str(), "",
                         "", icon, sizeof icon, nullptr, nullptr);
        };
        for (size_t i = 0; i < items.size(); ++i) state(i);
        using Clock = std::chrono::steady_clock;
        const auto start = Clock::now();
        const auto deadline = start + std::chrono::milliseconds(std::stol(Get(p, "wait", "60000")));
        auto since = [&](Clock::time_point t) {
            return static_cast<long>(
                std::chrono::duration_cast<std::chrono::milliseconds>(t - start).count());
        };
        long first = -1, done = -1;
        std::map<int, int> states;
        if (Get(p, "register") != "1") {
            // In the engine's order: newest first. A poll is a few lookups,
            // so watching costs the engine next to nothing.
            size_t next = items.size();
            while (next > 0 && Clock::now() < deadline) {
                while (next > 0 && state(next - 1) != 4) {
                    if (first < 0) first = since(Clock::now());
                    --next;
                }
                if (next == 0) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            if (next == 0) done = since(Clock::now());
            for (size_t i = 0; i < items.size(); ++i) ++states[state(i)];
        }
        answer = "items=" + std::to_string(items.size()) + " first=" + std::to_string(first) +
                 " pass=" + std::to_string(done >= 0 && first >= 0 ? done - first : -1) +
                 " unknown=" + std::to_string(states[4]);
        for (int s : {1, 3, 7})
            answer += " state" + std::to_string(s) + "=" + std::to_string(states[s]);
    } else if (zlk) {
        answer = "no items";
    }
    if (zlk) dlclose(zlk);
    answer += "\n";
    HttpSendSuccessfulResponse(work, HttpReturnString(0));
    HttpSendDataResponse(work, answer.data(), static_cast<int>(answer.size()));
    return 200;
}

struct Page {
    const char *keyword;
    LanternServiceHandler handler;
    uint32_t flags;
};

const Page kPages[] = {
    {"hello", HelloMethod, 0},
    {"query", QueryMethod, 0},
    {"body", BodyMethod, 0},
    {"bigbody", BodyMethod, LANTERN_SERVICE_LARGE_BODY},
    {"length", LengthMethod, 0},
    {"missing", MissingMethod, 0},
    {"large", LargeOutputMethod, 0},
    {"notices", NoticesMethod, 0},
    {"secret", HelloMethod, LANTERN_RIGHT_LOGIN},
    {"/", HelloMethod, LANTERN_RIGHT_LOGIN},  // where a login lands
    {"fetch", FetchMethod, 0},
    {"fetchmany", FetchManyMethod, 0},
    {"clientchecks", ClientChecksMethod, 0},
    {"mail", MailMethod, 0},
    {"healthregistry", HealthRegistryMethod, 0},
    {"zlkitem", ZlkItemMethod, 0},
    {"listdir", ListDirMethod, LANTERN_RIGHT_LOGIN},
    {"zlkengine", ZlkEngineMethod, 0},
    {"zlkpass", ZlkPassMethod, 0},
};

__attribute__((constructor)) void RegisterTestPages() {
    // TESTPAGES_TAKE=keyword: register only that keyword (answering with the
    // hello page), so that a module loaded after this one finds it taken.
    if (const char *take = getenv("TESTPAGES_TAKE")) {
        int error = 0;
        if (!RegisterServiceMethodEx("", take, static_cast<int>(strlen(take)), nullptr, 0, 0,
                                     HelloMethod, 0, &error))
            Eprintf("test module: taking %s failed with %d", take, error);
        return;
    }
    for (const Page &page : kPages) {
        int error = 0;
        if (!RegisterServiceMethodEx(page.keyword, page.keyword,
                                     static_cast<int>(strlen(page.keyword)), nullptr, page.flags, 0,
                                     page.handler, 0, &error))
            Eprintf("test module: registering %s failed with %d", page.keyword, error);
    }
    int error = 0;
    if (!RegisterFileSystemServiceMethodEx(FileSystemMethod, 0, &error,
                                           LANTERN_FILESYSTEM_DEFAULT_ID, 0))
        Eprintf("test module: file-system registration failed with %d", error);
}

}  // namespace
