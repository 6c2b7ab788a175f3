// The functions through which handlers read the parsed request.
#include <cerrno>
#include <cstring>

#include "core/work_object.h"
#include "http/request_parser.h"
#include "lantern/lantern.h"
#include "net/listeners.h"

using lantern::IsValidWork;

namespace {

constexpr int kMethodNameType = 45;

}  // namespace

extern "C" int HttpQueryInfo(HWORK work, uint32_t type, void *buffer, uint32_t *size) {
    if (!IsValidWork(work) || type > HTTP_QUERY_MAX || !size) return EINVAL;
    // A client connection answers from its reply, once one has been read.
    if ((work->flags & lantern::kWorkClient) && !(work->flags & lantern::kWorkReplyParsed))
        return ENODATA;
    const char *value = nullptr;
    int length = 0;
    if (type == kMethodNameType) {
        // Taken from the method table, not from the head.
        value = lantern::MethodName(work->method);
        if (!value) return ENODATA;
        length = static_cast<int>(std::strlen(value));
    } else if (!lantern::HeaderValue(work, static_cast<int>(type), &value, &length)) {
        return ENODATA;
    }
    const auto needed = static_cast<uint32_t>(length);
    if (needed > *size) {
        *size = needed;
        return EOVERFLOW;
    }
    if (!buffer) return EINVAL;
    std::memcpy(buffer, value, needed);
    if (needed < *size) static_cast<char *>(buffer)[needed] = '\0';
    *size = needed;
    return 0;
}

extern "C" int HttpReturnRequestMethod(HWORK work, uint32_t *methodIndex) {
    if (!IsValidWork(work) || !methodIndex) return 0;
    *methodIndex = static_cast<uint32_t>(work->method);
    return 1;
}

extern "C" int HttpReturnHeaderVersion(HWORK work, uint32_t *major, uint32_t *minor) {
    if (!IsValidWork(work)) return 0;
    if (major) *major = static_cast<uint32_t>(work->versionMajor);
    if (minor) *minor = static_cast<uint32_t>(work->versionMinor);
    return 1;
}

extern "C" const char *HttpReturnLocaleString(HWORK work) {
    // A bad handle gets the neutral locale rather than a crash.
    if (!IsValidWork(work) || !work->locale[0]) return "C";
    return work->locale;
}

extern "C" int HttpReturnPathBuffers(HWORK work, uint32_t *size, char **decodedPath,
                                     char **scratch) {
    if (!IsValidWork(work)) return EINVAL;
    if (size) *size = lantern::kDecodedPathSize;
    if (decodedPath) *decodedPath = work->decodedPath;
    if (scratch) *scratch = work->scratch;
    return 0;
}

extern "C" int HttpReturnRawRequest(HWORK work, uint32_t size, char *buffer) {
    if (!IsValidWork(work)) return EINVAL;
    if (!buffer) return 0;
    const auto length = static_cast<uint32_t>(work->path ? work->pathLength : 0);
    if (length >= size) return EOVERFLOW;
    if (length) std::memcpy(buffer, work->path, length);
    buffer[length] = '\0';
    return 0;
}

extern "C" const char *HttpReturnHttpString(HWORK work) {
    if (!IsValidWork(work)) return nullptr;
    return (work->flags & lantern::kWorkTLS) ? "https" : "http";
}

namespace {

// 0 for a live work object, 13 for one already released, 22 otherwise.
int ContextAccess(HWORK work) {
    if (IsValidWork(work)) return 0;
    if (work && std::memcmp(work->signature, lantern::kFreedSignature, 4) == 0) return EACCES;
    return EINVAL;
}

}  // namespace

extern "C" int HttpSetContext(HWORK work, uintptr_t value) {
    if (int rc = ContextAccess(work)) return rc;
    work->handlerContext = value;
    return 0;
}

extern "C" int HttpGetContext(HWORK work, uintptr_t *value) {
    if (int rc = ContextAccess(work)) return rc;
    if (!value) return EINVAL;
    *value = work->handlerContext;
    return 0;
}

extern "C" int HttpStackIpInformation(uint32_t reserved, void *, uint32_t *count,
                                      const uint32_t **addresses, uint32_t *alternatePort) {
    if (reserved != 0) return 0;
    const int n = lantern::g_addresses.count;
    if (count) *count = static_cast<uint32_t>(n > 0 ? n : 0);
    if (addresses) *addresses = lantern::g_addresses.addr;
    if (alternatePort) *alternatePort = static_cast<uint32_t>(AltListenSocketPortNumber);
    return 1;
}
