// The response writer, driven through a real socket pair: the bytes the peer
// receives are compared exactly (the Date line masked).
#include "http/response.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <regex>
#include <string>
#include <vector>

#include "core/server_name.h"
#include "core/work_object.h"
#include "lantern/lantern.h"
#include "unit_sandbox.h"

namespace {

using lantern::WorkObject;

const std::string kHead200 =
    "HTTP/1.1 200 OK\r\nServer: Brellow HTTP Stack\r\nDate: *\r\n"
    "X-Frame-Options: sameorigin\r\nX-Content-Type-Options: nosniff\r\n"
    "Referrer-Policy: same-origin\r\n";

class Response : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_), 0);
        work_ = lantern::AllocateObjectForWorker(0);
        ASSERT_NE(work_, nullptr);
        work_->socket = fds_[0];
        Request(1, 1, true);
    }
    void TearDown() override {
        lantern::FreeObjectForWorker(work_);
        close(fds_[0]);
        close(fds_[1]);
    }
    void Request(int major, int minor, bool keepAlive) {
        work_->versionMajor = major;
        work_->versionMinor = minor;
        if (keepAlive)
            work_->flags |= lantern::kWorkKeepAlive;
        else
            work_->flags &= ~lantern::kWorkKeepAlive;
    }
    bool KeptAlive() const { return work_->flags & lantern::kWorkKeepAlive; }

    // Everything sent so far; every send has completed when the call returns.
    std::string Received() {
        std::string out;
        char buffer[65536];
        for (;;) {
            ssize_t n = recv(fds_[1], buffer, sizeof buffer, MSG_DONTWAIT);
            if (n <= 0) break;
            out.append(buffer, static_cast<size_t>(n));
        }
        return out;
    }
    // The received bytes with the Date line's value replaced by "*".
    std::string ReceivedMasked() {
        return std::regex_replace(Received(), std::regex("Date: [^\r]*\r\n"), "Date: *\r\n");
    }

    int fds_[2] = {-1, -1};
    WorkObject *work_ = nullptr;
};

// Reassembles a chunked body; fails the test on bad framing.
std::string Unchunk(const std::string &body) {
    std::string out;
    size_t at = 0;
    for (;;) {
        size_t eol = body.find("\r\n", at);
        if (eol == std::string::npos) {
            ADD_FAILURE() << "chunk size line missing";
            return out;
        }
        size_t size = std::stoul(body.substr(at, eol - at), nullptr, 16);
        at = eol + 2;
        if (size == 0) {
            EXPECT_EQ(body.substr(at), "\r\n");
            return out;
        }
        out += body.substr(at, size);
        at += size;
        EXPECT_EQ(body.substr(at, 2), "\r\n");
        at += 2;
    }
}

struct ConnectionCase {
    const char *name;
    int major, minor;
    bool keepAlive;
    int status;
    bool contentLength;  // 11, the length of the body below
    std::string afterHead;
    bool keptAlive;
};

