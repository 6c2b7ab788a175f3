// Request framing judged against nginx: the same bytes go to both servers.
// A malformed or ambiguous request must be refused and the connection closed
// by both, and the GET pipelined behind it never served by the daemon; valid
// requests, sent at once or byte by byte, must be served by both.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "http_client.h"
#include "peers.h"
#include "sandbox.h"

namespace lantern::test {
namespace {

// The daemon keeps a connection only when asked to, so every request asks.
const std::string kPipelinedGet =
    "GET /hello HTTP/1.1\r\nHost: t\r\nConnection: keep-alive\r\n\r\n";

std::string Post(const std::string &headers, const std::string &body) {
    return "POST /body HTTP/1.1\r\nHost: t\r\nConnection: keep-alive\r\n" + headers + "\r\n" + body;
}

std::string Chunked(const std::string &body) {
    return Post("Transfer-Encoding: chunked\r\n", body);
}

// What a server made of the bytes: the statuses of its answers in order and
// whether it closed the connection afterwards.
struct Outcome {
    std::vector<int> statuses;
    bool closed = false;
};

Outcome Exchange(int port, const std::string &bytes, bool byteByByte, size_t expected) {
    Outcome out;
    RawClient c(port);
    if (!c.connected()) return out;
    if (byteByByte) {
        c.sendAtOnce();
        for (char b : bytes)
            if (!c.send(std::string(1, b))) break;
    } else {
        c.send(bytes);
    }
    while (out.statuses.size() < expected) {
        Response r = c.readResponse(5000);
        if (r.status == 0) break;
        out.statuses.push_back(r.status);
        if (!r.complete) break;
    }
    // Only a refusal is expected to close; a kept connection would only wait here.
    if (out.statuses.size() < expected) out.closed = c.closedByPeer(3000);
    return out;
}

std::string Show(const Outcome &o) {
    std::string text;
    for (int s : o.statuses) text += std::to_string(s) + " ";
    return text + (o.closed ? "closed" : "open");
}

class Framing : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // nginx as the reference, with pages of the same names as the test module's.
        nginx_ = new NginxPeer;
        ASSERT_TRUE(
            nginx_->start("    location = /hello { return 200 \"hello\\n\"; }\n"
                          "    location = /body { return 200 \"body\\n\"; }\n"));
        box_ = new Sandbox;
        port_ = FreePort();
        box_->writeConfig("addr 127.0.0.1:" + std::to_string(port_) + "\n" +
                          "RequestHeaderTimeout 5\nKeepAliveTimeout 5\nRequestBodyTimeout 5\n" +
                          box_->installTestModule());
        box_->start();
        ASSERT_TRUE(box_->waitForPidFile()) << box_->output();
    }
    static void TearDownTestSuite() {
        box_->signal(SIGTERM);
        EXPECT_EQ(box_->waitExit(), 1);
        delete box_;
        delete nginx_;
    }
    static NginxPeer *nginx_;
    static Sandbox *box_;
    static int port_;
};
NginxPeer *Framing::nginx_ = nullptr;
Sandbox *Framing::box_ = nullptr;
int Framing::port_ = 0;

