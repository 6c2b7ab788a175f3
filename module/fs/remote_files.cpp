// "ZLKRemote": a small request/reply protocol through which another console
// opens, reads, writes and closes files here by handle number.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "fs_internal.h"
#include "fs_pages.h"

namespace zlk::fs {
namespace {

enum SlotState { kIdle = 0, kOpening = 1, kReading = 2, kWriting = 3, kClosing = 4 };

struct Slot {
    int state = kIdle;
    int fd = 0;  // 0: free, -1: being opened
    int lastError = 0;
    off_t lastOffset = 0;
    ssize_t lastCount = 0;
    int spare = 0;
};

struct RemoteTable {
    std::mutex mutex;
    Slot slots[kRemoteSlots];
};

RemoteTable &Table() {
    static RemoteTable table;
    return table;
}

constexpr std::string_view kRequestTag = "<ZLKRemote Request>";
constexpr std::string_view kRequestEnd = "</ZLKRemote Request>";

std::string Status(int error) {
    return "<status>(" + std::to_string(error) + ")" + strerror(error) + "</status>";
}

// The text after tag up to the next "<"; false when the tag is missing.
bool Value(std::string_view request, std::string_view tag, std::string_view &value) {
    const size_t at = request.find(tag);
    if (at == std::string_view::npos) return false;
    value = request.substr(at + tag.size());
    value = value.substr(0, value.find('<'));
    return true;
}

bool Number(std::string_view request, std::string_view tag, long long &out) {
    std::string_view text;
    if (!Value(request, tag, text) || text.empty() || text.size() > 18) return false;
    long long n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + (c - '0');
    }
    out = n;
    return true;
}

// The slot of an open handle, or null.
Slot *OpenSlot(long long handle) {
    if (handle < kRemoteHandleBase || handle >= kRemoteHandleBase + kRemoteSlots) return nullptr;
    Slot &slot = Table().slots[handle - kRemoteHandleBase];
    return slot.fd > 0 ? &slot : nullptr;
}

std::string Open(std::string_view request) {
    std::string_view path;
    if (!Value(request, "<path>", path) || path.empty()) return Status(ENOSYS);
    const std::string file(path);
    if (access(file.c_str(), F_OK) != 0) return Status(errno);
    RemoteTable &t = Table();
    int index = -1;
    {
        std::lock_guard<std::mutex> lock(t.mutex);
        for (int i = 0; i < kRemoteSlots; ++i) {
            if (t.slots[i].fd == 0) {
                index = i;
                t.slots[i] = Slot{};
                t.slots[i].fd = -1;
                t.slots[i].state = kOpening;
                break;
            }
        }
    }
    if (index < 0) return Status(ENOMEM);
    const int fd = open(file.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
    const int error = fd < 0 ? errno : 0;
    std::lock_guard<std::mutex> lock(t.mutex);
    Slot &slot = t.slots[index];
    slot.state = kIdle;
    slot.lastError = error;
    if (fd < 0) {
        slot.fd = 0;
        return Status(error);
    }
    slot.fd = fd;
    return "<handle>" + std::to_string(kRemoteHandleBase + index) + "</handle>" + Status(0);
}

std::string Read(std::string_view request) {
    long long handle, offset, size;
    if (!Number(request, "<handle>", handle) || !Number(request, "<offset>", offset) ||
        !Number(request, "<read size>", size))
        return Status(ENOSYS);
    std::lock_guard<std::mutex> lock(Table().mutex);
    Slot *slot = OpenSlot(handle);
    if (!slot) return Status(EBADF);
    slot->state = kReading;
    char buffer[kRemoteMaxRead + 1];
    const size_t want = static_cast<size_t>(std::min<long long>(size, kRemoteMaxRead));
    const ssize_t n = pread(slot->fd, buffer, want, static_cast<off_t>(offset));
    slot->state = kIdle;
    slot->lastOffset = static_cast<off_t>(offset);
    slot->lastCount = n;
    slot->lastError = n < 0 ? errno : 0;
    if (n < 0) return Status(slot->lastError);
    const size_t text = strnlen(buffer, static_cast<size_t>(n));
    return Status(0) + "<bytes read>" + std::to_string(n) + "</bytes read><data>" +
           std::string(buffer, text) + "</data>";
}

std::string Write(std::string_view request) {
    long long handle, offset, size;
    std::string_view data;
    if (!Number(request, "<handle>", handle) || !Number(request, "<offset>", offset) ||
        !Number(request, "<write size>", size) || !Value(request, "<data>", data))
        return Status(ENOSYS);
    std::lock_guard<std::mutex> lock(Table().mutex);
    Slot *slot = OpenSlot(handle);
    if (!slot) return Status(EBADF);
    slot->state = kWriting;
    const size_t length = std::min(static_cast<size_t>(size), data.size());
    const ssize_t n = pwrite(slot->fd, data.data(), length, static_cast<off_t>(offset));
    slot->state = kIdle;
    slot->lastOffset = static_cast<off_t>(offset);
    slot->lastCount = n;
    slot->lastError = n < 0 ? errno : 0;
    if (n < 0) return Status(slot->lastError);
    return Status(0) + "<bytes written>" + std::to_string(n) + "</bytes written>";
}

std::string Close(std::string_view request) {
    long long handle;
    if (!Number(request, "<handle>", handle)) return Status(ENOSYS);
    std::lock_guard<std::mutex> lock(Table().mutex);
    Slot *slot = OpenSlot(handle);
    if (!slot) return Status(EBADF);
    slot->state = kClosing;
    const int rc = close(slot->fd);
    const int error = rc == 0 ? 0 : errno;
    *slot = Slot{};
    return Status(error);
}

std::string_view SkipBlanks(std::string_view text) {
    while (!text.empty() &&
           (text[0] == ' ' || text[0] == '\r' || text[0] == '\n' || text[0] == '\t'))
        text.remove_prefix(1);
    return text;
}

}  // namespace

std::string ProcessRemoteRequests(std::string_view body) {
    std::string reply = "<ZLKRemote Reply>";
    if (body.substr(0, kRequestTag.size()) != kRequestTag)
        return reply + Status(ENOSYS) + "</ZLKRemote Reply>";
    while (body.substr(0, kRequestTag.size()) == kRequestTag) {
        body.remove_prefix(kRequestTag.size());
        const size_t end = body.find(kRequestEnd);
        std::string_view request = SkipBlanks(body.substr(0, end));
        body = end == std::string_view::npos ? std::string_view()
                                             : SkipBlanks(body.substr(end + kRequestEnd.size()));
        auto is = [&](std::string_view op) { return request.substr(0, op.size()) == op; };
        if (is("<open>"))
            reply += Open(request);
        else if (is("<read>"))
            reply += Read(request);
        else if (is("<write>"))
            reply += Write(request);
        else if (is("<close>"))
            reply += Close(request);
        else
            reply += Status(ENOSYS);
    }
    return reply + "</ZLKRemote Reply>";
}

void ResetRemoteTable() {
    RemoteTable &t = Table();
    std::lock_guard<std::mutex> lock(t.mutex);
    for (Slot &slot : t.slots) {
        if (slot.fd > 0) close(slot.fd);
        slot = Slot{};
    }
}

}  // namespace zlk::fs

