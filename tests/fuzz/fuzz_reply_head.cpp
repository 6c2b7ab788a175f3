// A reply head from a server the client talked to, through the reply parser,
// then every item read back the way the client's callers read it. Whatever
// the parser stores must lie inside the bytes that arrived.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "client/http_client.h"
#include "core/work_object.h"
#include "http/request_parser.h"
#include "lantern/lantern.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static lantern::WorkObject *work = lantern::AllocateObjectForWorker(0);
    const size_t n = size < static_cast<size_t>(lantern::kHeaderSpace)
                         ? size
                         : static_cast<size_t>(lantern::kHeaderSpace);
    std::memcpy(work->requestHeader, data, n);
    work->requestHeader[n] = '\0';
    work->headerWrite = work->requestHeader + n;
    const char *head = work->requestHeader;

    const int status = lantern::parseReplyMsg(work);
    Check(status == 0 || status == 400 || status == 414);
    if (status != 0) return 0;
    Check(work->replyStatus >= 0);

    for (uint32_t type = 0; type <= HTTP_QUERY_MAX; ++type) {
        char buffer[64];
        uint32_t capacity = sizeof buffer;
        const int rc = HttpQueryInfo(work, type, buffer, &capacity);
        if (rc == 0) {
            Check(capacity <= sizeof buffer);
        } else if (rc == 75) {
            const char *value;
            int length;
            Check(lantern::HeaderValue(work, static_cast<int>(type), &value, &length));
            Check(value >= head && value + length <= head + n);
        } else {
            Check(rc == 61);
        }
    }
    return 0;
}
