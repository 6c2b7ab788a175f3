// Requests end to end: raw bytes to the real daemon serving the test module.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "http_client.h"
#include "sandbox.h"

namespace lantern::test {
namespace {

constexpr char kHelloPage[] =
    "<html><head><title>Hello</title></head><body><p>Hello from the test "
    "module.</p></body></html>\n";

std::string Hex(size_t n) {
    char text[32];
    snprintf(text, sizeof text, "%zx", n);
    return text;
}

uint32_t Fnv1a(const std::string &data) {
    uint32_t h = 2166136261u;
    for (unsigned char c : data) {
        h ^= c;
        h *= 16777619u;
    }
    return h;
}

std::string BodyReport(const std::string &body, int pieces) {
    char text[128];
    snprintf(text, sizeof text, "bytes=%zu pieces=%d fnv=%08x end=61\n", body.size(), pieces,
             Fnv1a(body));
    return text;
}

std::string Get(const std::string &path, const std::string &extra = "") {
    return "GET " + path + " HTTP/1.1\r\nHost: test\r\nConnection: Keep-Alive\r\n" + extra + "\r\n";
}

std::string Post(const std::string &path, const std::string &headers, const std::string &body) {
    return "POST " + path + " HTTP/1.1\r\nHost: test\r\nConnection: Keep-Alive\r\n" + headers +
           "\r\n" + body;
}

// One daemon with the test module for the whole suite: the tests only talk to it.
class Requests : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        box_ = new Sandbox;
        plain_ = FreePort();
        tls_ = FreePort();
        box_->writeConfig("addr 127.0.0.1:" + std::to_string(plain_) + "\n" +
                          "addr 127.0.0.1:" + std::to_string(tls_) +
                          " keyfile=/etc/opt/tarvek/lanternd/server.key"
                          " certfile=/etc/opt/tarvek/lanternd/server.pem\n" +
                          "RequestHeaderTimeout 2\nKeepAliveTimeout 2\nRequestBodyTimeout 2\n" +
                          box_->installTestModule());
        box_->start();
        ASSERT_TRUE(box_->waitForPidFile()) << box_->output();
    }
    static void TearDownTestSuite() {
        box_->signal(SIGTERM);
        EXPECT_EQ(box_->waitExit(), 1);
        delete box_;
    }
    static Sandbox *box_;
    static int plain_, tls_;
};
Sandbox *Requests::box_ = nullptr;
int Requests::plain_ = 0;
int Requests::tls_ = 0;

TEST_F(Requests, PipelinedGetsAreServedInOrderOnOneConnectionWithExactBytes) {
    RawClient c(plain_);
    ASSERT_TRUE(c.send(Get("/hello") + Get("/query?a=1&b=2", "User-Agent: probe\r\n")));
    Response first = c.readResponse();
    const std::string page = kHelloPage;
    EXPECT_EQ(MaskDate(first.raw),
              "HTTP/1.1 200 OK\r\nServer: Brellow HTTP Stack\r\nDate: *\r\n"
              "X-Frame-Options: sameorigin\r\nX-Content-Type-Options: nosniff\r\n"
              "Referrer-Policy: same-origin\r\nContent-type: text/html\r\n"
              "Connection: Keep-Alive\r\nTransfer-Encoding: Chunked\r\n\r\n" +
                  Hex(page.size()) + "\r\n" + page + "\r\n0\r\n\r\n");
    Response second = c.readResponse();
    EXPECT_EQ(second.status, 200);
    EXPECT_EQ(second.body,
              "method=0 version=1.1 rights=0x0 path=/query query=?a=1&b=2 agent=probe\n");
    // Still open for a third request.
    ASSERT_TRUE(c.send(Get("/hello")));
    EXPECT_EQ(c.readResponse().body, page);
}

TEST_F(Requests, HeadsEndedByBareLineFeedsAreComplete) {
    RawClient c(plain_);
    ASSERT_TRUE(c.send("GET /query HTTP/1.1\nHost: test\r\n\n"));
    Response r = c.readResponse();
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.headers["connection"], "close");  // no keep-alive asked for
}