TEST_F(Framing, AmbiguousRequestsAreRefusedAndClosedAsNginxDoes) {
    const std::string end = "0\r\n\r\n";
    const struct Case {
        const char *family;
        std::string request;
    } cases[] = {
        {"empty length beside chunked",
         Post("Content-Length:\r\nTransfer-Encoding: chunked\r\n", end)},
        {"length beside chunked", Post("Content-Length: 5\r\nTransfer-Encoding: chunked\r\n", end)},
        {"chunked, identity", Post("Transfer-Encoding: chunked, identity\r\n", end)},
        {"identity, chunked", Post("Transfer-Encoding: identity, chunked\r\n", end)},
        {"unknown coding", Post("Transfer-Encoding: gzip\r\n", "")},
        {"two lengths", Post("Content-Length: 5\r\nContent-Length: 6\r\n", "hello!")},
        {"NUL in a field line",
         std::string("GET /hello HTTP/1.1\r\nHost: t\r\nX-A: a\0b\r\n\r\n", 42)},
        {"chunk size beyond 64 bits", Chunked("10000000000000000005\r\nhello\r\n" + end)},
        {"second coding line",
         Post("Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n", end)},
        {"coding in HTTP/1.0",
         "POST /body HTTP/1.0\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n" + end},
        {"bare CR in a field line", "GET /hello HTTP/1.1\r\nHost: t\r\nX-A: a\rb\r\n\r\n"},
        {"bare CR ending the request line", "GET /hello HTTP/1.1\rHost: t\r\n\r\n"},
        {"folded field line", "GET /hello HTTP/1.1\r\nHost: t\r\nX-A: a\r\n b\r\n\r\n"},
        {"blank before the colon", "GET /hello HTTP/1.1\r\nHost : t\r\n\r\n"},
        {"chunk data without its CRLF", Chunked("5\r\nhelloXX0\r\n\r\n")},
        {"chunk size not hexadecimal", Chunked("zz\r\nx\r\n" + end)},
        {"bare CR in a chunk extension", Chunked("5;a\rb\r\nhello\r\n" + end)},
        {"junk after the version", "GET /hello HTTP/1.1 junk\r\nHost: t\r\n\r\n"},
        {"HTTP/9.9", "GET /hello HTTP/9.9\r\nHost: t\r\n\r\n"},
        {"HTTP/2.0", "GET /hello HTTP/2.0\r\nHost: t\r\n\r\n"},
        {"control byte in the target", std::string("GET /he\x01llo HTTP/1.1\r\nHost: t\r\n\r\n")},
        {"blank in the target", "GET /he llo HTTP/1.1\r\nHost: t\r\n\r\n"},
        {"tab in the target", "GET /he\tllo HTTP/1.1\r\nHost: t\r\n\r\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.family);
        const std::string bytes = c.request + kPipelinedGet;
        const Outcome reference = Exchange(nginx_->plainPort(), bytes, false, 2);
        // The table holds only what the reference refuses.
        ASSERT_EQ(reference.statuses.size(), 1u) << Show(reference);
        ASSERT_GE(reference.statuses[0], 400) << Show(reference);
        ASSERT_TRUE(reference.closed);
        const Outcome daemon = Exchange(port_, bytes, false, 2);
        ASSERT_EQ(daemon.statuses.size(), 1u) << Show(daemon);  // the pipelined GET is not served
        EXPECT_EQ(daemon.statuses[0], reference.statuses[0]) << Show(daemon);
        EXPECT_TRUE(daemon.closed);
    }
}

TEST_F(Framing, ValidRequestsAreServedAsNginxServesThem) {
    const struct Case {
        const char *family;
        std::string request;
        size_t answers;
    } cases[] = {
        {"pipelined GETs", kPipelinedGet + kPipelinedGet, 2},
        {"bare line feeds", "GET /hello HTTP/1.1\nHost: t\nConnection: keep-alive\n\n", 1},
        {"length-framed body", Post("Content-Length: 5\r\n", "hello"), 1},
        {"chunked body", Chunked("5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n"), 1},
        {"chunk extensions", Chunked("5;name=value;flag\r\nhello\r\n0;last\r\n\r\n"), 1},
        {"trailers", Chunked("5\r\nhello\r\n0\r\nX-Sum: 1\r\nX-Other: two\r\n\r\n"), 1},
        {"chunked in upper case", Post("Transfer-Encoding: CHUNKED\r\n", "1\r\nx\r\n0\r\n\r\n"), 1},
    };
    for (bool byteByByte : {false, true}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.family) + (byteByByte ? ", byte by byte" : ", at once"));
            // Each followed by a GET on the same connection: both must be answered.
            const std::string bytes = c.request + kPipelinedGet;
            const size_t expected = c.answers + 1;
            const Outcome reference = Exchange(nginx_->plainPort(), bytes, byteByByte, expected);
            const Outcome daemon = Exchange(port_, bytes, byteByByte, expected);
            EXPECT_EQ(reference.statuses, std::vector<int>(expected, 200)) << Show(reference);
            EXPECT_EQ(daemon.statuses, reference.statuses) << Show(daemon);
        }
    }
    // The body the handler gets is the chunks' data, trailers dropped.
    RawClient c(port_);
    ASSERT_TRUE(c.send(Chunked("5;x=1\r\nhello\r\n0\r\nX-Sum: 1\r\n\r\n") + kPipelinedGet));
    EXPECT_EQ(c.readResponse().body.substr(0, 19), "bytes=5 pieces=1 fn");
    EXPECT_EQ(c.readResponse().status, 200);
}

TEST_F(Framing, ABodyOnAGetEndsTheConnection) {
    // The daemon does not read bodies of GETs: their bytes must never be taken
    // for a request of their own.
    RawClient c(port_);
    ASSERT_TRUE(
        c.send("GET /hello HTTP/1.1\r\nHost: t\r\nConnection: Keep-Alive\r\n"
               "Content-Length: " +
               std::to_string(kPipelinedGet.size()) + "\r\n\r\n" + kPipelinedGet));
    Response r = c.readResponse();
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.headers["connection"], "close");
    EXPECT_TRUE(c.closedByPeer());
}

}  // namespace
}  // namespace lantern::test
