// The daemon's HTTP client, driven from test-module pages inside a real
// daemon, against real peers: a second daemon, nginx and a python3 peer.
#include "http_client.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <string>
#include <vector>

#include "peers.h"
#include "sandbox.h"

namespace lantern::test {

namespace {

class HttpClient : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        nginx_ = new NginxPeer;
        ASSERT_TRUE(nginx_->start());
        peer_ = new Sandbox;
        peerPlain_ = FreePort();
        peerTls_ = FreePort();
        StartDaemon(*peer_, peerPlain_, peerTls_);
        box_ = new Sandbox;
        port_ = FreePort();
        StartDaemon(*box_, port_, FreePort(), "RequestHeaderTimeout 5\nRequestBodyTimeout 5\n");
    }
    static void TearDownTestSuite() {
        for (Sandbox *b : {box_, peer_}) {
            b->signal(SIGTERM);
            EXPECT_EQ(b->waitExit(), 1);
            delete b;
        }
        delete nginx_;
    }
    static std::string Fetch(const std::string &query) { return Page(port_, "/fetch?" + query); }

    static NginxPeer *nginx_;
    static Sandbox *peer_, *box_;
    static int peerPlain_, peerTls_, port_;
};
NginxPeer *HttpClient::nginx_ = nullptr;
Sandbox *HttpClient::peer_ = nullptr;
Sandbox *HttpClient::box_ = nullptr;
int HttpClient::peerPlain_ = 0, HttpClient::peerTls_ = 0, HttpClient::port_ = 0;

std::string Report(int status, const std::string &body, const std::string &version,
                   const std::string &text, const std::string &server, const std::string &type,
                   const std::string &length, const std::string &encoding,
                   const std::string &connection) {
    char line[1400];
    snprintf(line, sizeof line,
             "status=%d len=%zu fnv=%08x end=61 version=%s text=%s server=%s ct=%s cl=%s te=%s "
             "conn=%s body=%s\n",
             status, body.size(), Fnv(body), version.c_str(), text.c_str(), server.c_str(),
             type.c_str(), length.c_str(), encoding.c_str(), connection.c_str(),
             body.size() <= 200 ? body.c_str() : "-");
    return line;
}

// Every framing from both peers, plain and TLS, in each of the three ways of
// calling: synchronous, callbacks awaited by the caller, and chained callbacks
// that read the body and close the connection from inside the callback.
TEST_F(HttpClient, RepliesOfEveryFramingArriveWholeInEveryMode) {
    const std::string hello =
        "<html><head><title>Hello</title></head><body><p>Hello from the test "
        "module.</p></body></html>\n";
    const std::string big = nginx_->bigFile();
    struct Case {
        const char *what;
        int port;
        bool tls;
        std::string query;
        std::string expected;  // without the server name where it varies
    };
    const std::string nginxPlain = "port=" + std::to_string(nginx_->plainPort());
    const std::string nginxTls = "tls=1&port=" + std::to_string(nginx_->tlsPort());
    const std::string peerPlain = "port=" + std::to_string(peerPlain_);
    const std::string peerTls = "tls=1&port=" + std::to_string(peerTls_);
    const Case cases[] = {
        {"nginx static file, length-delimited and streamed", 0, false,
         nginxPlain + "&path=/big.bin",
         Report(200, big, "HTTP/1.1", "OK", "*", "application/octet-stream", "200000", "-",
                "keep-alive")},
        {"nginx chunked", 0, false, nginxPlain + "&path=/ssi/page.html",
         Report(200, nginx_->ssiBody("127.0.0.1"), "HTTP/1.1", "OK", "*", "text/html", "-",
                "chunked", "keep-alive")},
        {"nginx read to the close", 0, false, nginxPlain + "&path=/ssi/page.html&version=HTTP/1.0",
         Report(200, nginx_->ssiBody("127.0.0.1"), "HTTP/1.1", "OK", "*", "text/html", "-", "-",
                "close")},
        {"nginx over TLS", 0, true, nginxTls + "&path=/big.bin",
         Report(200, big, "HTTP/1.1", "OK", "*", "application/octet-stream", "200000", "-",
                "keep-alive")},
        {"daemon, length-delimited", 0, false, peerPlain + "&path=/length",
         Report(200, "exactly twenty bytes", "HTTP/1.1", "OK", "Brellow HTTP Stack",
                "application/octet-stream", "20", "-", "close")},
        {"daemon, read to the close", 0, false, peerPlain + "&path=/hello",
         Report(200, hello, "HTTP/1.1", "OK", "Brellow HTTP Stack", "text/html", "-", "-",
                "close")},
        {"daemon, chunked when kept alive", 0, false,
         peerPlain + "&path=/hello&header=" + UrlEncode("Connection: Keep-Alive"),
         Report(200, hello, "HTTP/1.1", "OK", "Brellow HTTP Stack", "text/html", "-", "Chunked",
                "Keep-Alive")},
        {"daemon over TLS, 404", 0, true, peerTls + "&path=/missing",
         Report(404, "", "HTTP/1.1", "Not found", "Brellow HTTP Stack", "-", "-", "-", "close")},
    };
    for (const Case &c : cases) {
        for (const char *mode : {"sync", "callback", "chain"}) {
            SCOPED_TRACE(std::string(c.what) + " / " + mode);
            std::string got = Fetch(c.query + "&mode=" + mode);
            std::string expected = c.expected;
            // nginx names its version in the Server line.
            if (auto at = expected.find("server=*"); at != std::string::npos) {
                auto from = got.find("server=");
                ASSERT_NE(from, std::string::npos) << got;
                auto to = got.find(' ', from);
                expected.replace(at, 8, got.substr(from, to - from));
                EXPECT_EQ(got.substr(from, 13), "server=nginx/");
            }
            if (std::string(c.what).find("404") != std::string::npos) {
                // The 404 page has a body of its own; compare the head part.
                EXPECT_EQ(got.substr(0, 11), "status=404 ") << got;
                EXPECT_NE(got.find("server=Brellow HTTP Stack"), std::string::npos) << got;
                continue;
            }
            EXPECT_EQ(got, expected);
        }
    }
}