TEST_F(Requests, MalformedHeadsGetTheirStatus) {
    struct Case {
        std::string request;
        std::string statusLine;
        bool closes;
    };
    const std::string url2084 = "/query?" + std::string(2084 - 7, 'u');
    const Case cases[] = {
        {std::string(8193, 'a'), "HTTP/1.1 413 Request entity was too large", true},
        {"GETX / HTTP/1.1\r\nHost: t\r\n\r\n", "HTTP/1.1 400 Bad request", true},
        {"GET /query HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad request", true},  // no header line
        {"GET /query HTTP/x.1\r\nHost: t\r\n\r\n", "HTTP/1.1 400 Bad request", true},
        {"GET " + url2084 + "u HTTP/1.1\r\nHost: t\r\n\r\n", "HTTP/1.1 400 Bad request", true},
        {"GET //x HTTP/1.1\r\nHost: t\r\nConnection: Keep-Alive\r\n\r\n",
         "HTTP/1.1 405 Method Not Allowed", true},
        {"HEAD /hello HTTP/1.1\r\nHost: t\r\n\r\n", "HTTP/1.1 405 Method Not Allowed", true},
        {"PUT /hello HTTP/1.1\r\nHost: t\r\nConnection: Keep-Alive\r\nContent-Length: 0\r\n\r\n",
         "HTTP/1.1 405 Method Not Allowed", true},
        // A page that needs a login, asked for over plain HTTP: off to the TLS port.
        {"GET /secret HTTP/1.1\r\nHost: t\r\n\r\n", "HTTP/1.1 302 Object Moved Temporarily", true},
        {"GET /" + std::string(2090, 'v') + " HTTP/1.1\r\nHost: t\r\n\r\n",
         "HTTP/1.1 400 Bad request", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.request.substr(0, 60));
        RawClient client(plain_);
        ASSERT_TRUE(client.send(c.request));
        Response r = client.readResponse();
        EXPECT_EQ(r.statusLine, c.statusLine);
        if (c.closes) {
            EXPECT_TRUE(client.closedByPeer());
        }
    }
    RawClient ok(plain_);
    ASSERT_TRUE(ok.send("GET " + url2084 + " HTTP/1.1\r\nHost: t\r\n\r\n"));
    EXPECT_EQ(ok.readResponse().status, 200);
}

TEST_F(Requests, PostBodiesArriveWholeHoweverTheyAreSent) {
    const std::string body = "name=value&other=" + std::string(300, 'z');
    {
        SCOPED_TRACE("with the head");
        RawClient c(plain_);
        ASSERT_TRUE(
            c.send(Post("/body", "Content-Length: " + std::to_string(body.size()) + "\r\n", body)));
        EXPECT_EQ(c.readResponse().body, BodyReport(body, 1));
    }
    {
        SCOPED_TRACE("in pieces");
        RawClient c(plain_);
        ASSERT_TRUE(
            c.send(Post("/body", "Content-Length: " + std::to_string(body.size()) + "\r\n", "")));
        for (size_t at = 0; at < body.size(); at += 100) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            ASSERT_TRUE(c.send(body.substr(at, 100)));
        }
        EXPECT_EQ(c.readResponse().body, BodyReport(body, 1));
    }
    {
        SCOPED_TRACE("chunked, then a pipelined request");
        RawClient c(plain_);
        ASSERT_TRUE(
            c.send(Post("/body", "Transfer-Encoding: chunked\r\n", "5\r\nhello\r\n0\r\n\r\n") +
                   Get("/hello")));
        EXPECT_EQ(c.readResponse().body, BodyReport("hello", 1));
        EXPECT_EQ(c.readResponse().body, kHelloPage);
    }
    {
        SCOPED_TRACE("chunked in several reads");
        RawClient c(plain_);
        ASSERT_TRUE(c.send(Post("/body", "Transfer-Encoding: chunked\r\n", "3;ext=1\r\nabc")));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_TRUE(c.send("\r\n10\r\n0123456789abcdef\r\n"));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_TRUE(c.send("0\r\n\r\n"));
        // The chunks' data is handed over as one piece.
        EXPECT_EQ(c.readResponse().body, BodyReport("abc0123456789abcdef", 1));
    }
}

