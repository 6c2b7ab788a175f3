// A request head through the parser, then every item read back the way
// handlers read it. The head is terminated, as the connection code hands it over.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/registry.h"
#include "core/work_object.h"
#include "http/request_parser.h"
#include "lantern/lantern.h"

namespace {

int Handler(HWORK, const char *, int, uint32_t) {
    return 200;
}

// Reads every byte of the credentials the parser found.
void TouchCredentials(const lantern::RequestCredentials &found) {
    if (found.length < 0 || found.length >= lantern::kScratchSize) std::abort();
    volatile unsigned sum = 0;
    for (int i = 0; i < found.length; ++i) sum = sum + static_cast<unsigned char>(found.token[i]);
}

lantern::WorkObject *Setup() {
    for (const char *keyword : {"/", "zlk", "hbxdinv"}) {
        int error;
        RegisterServiceMethod(keyword, keyword, static_cast<int>(std::strlen(keyword)), Handler, 0,
                              &error);
    }
    return lantern::AllocateObjectForWorker(0);
}

void Check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static lantern::WorkObject *work = Setup();
    const size_t n = size < sizeof work->requestHeader - 1 ? size : sizeof work->requestHeader - 1;
    std::memcpy(work->requestHeader, data, n);
    work->requestHeader[n] = '\0';
    const char *head = work->requestHeader;

    static lantern::RequestCredentials credentials;
    const int status = lantern::parseRequestMsg(work, &credentials);
    Check(status == 200 || status == 400 || status == 405 || status == 414 || status == 501 ||
          status == 505);
    TouchCredentials(credentials);

    for (uint32_t type = 0; type <= HTTP_QUERY_MAX; ++type) {
        char buffer[64];
        uint32_t capacity = sizeof buffer;
        const int rc = HttpQueryInfo(work, type, buffer, &capacity);
        if (rc == 0) {
            Check(capacity <= sizeof buffer);
        } else if (rc == 75) {
            // A value too big for the buffer must still lie inside the head.
            const char *value;
            int length;
            Check(lantern::HeaderValue(work, static_cast<int>(type), &value, &length));
            Check(value >= head && value + length <= head + sizeof work->requestHeader);
        } else {
            Check(rc == 61);
        }
    }
    if (work->path) {
        Check(work->path >= head && work->path + work->pathLength <= head + n);
        Check(std::memchr(work->decodedPath, '\0', lantern::kDecodedPathSize) != nullptr);
    }
    if (work->query) Check(work->query + work->queryLength <= head + n);
    char raw[lantern::kMaxUrlLength + 1];
    HttpReturnRawRequest(work, sizeof raw, raw);
    Check(std::memchr(work->locale, '\0', lantern::kLocaleNameSize) != nullptr);
    return 0;
}