TEST_F(HttpClient, KeptAliveConnectionCarriesASecondRequestThatClosesIt) {
    std::string got = Fetch("port=" + std::to_string(nginx_->plainPort()) + "&path=/conn&repeat=3");
    std::vector<std::string> replies;
    for (size_t at = got.find("status="); at != std::string::npos;) {
        size_t next = got.find("status=", at + 1);
        replies.push_back(got.substr(at, next == std::string::npos ? next : next - at));
        at = next;
    }
    ASSERT_EQ(replies.size(), 3u) << got;
    auto connection = [](const std::string &reply) {
        auto at = reply.find("body=conn=") + 10;
        return reply.substr(at, reply.find(' ', at) - at);
    };
    // Two replies on one nginx connection; the second request said "close",
    // so the third goes out on a new connection.
    EXPECT_NE(replies[0].find("conn=keep-alive body=conn=" + connection(replies[0]) + " req=1\n"),
              std::string::npos)
        << got;
    EXPECT_NE(replies[1].find("conn=close body=conn=" + connection(replies[0]) + " req=2\n"),
              std::string::npos)
        << got;
    EXPECT_NE(replies[2].find(" req=1\n"), std::string::npos) << got;
    EXPECT_NE(connection(replies[2]), connection(replies[0]));
}

TEST_F(HttpClient, AReplyThatIsNotHttpGives400) {
    PeerProcess peer;
    const int port = FreePort();
    ASSERT_TRUE(peer.start(
        {"/usr/bin/python3", SupportScript("reply_server.py"), std::to_string(port), "not-http"},
        true));
    for (const char *mode : {"sync", "callback", "chain"}) {
        SCOPED_TRACE(mode);
        EXPECT_EQ(Fetch("port=" + std::to_string(port) + "&path=/&mode=" + mode), "error=400\n");
    }
}

TEST_F(HttpClient, ConnectFailuresAreReportedNotHidden) {
    const int closed = FreePort();
    EXPECT_EQ(Fetch("port=" + std::to_string(closed) + "&path=/"), "error=111\n");
    EXPECT_EQ(Fetch("port=" + std::to_string(closed) + "&path=/&mode=chain"), "error=111\n");
    EXPECT_EQ(Fetch("host=no.such.host.invalid&port=80&path=/"), "connect=22\n");
}

// The call-order contract on a live connection, and a close that has to wait
// for an asynchronous reply still being read (the peer answers after 1 s).
TEST_F(HttpClient, CallOrderIsEnforcedAndCloseWaitsForTheAsynchronousReply) {
    PeerProcess slow;
    const int port = FreePort();
    ASSERT_TRUE(slow.start(
        {"/usr/bin/python3", SupportScript("reply_server.py"), std::to_string(port), "slow", "1"},
        true));
    std::string got = Page(port_, "/clientchecks?port=" + std::to_string(port));
    std::string expected =
        "read_before_reply=13\nread_reserved=22\nopen_crlf_path=22\nopen=0\nagent_first=0\n"
        "agent_second=13\ncredentials_512=105\nset_option=0\nset_option_size=22\n"
        "set_option_other=22\nquery_option=0\nquery_value=7\nquery_size=4\nquery_small=22\n"
        "query_before_reply=61\nsend=0\nreply_async=0\nsend_while_busy=13\nclose=0\n"
        "callback_done_at_close=1\n";
    ASSERT_EQ(got.substr(0, expected.size()), expected) << got;
    const long waited = std::stol(got.substr(got.find("close_waited_ms=") + 16));
    EXPECT_GE(waited, 1000);  // the reply's delay plus the callback's own 300 ms
}

}  // namespace
}  // namespace lantern::test