TEST_F(Requests, LargeBodiesAreStreamedInPiecesToMethodsThatAllowIt) {
    std::string body(1 << 20, '\0');
    for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 26);
    RawClient c(plain_);
    ASSERT_TRUE(
        c.send(Post("/bigbody", "Content-Length: " + std::to_string(body.size()) + "\r\n", body)));
    Response r = c.readResponse();
    EXPECT_EQ(r.status, 200);
    // 16 pieces of 65,536 bytes at most: the body is never held whole.
    EXPECT_EQ(r.body.substr(0, r.body.find(" pieces")), "bytes=1048576");
    EXPECT_NE(
        r.body.find("fnv=" + BodyReport(body, 0).substr(BodyReport(body, 0).find("fnv=") + 4, 8)),
        std::string::npos);
    int pieces = std::atoi(r.body.c_str() + r.body.find("pieces=") + 7);
    EXPECT_GE(pieces, 16);
    ASSERT_TRUE(c.send(Get("/hello")));
    EXPECT_EQ(c.readResponse().body, kHelloPage);
}

TEST_F(Requests, BadlyFramedBodiesAreRefusedAndClosed) {
    struct Case {
        std::string headers;
        std::string body;
        std::string statusLine;
    };
    const Case cases[] = {
        {"", "", "HTTP/1.1 411 The server refused to accept request w/o a length"},
        {"Transfer-Encoding: gzip\r\n", "", "HTTP/1.1 501 Method or service not implemented"},
        {"Content-Length: 12abc\r\n", "", "HTTP/1.1 400 Bad request"},
        {"Content-Length: 4294967296\r\n", "", "HTTP/1.1 400 Bad request"},
        {"Content-Length: 3221225473\r\n", "", "HTTP/1.1 400 Bad request"},
        {"Content-Length: 5\r\nContent-Length: 6\r\n", "hello!", "HTTP/1.1 400 Bad request"},
        {"Content-Length: 5\r\nTransfer-Encoding: chunked\r\n", "hello",
         "HTTP/1.1 400 Bad request"},
        {"Transfer-Encoding: chunked\r\n", "FFFFFFFFFFFFFFFFFFFF\r\nx", "HTTP/1.1 400 Bad request"},
        {"Transfer-Encoding: chunked\r\n", "zz\r\nx", "HTTP/1.1 400 Bad request"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.headers + c.body);
        RawClient client(plain_);
        ASSERT_TRUE(client.send(Post("/body", c.headers, c.body)));
        EXPECT_EQ(client.readResponse().statusLine, c.statusLine);
        EXPECT_TRUE(client.closedByPeer());
    }
}

TEST_F(Requests, VersionDecidesConnectionAndChunking) {
    {
        RawClient c(plain_);
        ASSERT_TRUE(c.send("GET /hello HTTP/1.0\r\nHost: t\r\nConnection: Keep-Alive\r\n\r\n"));
        std::string all = c.readUntilClose();
        EXPECT_EQ(MaskDate(all),
                  "HTTP/1.1 200 OK\r\nServer: Brellow HTTP Stack\r\nDate: *\r\n"
                  "X-Frame-Options: sameorigin\r\nX-Content-Type-Options: nosniff\r\n"
                  "Referrer-Policy: same-origin\r\nContent-type: text/html\r\n"
                  "Connection: close\r\n\r\n" +
                      std::string(kHelloPage));
    }
    {
        RawClient c(plain_);
        ASSERT_TRUE(c.send(Get("/length")));
        Response r = c.readResponse();
        EXPECT_EQ(r.headers["content-length"], "20");
        EXPECT_FALSE(r.chunked);
        EXPECT_EQ(r.body, "exactly twenty bytes");
        ASSERT_TRUE(c.send(Get("/hello")));
        EXPECT_EQ(c.readResponse().status, 200);
    }
}