extern "C" int fsRemoteInterfaceMethod(HWORK work, const char *, int, uint32_t rights) {
    using namespace zlk;
    using namespace zlk::fs;
    if (rights & LANTERN_NOTICE_REGISTERED) {
        ResetRemoteTable();
        return 0;
    }
    if (rights & LANTERN_NOTICE_DEREGISTERED) return 0;
    uint32_t method = 0;
    if (!HttpReturnRequestMethod(work, &method) || method != LANTERN_METHOD_POST) return 400;
    std::string body;
    char *buffer = nullptr;
    uint32_t length = 0;
    int rc;
    while ((rc = HttpReturnPostDataBuffer(work, &buffer, &length)) == 0) {
        if (body.size() + length > (1u << 20)) return 400;
        body.append(buffer, length);
    }
    if (rc != ENODATA || body.empty()) return 400;
    const std::string reply = ProcessRemoteRequests(body);
    // Plain text: file data travels in the reply as it is.
    if (HttpOpenResponseHeaderTag(work, 200) != 0) return 500;
    HttpAddResponseHeaderStringContentType(
        work, "Content-type: text/plain\r\nX-Content-Type-Options: nosniff\r\n");
    HttpAddResponseHeaderContentLengthTag(work, 0, static_cast<uint32_t>(reply.size()));
    HttpSendResponseHeader(work);
    SendRaw(work, reply);
    return 200;
}
