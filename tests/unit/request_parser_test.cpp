// The request parser on real work objects: request line, header table, URL and
// keyword, login hand-off, locale and dates; and the query functions handlers
// read the result through.
#include "http/request_parser.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "core/registry.h"
#include "core/work_object.h"
#include "lang/language.h"
#include "lantern/lantern.h"
#include "unit_sandbox.h"

namespace {

using lantern::WorkObject;

int Handler(HWORK, const char *, int, uint32_t) {
    return 200;
}

struct LoginCall {
    std::string token;
};
std::vector<LoginCall> g_logins;
int g_loginStatus = 200;

int RecordingLogin(WorkObject *, const char *token, int length) {
    g_logins.push_back({std::string(token, static_cast<size_t>(length))});
    return g_loginStatus;
}

class RequestParserTest : public ::testing::Test {
  protected:
    void SetUp() override {
        lantern::ResetRegistryForTests();
        for (const char *keyword : {"/", "zlk", "hbxdinv"}) {
            int error = -1;
            const std::string title = std::string("T ") + keyword;
            ASSERT_EQ(RegisterServiceMethod(title.c_str(), keyword,
                                            static_cast<int>(strlen(keyword)), Handler, 0, &error),
                      1);
        }
        g_logins.clear();
        g_loginStatus = 200;
        lantern::SetLoginCheckForTests(RecordingLogin);
        work_ = lantern::AllocateObjectForWorker(0);
        ASSERT_NE(work_, nullptr);
    }
    void TearDown() override {
        lantern::FreeObjectForWorker(work_);
        lantern::SetLoginCheckForTests(nullptr);
        lantern::ResetRegistryForTests();
    }

    int Parse(const std::string &head) {
        EXPECT_LT(head.size(), sizeof work_->requestHeader);
        std::memset(work_->requestHeader, 0, sizeof work_->requestHeader);
        std::memcpy(work_->requestHeader, head.data(), head.size());
        return lantern::parseRequestMsg(work_);
    }

    // The recorded item, or "<absent>".
    std::string Item(int type) const {
        const char *value;
        int length;
        if (!lantern::HeaderValue(work_, type, &value, &length)) return "<absent>";
        return std::string(value, static_cast<size_t>(length));
    }

    std::string Keyword() const {
        return work_->service ? std::string(work_->service->keyword, work_->service->keywordLength)
                              : "<none>";
    }

