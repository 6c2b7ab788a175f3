// Stand-in for the directory's identity broker: answers GUID-to-name requests
// (code 0xBEADBEAD) from "/etc/opt/tarvek/zlk2hbx/identities.conf" below the
// sandbox prefix. It listens on the abstract socket name "/tmp/.hbxserv" with
// the prefix in front, so brokers of parallel sandboxes never meet.
//
// identities.conf: one identity a line, 32 hex digits of the GUID, white
// space, the directory name (the rest of the line); "#" starts a comment.
// The file is read for every request, so a test may change it between them.
//
// Usage: zlk-identity-broker [--garbage]
// Prints "ready" on standard output once it listens; --garbage answers every
// request with bytes that are not a reply. Ends on SIGTERM or SIGINT.
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "paths.h"

namespace {

constexpr uint32_t kMagic = 0xFEDCBA98u, kMapGuidToName = 0xBEADBEADu;
constexpr uint32_t kUnknownIdentity = 2, kBadRequest = 22;

void Put(std::string &out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}
uint32_t Get(const unsigned char *p) {
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

bool ReadAll(int fd, void *data, size_t length) {
    auto *p = static_cast<char *>(data);
    while (length > 0) {
        ssize_t n = read(fd, p, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

void WriteAll(int fd, const std::string &data) {
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The name listed for guid; false when the file has none.
bool LookUp(const unsigned char *guid, std::string &name) {
    std::ifstream in(lantern::SystemPath("/etc/opt/tarvek/zlk2hbx/identities.conf"));
    std::string line;
    while (std::getline(in, line)) {
        if (line.size() < 34 || line[0] == '#') continue;
        bool same = true;
        for (int i = 0; i < 16 && same; ++i) {
            int high = HexDigit(line[2 * i]), low = HexDigit(line[2 * i + 1]);
            same = high >= 0 && low >= 0 && (high << 4 | low) == guid[i];
        }
        if (!same || (line[32] != ' ' && line[32] != '\t')) continue;
        size_t start = line.find_first_not_of(" \t", 32);
        name = start == std::string::npos ? "" : line.substr(start);
        return true;
    }
    return false;
}

// UTF-8 to UTF-16LE; bytes that are not UTF-8 pass as Latin-1 characters.
std::string Utf16(const std::string &text) {
    std::string out;
    auto unit = [&out](uint32_t u) {
        out.push_back(static_cast<char>(u & 0xFF));
        out.push_back(static_cast<char>(u >> 8));
    };
    for (size_t i = 0; i < text.size();) {
        auto c = static_cast<unsigned char>(text[i]);
        uint32_t code = c;
        size_t length = 1;
        if (c >= 0xC0 && c < 0xF8) {
            length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
            code = c & (0x3F >> (length - 1));
            for (size_t k = 1; k < length; ++k) {
                auto next = i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0;
                if ((next & 0xC0) != 0x80) {
                    length = 1;
                    code = c;
                    break;
                }
                code = code << 6 | (next & 0x3F);
            }
        }
        if (code >= 0x10000) {
            code -= 0x10000;
            unit(0xD800 | (code >> 10));
            unit(0xDC00 | (code & 0x3FF));
        } else {
            unit(code);
        }
        i += length;
    }
    return out;
}

void Serve(int fd, bool garbage) {
    unsigned char header[12];
    if (!ReadAll(fd, header, sizeof header) || Get(header) != kMagic) return;
    const uint32_t code = Get(header + 4), length = Get(header + 8);
    if (length > 4096) return;
    std::vector<unsigned char> body(length);
    if (!ReadAll(fd, body.data(), length)) return;
    std::string reply;
    if (garbage) {
        WriteAll(fd, "this is no reply at all");
        return;
    }
    std::string name;
    uint32_t status = 0;
    if (code != kMapGuidToName || length < 28)
        status = kBadRequest;
    else if (!LookUp(body.data() + 12, name))
        status = kUnknownIdentity;
    const std::string text = status ? "" : Utf16(name);
    Put(reply, kMagic);
    Put(reply, static_cast<uint32_t>(text.size()));
    Put(reply, status);
    WriteAll(fd, reply + text);
}

volatile sig_atomic_t g_stop = 0;
void Stop(int) {
    g_stop = 1;
}

}  // namespace

int main(int argc, char **argv) {
    const bool garbage = argc > 1 && std::strcmp(argv[1], "--garbage") == 0;
    const std::string name = lantern::SystemPath("/tmp/.hbxserv");
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (name.size() > sizeof address.sun_path - 2) {
        std::fprintf(stderr, "socket name too long: %s\n", name.c_str());
        return 1;
    }
    std::memcpy(address.sun_path + 1, name.data(), name.size());  // abstract namespace
    int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr *>(&address), length) != 0 ||
        listen(listener, 16) != 0) {
        std::fprintf(stderr, "cannot listen on %s: %s\n", name.c_str(), std::strerror(errno));
        return 1;
    }
    struct sigaction stop {};
    stop.sa_handler = Stop;  // no SA_RESTART: accept returns on the signal
    sigaction(SIGTERM, &stop, nullptr);
    sigaction(SIGINT, &stop, nullptr);
    std::printf("ready\n");
    std::fflush(stdout);
    while (!g_stop) {
        int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        Serve(fd, garbage);
        close(fd);
    }
    close(listener);
    return 0;
}
