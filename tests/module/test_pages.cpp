// Test pages registered through lantern.h the way a real module does it:
// from the load-time initialiser, with every call resolved in the daemon.
#include <lantern/lantern.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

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
    "<html><head><title>Hello</title></head><body><p>Hello from the test module.</p></body></html>\n";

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
                        method, major, minor, rights, raw, queryLength, query ? query : "",
                        agent);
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
};

__attribute__((constructor)) void RegisterTestPages() {
    for (const Page &page : kPages) {
        int error = 0;
        if (!RegisterServiceMethodEx(page.keyword, page.keyword,
                                     static_cast<int>(strlen(page.keyword)), nullptr, page.flags,
                                     0, page.handler, 0, &error))
            Eprintf("test module: registering %s failed with %d", page.keyword, error);
    }
    int error = 0;
    if (!RegisterFileSystemServiceMethodEx(FileSystemMethod, 0, &error,
                                           LANTERN_FILESYSTEM_DEFAULT_ID, 0))
        Eprintf("test module: file-system registration failed with %d", error);
}

}  // namespace