    WorkObject *work_ = nullptr;
};

TEST_F(RequestParserTest, EveryFailureHasItsStatus) {
    const std::string longWord(lantern::kScratchSize, 'A');
    struct Case {
        std::string head;
        int status;
    } cases[] = {
        {"", 400},
        {" \r\n\t", 400},
        {"GETX / HTTP/1.1\nHost: a\n", 400},
        {"GET", 400},
        {"GET   \nHost: a\n", 400},
        {"GET /abc", 400},
        {"GET / HTTP/x.1\nHost: a\n", 400},
        {"GET / HTTP/1\nHost: a\n", 400},
        {"GET / HTTP/1.\nHost: a\n", 400},
        {"GET / HTTP/99999999999.1\nHost: a\n", 400},
        {"GET / HTTP/1.1\n", 400},
        {"GET / HTTP/1.1", 400},
        {"GET /\n", 400},
        {"GET ftp://host/zlk HTTP/1.1\nHost: a\n", 400},
        {"GET http://host HTTP/1.1\nHost: a\n", 400},
        {longWord + " / HTTP/1.1\nHost: a\n", 414},
        {"GET / HTTP/1.1\n" + longWord + ": x\n", 414},
        {"GET / HTTP/1.1\nAuthorization: " + longWord + "\n", 414},
        {"GET / HTTP/1.1\nAuthorization: Basic " + longWord + "\n", 414},
        {"GET /nothing HTTP/1.1\nHost: a\n", 405},
        {"GET //x HTTP/1.1\nHost: a\n", 405},
        {"GET /?a HTTP/1.1\nHost: a\n", 405},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(Parse(c.head), c.status) << c.head.substr(0, 60);
    }
    EXPECT_TRUE(g_logins.empty());
}

TEST_F(RequestParserTest, HeadWithoutTerminatorIsRefused) {
    std::memset(work_->requestHeader, 'a', sizeof work_->requestHeader);
    EXPECT_EQ(lantern::parseRequestMsg(work_), 400);
}

TEST_F(RequestParserTest, RequestLineVerbAndVersion) {
    struct Case {
        std::string head;
        int method, major, minor;
        std::string versionItem;
    } cases[] = {
        {"get / HTTP/1.1\nHost: a\n", 0, 1, 1, "HTTP/1.1"},
        {"Post /zlk HTTP/1.0\r\nHost: a\r\n\r\n", 2, 1, 0, "HTTP/1.0"},
        {"ORDERPATCH /zlk HTTP/12.34\nHost: a\n", 14, 12, 34, "HTTP/12.34"},
        {"GET /\nHost: a\n", 0, 0, 9, "<absent>"},
        {"GET /zlk?q=HTTP/1.1\r\nHost: a\r\n", 0, 0, 9, "<absent>"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.head);
        ASSERT_EQ(Parse(c.head), 200);
        EXPECT_EQ(work_->method, c.method);
        EXPECT_EQ(work_->versionMajor, c.major);
        EXPECT_EQ(work_->versionMinor, c.minor);
        EXPECT_EQ(Item(HTTP_QUERY_VERSION), c.versionItem);
    }
    // Blanks and the line end after the URL are not part of it.
    for (const char *head :
         {"GET /zlk/a\r\nHost: a\r\n", "GET /zlk/a  \tHTTP/1.1\r\nHost: a\r\n"}) {
        ASSERT_EQ(Parse(head), 200) << head;
        EXPECT_EQ(std::string(work_->path, work_->pathLength), "/zlk/a");
        EXPECT_STREQ(work_->path, "/zlk/a");
    }
}

TEST_F(RequestParserTest, UrlLengthLimit) {
    const std::string prefix = "/zlk/";
    for (size_t length : {size_t{2084}, size_t{2085}}) {
        const std::string url = prefix + std::string(length - prefix.size(), 'u');
        EXPECT_EQ(Parse("GET " + url + " HTTP/1.1\nHost: a\n"), length == 2084 ? 200 : 400)
            << length;
    }
}

TEST_F(RequestParserTest, HeaderTable) {
    ASSERT_EQ(Parse("GET / HTTP/1.1\r\n"
                    "Host:example\r\n"
                    "user-agent:   probe/1 \r\n"
                    "Referer: first\r\n"
                    "REFERER: second\r\n"
                    "Cookie:\r\n"
                    "Content-Type: text/plain\r\n"
                    "X-Unknown: 1\r\n"
                    "\r\n"),
              200);
    EXPECT_EQ(Item(HTTP_QUERY_HOST), "<absent>");  // the name token swallowed the value
    EXPECT_EQ(Item(HTTP_QUERY_USER_AGENT), "probe/1 ");
    EXPECT_EQ(Item(HTTP_QUERY_REFERER), "second");
    // An empty value stays empty and does not take the next line as its value.
    EXPECT_EQ(Item(HTTP_QUERY_COOKIE), "<absent>");
    EXPECT_EQ(Item(HTTP_QUERY_CONTENT_TYPE), "text/plain");
    const std::string raw = Item(HTTP_QUERY_RAW_HEADERS);
    EXPECT_EQ(raw.size(), std::strlen(work_->requestHeader + 16) + 16);  // the whole head
    EXPECT_EQ(raw.substr(0, 10), std::string("GET /\0HTTP", 10));

    int type = -1;
    EXPECT_EQ(lantern::mapTokenToQueryInfoType("if-unmodified-since:", 20, &type), 1);
    EXPECT_EQ(type, 59);
    EXPECT_EQ(lantern::mapTokenToQueryInfoType("Host", 4, &type), 0);
    EXPECT_EQ(lantern::mapTokenToQueryInfoType("AGE:", 4, &type), 1);
    EXPECT_EQ(type, 48);
}

TEST_F(RequestParserTest, FlagsKeepAliveAndStaleState) {
    work_->flags = lantern::kWorkTLS | 0x4;
    work_->ifModifiedSince = 99;
    ASSERT_EQ(Parse("GET / HTTP/1.1\nConnection:  keep-alive, Upgrade\nHost: a\n"), 200);
    EXPECT_EQ(work_->flags, lantern::kWorkTLS | lantern::kWorkKeepAlive);
    EXPECT_EQ(work_->ifModifiedSince, 0);

    // The next request on the same object holds one reference to its service,
    // and the previous one has been given back.
    HSERVICE root = work_->service;
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(lantern::ServiceUseCount(root), 1u);
    work_->flags = 0;
    ASSERT_EQ(Parse("GET /zlk HTTP/1.1\nConnection: close\n"), 200);
    EXPECT_EQ(lantern::ServiceUseCount(root), 0u);
    EXPECT_EQ(lantern::ServiceUseCount(work_->service), 1u);
    EXPECT_EQ(work_->flags & lantern::kWorkKeepAlive, 0u);

    // A request refused early shows nothing of the one before.
    ASSERT_EQ(Parse("BREW / HTTP/1.1\nHost: a\n"), 400);
    EXPECT_EQ(Item(HTTP_QUERY_CONNECTION), "<absent>");
    EXPECT_EQ(work_->service, nullptr);
}

TEST_F(RequestParserTest, KeywordPathAndQuery) {
    struct Case {
        std::string url, keyword, path, query, decoded;
    } cases[] = {
        {"/", "/", "/", "", "/"},
        {"/zlk/page?x=1", "zlk", "/zlk/page", "?x=1", "/zlk/page"},
        {"/zlk#frag", "zlk", "/zlk", "#frag", "/zlk"},
        {"/%7Alk/a%20b", "zlk", "/%7Alk/a%20b", "", "/zlk/a b"},
        {"/zlk=1/x", "zlk", "/zlk=1/x", "", "/zlk=1/x"},
        {"HTTP://host:81/zlk/p?q", "zlk", "/zlk/p", "?q", "/zlk/p"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.url);
        ASSERT_EQ(Parse("GET " + c.url + " HTTP/1.1\nHost: header-host\n"), 200);
        EXPECT_EQ(Keyword(), c.keyword);
        EXPECT_EQ(std::string(work_->path, work_->pathLength), c.path);
        EXPECT_EQ(work_->query ? std::string(work_->query, work_->queryLength) : "", c.query);
        EXPECT_STREQ(work_->decodedPath, c.decoded.c_str());
    }
    // The absolute URL's host replaces the Host header.
    EXPECT_EQ(Item(HTTP_QUERY_HOST), "host:81");
}

TEST_F(RequestParserTest, LoginHandOff) {
    struct Case {
        std::string url, headers;
        std::vector<std::string> tokens;  // what the login check received
        int progressMark;
    } cases[] = {
        {"/zlk", "Authorization: Basic dXNlcjpwdw==\n", {"dXNlcjpwdw=="}, 0},
        {"/zlk", "Authorization: basicX  tok  rest\n", {"tok"}, 0},
        {"/zlk", "Authorization: Digest username=\"u\"\n", {}, 0},
        {"/zlk", "Cookie: a=1; lanternWMLlogin=xyz\n", {"xyz"}, 0},
        {"/zlk", "Cookie: lanternWMLlogin=ck\nAuthorization: Basic au\n", {"au"}, 0},
        {"/zlk",
         "Cookie: lanternWMLlogin=" + std::string(127, 'c') + "\n",
         {std::string(127, 'c')},
         0},
        {"/zlk", "Cookie: lanternWMLlogin=" + std::string(128, 'c') + "\n", {}, 0},
        {"/hbxdinv/SCAN?/progress_1_2", "Authorization: Basic bad\n", {}, 1},
        {"/hbxdinv/SCAN?/progress", "Authorization: Basic bad\n", {"bad"}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.url + " " + c.headers.substr(0, 40));
        g_logins.clear();
        ASSERT_EQ(Parse("GET " + c.url + " HTTP/1.1\n" + c.headers), 200);
        std::vector<std::string> tokens;
        for (const LoginCall &call : g_logins) tokens.push_back(call.token);
        EXPECT_EQ(tokens, c.tokens);
        EXPECT_EQ(work_->progressMark, c.progressMark);
    }
    // The login check's answer is the parser's.
    g_loginStatus = 401;
    EXPECT_EQ(Parse("GET /zlk HTTP/1.1\nAuthorization: Basic x\n"), 401);
}

TEST_F(RequestParserTest, LocaleFromAcceptLanguage) {
    lantern::unit::WriteConfig("lang de-de de_DE.UTF-8\nlang en en_US.UTF-8\n");
    ASSERT_EQ(lantern::LoadLanugageTable(), 2);
    struct Case {
        std::string header, locale;
    } cases[] = {
        {"Accept-Language: de-de,en;q=0.5\n", "de_DE.UTF-8"},
        {"Accept-Language: fr,en;q=0.5\n", "en_US.UTF-8"},
        {"Accept-Language: fr, en\n", "C"},
        {"", "C"},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(Parse("GET /zlk HTTP/1.1\n" + c.header + "Host: a\n"), 200);
        EXPECT_STREQ(HttpReturnLocaleString(work_), c.locale.c_str()) << c.header;
    }
    // Also for a refused request: the previous request's language does not linger.
    ASSERT_EQ(Parse("GET /zlk HTTP/1.1\nAccept-Language: de-de\n"), 200);
    EXPECT_EQ(Parse("GET /none HTTP/1.1\nHost: a\n"), 405);
    EXPECT_STREQ(work_->locale, "C");
    lantern::unit::WriteConfig("");
    lantern::LoadLanugageTable();
}

TEST_F(RequestParserTest, IfModifiedSinceFormats) {
    constexpr int64_t kSunday = 784111777;  // 1994-11-06 08:49:37 UTC
    struct Case {
        std::string value;
        int64_t seconds;
    } cases[] = {
        {"Sun 06 Nov 1994 08:49:37", kSunday},
        {"Sun Nov  6 08:49:37 1994", kSunday},
        {"Sun, 06 Nov 1994 08:49:37 GMT", kSunday},
        {"Sunday, 06-Nov-94 08:49:37 GMT", kSunday},
        {"  \tSun Nov 6 08:49:37 1994", kSunday},
        {"yesterday", 0},
        {"", 0},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(Parse("GET /zlk HTTP/1.1\nIf-Modified-Since: " + c.value + "\r\nHost: a\r\n"),
                  200);
        EXPECT_EQ(work_->ifModifiedSince, c.seconds) << c.value;
    }
}

// ---- query functions -------------------------------------------------------

TEST_F(RequestParserTest, QueryInfoSizes) {
    ASSERT_EQ(Parse("GET /zlk HTTP/1.1\nHost: abcd\n"), 200);
    char buffer[8];
    uint32_t size;

    std::memset(buffer, '#', sizeof buffer);
    size = 4;  // exactly the value: copied without terminator
    EXPECT_EQ(HttpQueryInfo(work_, HTTP_QUERY_HOST, buffer, &size), 0);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(std::string(buffer, 5), "abcd#");

    size = 3;
    EXPECT_EQ(HttpQueryInfo(work_, HTTP_QUERY_HOST, buffer, &size), EOVERFLOW);
    EXPECT_EQ(size, 4u);

    size = sizeof buffer;
    EXPECT_EQ(HttpQueryInfo(work_, HTTP_QUERY_HOST, buffer, &size), 0);
    EXPECT_STREQ(buffer, "abcd");

    size = sizeof buffer;
    EXPECT_EQ(HttpQueryInfo(work_, HTTP_QUERY_REQUEST_METHOD, buffer, &size), 0);
    EXPECT_STREQ(buffer, "GET");

    size = sizeof buffer;
    EXPECT_EQ(HttpQueryInfo(work_, HTTP_QUERY_COOKIE, buffer, &size), ENODATA);
    EXPECT_EQ(HttpQueryInfo(work_, 2, buffer, &size), ENODATA);  // never filled
    EXPECT_EQ(HttpQueryInfo(work_, 68, buffer, &size), EINVAL);
    EXPECT_EQ(HttpQueryInfo(work_, HTTP_QUERY_HOST, buffer, nullptr), EINVAL);
    EXPECT_EQ(HttpQueryInfo(work_, HTTP_QUERY_HOST, nullptr, &size), EINVAL);
    size = 0;
    EXPECT_EQ(HttpQueryInfo(work_, HTTP_QUERY_HOST, nullptr, &size), EOVERFLOW);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(HttpQueryInfo(nullptr, HTTP_QUERY_HOST, buffer, &size), EINVAL);
}

TEST_F(RequestParserTest, RequestAccessors) {
    work_->flags = lantern::kWorkTLS;
    ASSERT_EQ(Parse("POST /zlk/a%20b?x HTTP/1.0\nHost: a\n"), 200);

    uint32_t method = 99, major = 9, minor = 9;
    EXPECT_EQ(HttpReturnRequestMethod(work_, &method), 1);
    EXPECT_EQ(method, 2u);
    EXPECT_EQ(HttpReturnRequestMethod(work_, nullptr), 0);
    EXPECT_EQ(HttpReturnHeaderVersion(work_, &major, &minor), 1);
    EXPECT_EQ(major * 10 + minor, 10u);
    EXPECT_STREQ(HttpReturnHttpString(work_), "https");

    char raw[16];
    EXPECT_EQ(HttpReturnRawRequest(work_, 10, raw), EOVERFLOW);  // 10 bytes need 11
    EXPECT_EQ(HttpReturnRawRequest(work_, 11, raw), 0);
    EXPECT_STREQ(raw, "/zlk/a%20b");
    EXPECT_EQ(HttpReturnRawRequest(work_, 0, nullptr), 0);

    uint32_t size = 0;
    char *decoded = nullptr, *scratch = nullptr;
    EXPECT_EQ(HttpReturnPathBuffers(work_, &size, &decoded, &scratch), 0);
    EXPECT_EQ(size, 2048u);
    EXPECT_STREQ(decoded, "/zlk/a b");
    EXPECT_EQ(scratch, work_->scratch);

    uintptr_t context = 0;
    EXPECT_EQ(HttpSetContext(work_, 0xC0FFEE), 0);
    EXPECT_EQ(HttpGetContext(work_, &context), 0);
    EXPECT_EQ(context, 0xC0FFEEu);
    EXPECT_EQ(HttpSetContext(nullptr, 1), EINVAL);

    lantern::WorkerObjectDestruct(work_);  // released: the handle is closed
    EXPECT_EQ(HttpGetContext(work_, &context), EACCES);
    EXPECT_EQ(HttpReturnPathBuffers(work_, &size, nullptr, nullptr), EINVAL);
    EXPECT_EQ(HttpReturnHttpString(work_), nullptr);
    std::memcpy(work_->signature, lantern::kWorkSignature, 4);  // for TearDown
}

}  // namespace