// Open, text/html, two formatted pieces, end: how the connection and the body's
// framing follow from the request's version, keep-alive, status and length.
TEST_F(Response, ConnectionHandlingAndFraming) {
    const std::string html = "Content-type: text/html\r\n";
    const ConnectionCase cases[] = {
        {"http11 keep-alive: one chunk and the zero chunk", 1, 1, true, 200, false,
         html + "Connection: Keep-Alive\r\nTransfer-Encoding: Chunked\r\n\r\n"
                "b\r\n<p>1</p>abc\r\n0\r\n\r\n",
         true},
        {"http10: close, no chunking", 1, 0, true, 200, false,
         html + "Connection: close\r\n\r\n<p>1</p>abc", false},
        {"length given: not chunked", 1, 1, true, 200, true,
         html + "Content-length: 11\r\nConnection: Keep-Alive\r\n\r\n<p>1</p>abc", true},
        {"404 on keep-alive: close", 1, 1, true, 404, false,
         html + "Connection: close\r\n\r\n<p>1</p>abc", false},
        {"no keep-alive asked", 1, 1, false, 200, false,
         html + "Connection: close\r\n\r\n<p>1</p>abc", false},
        {"301 kept alive is chunked too, or its end could not be found", 1, 1, true, 301, false,
         html + "Connection: Keep-Alive\r\nTransfer-Encoding: Chunked\r\n\r\n"
                "b\r\n<p>1</p>abc\r\n0\r\n\r\n",
         true},
        {"http09: no Connection line", 0, 9, false, 200, false, html + "\r\n<p>1</p>abc", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        Request(c.major, c.minor, c.keepAlive);
        ASSERT_EQ(HttpOpenResponseHeaderTag(work_, c.status), 0);
        ASSERT_EQ(HttpAddResponseHeaderStringContentType(work_, HttpReturnString(5)), 0);
        if (c.contentLength) {
            ASSERT_EQ(HttpAddResponseHeaderContentLengthTag(work_, 0, 11), 0);
        }
        ASSERT_EQ(HttpSendDataSprintf(work_, "<p>%d</p>", 1), 0);
        ASSERT_EQ(HttpSendDataSprintf(work_, "%s", "abc"), 0);
        EXPECT_EQ(Received(), "") << "nothing leaves before the end";
        ASSERT_EQ(HttpEndDataResponse(work_), 0);
        std::string got = ReceivedMasked();
        std::string statusLine = got.substr(0, got.find("\r\n") + 2);
        EXPECT_EQ(got.substr(statusLine.size()), kHead200.substr(17) + c.afterHead);
        EXPECT_EQ(KeptAlive(), c.keptAlive);
    }
}

TEST_F(Response, StatusLines) {
    const std::pair<int, const char *> cases[] = {
        {200, "HTTP/1.1 200 OK\r\n"},
        {206, "HTTP/1.1 206 Partial GET fufilled\r\n"},
        {404, "HTTP/1.1 404 Not found\r\n"},
        {505, "HTTP/1.1 505 HTTP version not supported\r\n"},
        {299, "HTTP/1.1 299 Unknown Error Code\r\n"},
        {600, "HTTP/1.1 600 Unknown Error Code\r\n"},
    };
    for (auto [status, line] : cases) {
        TearDown();
        SetUp();
        ASSERT_EQ(HttpOpenResponseHeaderTag(work_, status), 0);
        ASSERT_EQ(HttpAddResponseHeaderContentLengthTag(work_, 0, 0), 0);
        ASSERT_EQ(HttpEndDataResponse(work_), 0);
        EXPECT_EQ(Received().rfind(line, 0), 0u) << status;
    }
}

TEST_F(Response, HeaderLines) {
    struct Line {
        const char *name;
        int (*add)(HWORK);
        const char *expected;
    };
    const Line lines[] = {
        {"length", [](HWORK w) { return HttpAddResponseHeaderContentLengthTag(w, 0, 1234); },
         "Content-length: 1234\r\n"},
        {"length high and low",
         [](HWORK w) { return HttpAddResponseHeaderContentLengthTag(w, 1, 5); },
         "Content-length: 100000005\r\n"},
        {"length with a nine-digit low part",
         [](HWORK w) { return HttpAddResponseHeaderContentLengthTag(w, 3, 123456789); },
         "Content-length: 423456789\r\n"},
        {"last modified",
         [](HWORK w) { return HttpAddResponseHeaderLastModifiedTag(w, 1609459200); },
         "Last-modified: Fri, 01 Jan 2021 00:00:00 GMT\r\n"},
        {"location", [](HWORK w) { return HttpAddResponseHeaderLocationTag(w, "host/p?q=1"); },
         "Location: http://host/p?q=1\r\n"},
        {"content type of a file name",
         [](HWORK w) {
             return HttpAddResponseHeaderContentTypeTag(w, "a.unknownext", 12, nullptr);
         },
         "Content-type: application/octet-stream\r\n"},
        {"cookie", [](HWORK w) { return HttpAddResponseHeaderSetCookieTag(w, "a=b", 3); },
         "Set-Cookie: a=b; HttpOnly; Secure\r\n"},
    };
    for (const auto &l : lines) {
        SCOPED_TRACE(l.name);
        TearDown();
        SetUp();
        ASSERT_EQ(HttpOpenResponseHeaderTag(work_, 200), 0);
        ASSERT_EQ(l.add(work_), 0);
        ASSERT_EQ(HttpSendResponseHeader(work_), 0);
        std::string got = Received();
        EXPECT_NE(got.find(std::string("\r\n") + l.expected), std::string::npos) << got;
    }
}

TEST_F(Response, DateLineCarriesTheCurrentYear) {
    ASSERT_EQ(HttpOpenResponseHeaderTag(work_, 200), 0);
    ASSERT_EQ(HttpSendResponseHeader(work_), 0);
    std::smatch m;
    std::string got = Received();
    ASSERT_TRUE(
        std::regex_search(got, m,
                          std::regex("\r\nDate: (Sun|Mon|Tue|Wed|Thu|Fri|Sat), \\d\\d "
                                     "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) (\\d{4}) "
                                     "\\d\\d:\\d\\d:\\d\\d GMT\r\n")))
        << got;
    time_t now = time(nullptr);
    struct tm tm {};
    gmtime_r(&now, &tm);
    EXPECT_EQ(std::stoi(m[3]), tm.tm_year + 1900);
}

// Wrong states are refused with their code, and nothing is appended or sent.
TEST_F(Response, StateErrors) {
    ASSERT_EQ(HttpOpenResponseHeaderTag(work_, 200), 0);
    EXPECT_EQ(HttpOpenResponseHeaderTag(work_, 200), 114);

    int before = work_->headerLength;
    std::string cookie(513, 'c');
    EXPECT_EQ(HttpAddResponseHeaderSetCookieTag(work_, cookie.data(), 513), 75);
    EXPECT_EQ(work_->headerLength, before);
    EXPECT_EQ(HttpAddResponseHeaderSetCookieTag(work_, cookie.data(), 512), 0);

    EXPECT_EQ(HttpAddResponseHeaderTransferEncodingChunked(work_), 0);
    EXPECT_EQ(HttpAddResponseHeaderTransferEncodingChunked(work_), 13);
    EXPECT_EQ(HttpAddResponseHeaderTags(work_, "X: y\r\n", 0), 22);

    ASSERT_EQ(HttpSendResponseHeader(work_), 0);
    EXPECT_EQ(HttpAddResponseHeaderTags(work_, "X: y\r\n", 6), 13);
    EXPECT_EQ(HttpAddResponseHeaderDateTag(work_), 13);
    EXPECT_EQ(HttpOpenResponseHeaderTag(work_, 200), 13);
    EXPECT_EQ(HttpSendResponseHeader(work_), 13);
    EXPECT_EQ(HttpResetReply(work_), 13);

    EXPECT_EQ(HttpEndDataResponse(work_), 0);
    EXPECT_EQ(HttpEndDataResponse(work_), 108);
    EXPECT_EQ(HttpSendDataSprintf(work_, "late"), 13);
    EXPECT_EQ(HttpSendDataResponse(work_, "late", 4), 108);
    EXPECT_EQ(HttpSendDataFlush(work_), 108);
    EXPECT_EQ(HttpAddResponseHeaderSetCookieTag(work_, "a=b", 3), 13);
    EXPECT_EQ(Received().find("late"), std::string::npos);

    // Header functions without an open header, and a bad object.
    TearDown();
    SetUp();
    EXPECT_EQ(HttpAddResponseHeaderDateTag(work_), 13);
    EXPECT_EQ(HttpSendResponseHeader(work_), 13);
    EXPECT_EQ(HttpOpenResponseHeaderTag(nullptr, 200), 22);
    char forged[sizeof(WorkObject)] = {};
    EXPECT_EQ(HttpEndDataResponse(reinterpret_cast<HWORK>(forged)), 22);
}

TEST_F(Response, HeaderAreaBound) {
    ASSERT_EQ(HttpOpenResponseHeaderTag(work_, 200), 0);
    std::string line = "X-Fill: " + std::string(990, 'f') + "\r\n";  // 1000 bytes
    int rc = 0;
    while ((rc = HttpAddResponseHeaderTags(work_, line.data(), 1000)) == 0) {
    }
    EXPECT_EQ(rc, 105);
    EXPECT_GT(work_->headerLength + 1000, 8192) << "refused before the area was full";
    EXPECT_LE(work_->headerLength, 8192);
    int full = work_->headerLength;
    std::string huge(8192, 'h');
    EXPECT_EQ(HttpAddResponseHeaderTags(work_, huge.data(), 8192 - full + 1), 105);
    EXPECT_EQ(work_->headerLength, full);
}

TEST_F(Response, EndWithoutHeaderSendsNothing) {
    EXPECT_EQ(HttpEndDataResponse(work_), 0);
    EXPECT_EQ(Received(), "");
    EXPECT_EQ(HttpOpenResponseHeaderTag(work_, 200), 0) << "the response was not ended";
}

// Outside text that could end a header line is refused whole.
TEST_F(Response, LineBreaksInHeaderValuesAreRefused) {
    ASSERT_EQ(HttpOpenResponseHeaderTag(work_, 200), 0);
    int before = work_->headerLength;
    EXPECT_EQ(HttpAddResponseHeaderLocationTag(work_, "host/\r\nSet-Cookie: x=1"), 22);
    EXPECT_EQ(HttpAddResponseHeaderLocationTag(work_, "host/\n"), 22);
    EXPECT_EQ(HttpAddResponseHeaderSetCookieTag(work_, "a=b\r\nX: y", 9), 22);
    EXPECT_EQ(HttpAddResponseHeaderSetCookieTag(work_, "a=b\0c", 5), 22);
    EXPECT_EQ(HttpAddResponseHeaderContentTypeTag(work_, "x.htm\nl", 7, nullptr), 22);
    EXPECT_EQ(work_->headerLength, before);
}

// A formatted piece longer than the transmit area arrives whole, and the
// capture file holds the same bytes.
TEST_F(Response, LongFormattedPieceArrivesWhole) {
    std::string capture = lantern::unit::SandboxDir() + "/capture.html";
    std::string big;
    for (int i = 0; big.size() < 20000; ++i) big += std::to_string(i) + ",";
    big.resize(20000);

    ASSERT_EQ(HttpFileOn(work_, capture.c_str()), 0);
    ASSERT_EQ(HttpOpenResponseHeaderTag(work_, 200), 0);
    ASSERT_EQ(HttpSendDataSprintf(work_, "<%s>", "head"), 0);
    ASSERT_EQ(HttpSendDataSprintf(work_, "%s", big.c_str()), 0);
    ASSERT_EQ(HttpSendDataSprintf(work_, "<%s>", "tail"), 0);
    ASSERT_EQ(HttpEndDataResponse(work_), 0);
    ASSERT_EQ(HttpFileOff(work_), 0);

    std::string got = Received();
    size_t bodyAt = got.find("\r\n\r\n");
    ASSERT_NE(bodyAt, std::string::npos);
    EXPECT_EQ(Unchunk(got.substr(bodyAt + 4)), "<head>" + big + "<tail>");

    FILE *file = std::fopen(capture.c_str(), "r");
    ASSERT_NE(file, nullptr);
    std::string captured(30000, '\0');
    captured.resize(std::fread(captured.data(), 1, captured.size(), file));
    std::fclose(file);
    EXPECT_EQ(captured, "<head>" + big + "<tail>");
}

// Copied, lent and borrowed data keep their order across flushes.
TEST_F(Response, DataPathsKeepOrder) {
    std::string copied(5000, 'a'), lent(7000, 'b');
    ASSERT_EQ(HttpOpenResponseHeaderTag(work_, 200), 0);
    ASSERT_EQ(HttpSendDataResponse(work_, copied.data(), static_cast<int>(copied.size())), 0);
    ASSERT_EQ(HttpSendDataResponseNoCopy(work_, lent.data(), static_cast<int>(lent.size())), 0);
    uint32_t length = 0;
    char *area = HttpReturnDataTxBuffer(work_, &length);
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(length, 12288u);
    std::memcpy(area, "borrowed", 8);
    ASSERT_EQ(HttpSendDataTxBuffer(work_, 8), 0);
    ASSERT_EQ(HttpEndDataResponse(work_), 0);
    std::string got = Received();
    EXPECT_EQ(Unchunk(got.substr(got.find("\r\n\r\n") + 4)), copied + lent + "borrowed");
}

TEST_F(Response, ReadyMadeAnswers) {
    lantern::SetServerNodeName("unit-node");
    const std::string page =
        "<HTML><HEAD><TITLE>Brellow Server unit-node</TITLE></HEAD>\n"
        "<BODY><font size=+2><p>Page not found.</font></BODY></HTML>\r\n\r\n";
    char size[8];
    std::snprintf(size, sizeof size, "%zx", page.size());

    ASSERT_EQ(HttpSendErrorResponse(work_, 404), 0);
    ASSERT_EQ(HttpEndDataResponse(work_), 0);
    EXPECT_EQ(ReceivedMasked(), "HTTP/1.1 404 Not found\r\n" + kHead200.substr(17) +
                                    "Transfer-Encoding: Chunked\r\nConnection: close\r\n\r\n" +
                                    size + "\r\n" + page + "\r\n0\r\n\r\n");
    EXPECT_FALSE(KeptAlive());

    TearDown();
    SetUp();
    ASSERT_EQ(HttpSendPackage(work_, "hello", 5), 0);
    EXPECT_EQ(ReceivedMasked(), kHead200 +
                                    "Content-type: text/html\r\nContent-length: 5\r\n"
                                    "Connection: Keep-Alive\r\n\r\nhello");
    EXPECT_EQ(HttpEndDataResponse(work_), 108);
    EXPECT_EQ(HttpSendPackage(work_, "again", 5), 13);

    TearDown();
    SetUp();
    // 401 sends what the login code prepared: here the way to the login page.
    ASSERT_EQ(HttpSendErrorResponse(work_, 401), 0);
    EXPECT_EQ(ReceivedMasked(), "HTTP/1.1 302 Object Moved Temporarily\r\n" + kHead200.substr(17) +
                                    "Location: http://0.0.0.0:0/_LOGIN_SERVER_\r\n"
                                    "Set-Cookie: lanternWMLlogin= ; path=/; expires=Friday, "
                                    "01-Jan-1999 00:00:00 GMT; HttpOnly; Secure\r\n"
                                    "Connection: close\r\n\r\n");
    EXPECT_EQ(HttpSendErrorResponse(work_, 500), 13);
}

TEST_F(Response, CaptureHonoursFileOffAndPause) {
    std::string path = lantern::unit::SandboxDir() + "/paused.txt";
    FileOffFlag = 1;
    EXPECT_EQ(HttpFileOn(work_, path.c_str()), 0);
    EXPECT_EQ(work_->captureFile, nullptr);
    FileOffFlag = 0;

    ASSERT_EQ(HttpFileOn(work_, path.c_str()), 0);
    ASSERT_EQ(HttpOpenResponseHeaderTag(work_, 200), 0);
    ASSERT_EQ(HttpSendDataSprintf(work_, "seen "), 0);
    ASSERT_EQ(HttpFilePause(work_, 1), 0);
    ASSERT_EQ(HttpSendDataSprintf(work_, "client only "), 0);
    ASSERT_EQ(HttpFileWrite(work_, "file only ", 10), 0);
    ASSERT_EQ(HttpFilePause(work_, 0), 0);
    ASSERT_EQ(HttpFileSprintf(work_, "%d", 42), 0);
    ASSERT_EQ(HttpFileOff(work_), 0);
    ASSERT_EQ(HttpEndDataResponse(work_), 0);
    EXPECT_EQ(lantern::unit::ReadSandboxFile("/paused.txt"), "seen file only 42");

    EXPECT_EQ(HttpFileOn(work_, "/nonexistent-dir/x"), ENOENT);
    EXPECT_EQ(work_->captureFile, nullptr);
}

// What a handler sends, held or not: the same bytes, and with the head held
// the head shares its write with the data that follows it. A datagram-like
// socket pair shows each write as one message.
struct HeldHeadCase {
    const char *name;
    void (*send)(lantern_work_object *work);
    size_t heldWrites;
};

std::vector<std::string> WritesOf(void (*send)(lantern_work_object *), bool hold) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) return {};
    WorkObject *work = lantern::AllocateObjectForWorker(0);
    work->socket = fds[0];
    work->versionMajor = work->versionMinor = 1;
    work->flags |= lantern::kWorkKeepAlive;
    lantern::HoldResponseHead(work, hold);
    send(work);
    lantern::HoldResponseHead(work, false);
    HttpEndDataResponse(work);
    lantern::FreeObjectForWorker(work);
    std::vector<std::string> writes;
    std::vector<char> buffer(262144);
    for (ssize_t n; (n = recv(fds[1], buffer.data(), buffer.size(), MSG_DONTWAIT)) > 0;)
        writes.push_back(std::regex_replace(std::string(buffer.data(), static_cast<size_t>(n)),
                                            std::regex("Date: [^\r]*\r\n"), "Date: *\r\n"));
    close(fds[0]);
    close(fds[1]);
    return writes;
}