TEST_F(Requests, ReadyMadeAnswersAndRouting) {
    RawClient c(plain_);
    ASSERT_TRUE(c.send(Get("/missing")));
    Response notFound = c.readResponse();
    EXPECT_EQ(notFound.statusLine, "HTTP/1.1 404 Not found");
    EXPECT_EQ(notFound.headers["connection"], "close");
    char host[256] = "";
    gethostname(host, sizeof host);
    EXPECT_EQ(notFound.body, "<HTML><HEAD><TITLE>Brellow Server " + std::string(host) +
                                 "</TITLE></HEAD>\n<BODY><font size=+2><p>Page not found."
                                 "</font></BODY></HTML>\r\n\r\n");

    struct Case {
        std::string path;
        std::string body;
    };
    const Case cases[] = {
        {"/nothere/a%20b", "fs:/nothere/a b\n"},  // unregistered keyword: the file-system handler
        {"/notices", "notices=19\n"},  // each of the test module's 19 registrations was notified
        {"/large", std::string(20000, 'x') + "\n"},  // a long formatted piece arrives whole
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.path);
        RawClient client(plain_);
        ASSERT_TRUE(client.send(Get(k.path)));
        EXPECT_EQ(client.readResponse().body, k.body);
    }
}

TEST_F(Requests, TlsConnectionsServeTheSamePages) {
    RawClient c(tls_, true);
    ASSERT_TRUE(c.connected());
    ASSERT_TRUE(c.send(Get("/hello") + Get("/query")));
    EXPECT_EQ(c.readResponse().body, kHelloPage);
    EXPECT_EQ(c.readResponse().body,
              "method=0 version=1.1 rights=0x8 path=/query query= agent=-\n");
    const std::string body(200000, 'q');
    ASSERT_TRUE(c.send(Post("/bigbody", "Content-Length: 200000\r\n", body)));
    Response r = c.readResponse();
    EXPECT_EQ(r.body.substr(0, r.body.find(" pieces")), "bytes=200000");
}

TEST_F(Requests, IdleAndSlowClientsAreClosedByTheTimeouts) {
    const auto start = std::chrono::steady_clock::now();
    RawClient idle(plain_), slowHead(plain_), slowBody(plain_), kept(plain_);
    ASSERT_TRUE(slowHead.send("GET /hello HTTP/1.1\r\nHost: t\r\n"));
    ASSERT_TRUE(slowBody.send(Post("/body", "Content-Length: 100\r\n", "only part")));
    ASSERT_TRUE(kept.send(Get("/hello")));
    EXPECT_EQ(kept.readResponse().status, 200);
    for (RawClient *c : {&idle, &slowHead, &slowBody, &kept}) EXPECT_TRUE(c->closedByPeer(8000));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
    // The workers are free again.
    RawClient after(plain_);
    ASSERT_TRUE(after.send(Get("/hello")));
    EXPECT_EQ(after.readResponse().status, 200);
}

TEST_F(Requests, AHeadTrickledLineByLineIsClosedAtTheHeaderTimeout) {
    // One header line every half second: each read comes well within the
    // 2-second time-out, but the head as a whole does not.
    RawClient c(plain_);
    ASSERT_TRUE(c.send("GET /hello HTTP/1.1\r\n"));
    bool closed = false;
    for (int i = 0; i < 30 && !closed; ++i) {
        closed = c.closedByPeer(500);
        if (!closed) c.send("X-Line-" + std::to_string(i) + ": x\r\n");
    }
    EXPECT_TRUE(closed);
}

TEST(Filters, RefusedClientsGetThe403PageAndAreClosed) {
    Sandbox box;
    const int port = FreePort();
    box.writeConfig("addr 127.0.0.1:" + std::to_string(port) + "\nfilteraddr \"10.9.9.9\"\n" +
                    box.installTestModule());
    box.start();
    ASSERT_TRUE(box.waitForPidFile()) << box.output();
    RawClient c(port);
    ASSERT_TRUE(c.send(Get("/hello")));
    Response r = c.readResponse();
    EXPECT_EQ(r.statusLine, "HTTP/1.1 403 Access denied");
    EXPECT_EQ(r.body,
              "<HTML><BODY BGCOLOR=RED><h1>HTTP Error code 403 (Forbidden Access)</h1><HR>\n"
              "<h1>Access to this Brellow Management Portal has been denied by access control "
              "filters set by the Administrator.</h1>\n</body></html>");
    EXPECT_TRUE(c.closedByPeer());
    box.signal(SIGTERM);
    EXPECT_EQ(box.waitExit(), 1);
}

}  // namespace
}  // namespace lantern::test