TEST(ResponseHeldHead, SameBytesFewerWrites) {
    static const std::string lent(7000, 'b'), many(6000, 'c');
    const HeldHeadCase cases[] = {
        {"small page: one write",
         [](lantern_work_object *w) {
             HttpSendSuccessfulResponse(w, HttpReturnString(5));
             HttpSendDataSprintf(w, "%s", "<html>hello</html>");
         },
         1},
        {"head and nothing else",
         [](lantern_work_object *w) { HttpSendSuccessfulResponse(w, HttpReturnString(5)); }, 1},
        // Its data is framed with the head, so only the last chunk follows.
        {"error page from a handler", [](lantern_work_object *w) { HttpSendErrorResponse(w, 404); },
         2},
        {"an explicit flush sends the head at once",
         [](lantern_work_object *w) {
             HttpSendSuccessfulResponse(w, HttpReturnString(5));
             HttpSendDataFlush(w);
             HttpSendDataSprintf(w, "%s", "later");
         },
         2},
        {"lent bytes join the head without a copy",
         [](lantern_work_object *w) {
             HttpSendSuccessfulResponse(w, HttpReturnString(0));
             HttpSendDataResponseNoCopy(w, lent.data(), static_cast<int>(lent.size()));
         },
         2},
        {"the borrowed area is free of the head",
         [](lantern_work_object *w) {
             HttpSendSuccessfulResponse(w, HttpReturnString(0));
             uint32_t length = 0;
             char *area = HttpReturnDataTxBuffer(w, &length);
             std::memcpy(area, "borrowed", 8);
             HttpSendDataTxBuffer(w, 8);
         },
         2},
        {"more than the data area beside a head",
         [](lantern_work_object *w) {
             HttpSendSuccessfulResponse(w, HttpReturnString(0));
             HttpSendDataResponse(w, many.data(), static_cast<int>(many.size()));
         },
         1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto plain = WritesOf(c.send, false);
        const auto held = WritesOf(c.send, true);
        std::string plainBytes, heldBytes;
        for (const auto &w : plain) plainBytes += w;
        for (const auto &w : held) heldBytes += w;
        ASSERT_FALSE(plainBytes.empty());
        EXPECT_EQ(heldBytes, plainBytes);
        EXPECT_EQ(held.size(), c.heldWrites);
    }
}

}  // namespace
