// The request log line, its tables, the address queries and the hex dump.
#include "http/request_log.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "core/work_object.h"
#include "lantern/lantern.h"

namespace {

using lantern::BuildLogLine;
using lantern::LogValue;

// The line after its DATE and HOST fields, which vary by machine and time.
std::string Stable(const std::string &line) {
    static const std::regex prefix("^DATE=\\d{14} GMT HOST=\\S+ ");
    EXPECT_TRUE(std::regex_search(line, prefix)) << line;
    return std::regex_replace(line, prefix, "");
}

TEST(RequestLog, LineFormat) {
    struct Case {
        const char *name;
        int level;
        const char *tag;
        std::vector<LogValue> values;
        std::string expected;
    };
    const std::string longText(2049, 'x');
    const Case cases[] = {
        {"numbers, texts and a missing text",
         6,
         nullptr,
         {{7, 8008, nullptr}, {35, 0, "Successful"}, {34, 0, nullptr}, {1, 0, nullptr}},
         "PROG=LANTERN LVL=Usage SRC.PORT=8008 MSG=\"Successful\" CMD= DUR=0\n"},
        {"own tag, last level", 9, "ZLK", {{0, 0, "de"}}, "PROG=ZLK LVL=Debug LANG=\"de\"\n"},
        {"text cut to 2048 inside its quotes",
         0,
         nullptr,
         {{32, 0, longText.c_str()}},
         "PROG=LANTERN LVL=Emergency DOC=\"" + std::string(2048, 'x') + "\"\n"},
        {"quotes and line breaks cannot forge fields",
         6,
         nullptr,
         {{34, 0, "/a\" MSG=\"Successful\r\nDATE=0"}},
         "PROG=LANTERN LVL=Usage CMD=\"/a? MSG=?Successful??DATE=0\"\n"},
    };
    for (const auto &c : cases) {
        std::string line;
        ASSERT_EQ(BuildLogLine(c.level, c.tag, c.values, line), 0) << c.name;
        EXPECT_EQ(Stable(line), c.expected) << c.name;
    }
}

TEST(RequestLog, LevelsFieldsAndRefusals) {
    const std::pair<int, int> priorities[] = {{0, 0}, {2, 3},   {4, 5},  {6, 6},
                                              {9, 7}, {10, -1}, {-1, -1}};
    for (auto [level, priority] : priorities)
        EXPECT_EQ(lantern::LogLevelPriority(level), priority) << level;

    const int fields[] = {35, 7};
    EXPECT_EQ(HttpLogEntry(nullptr, 9, 0, "TEST", 2, fields, "unit test entry", 1), 0);
    EXPECT_EQ(HttpLogEntry(nullptr, 10, 0, "TEST", 2, fields, "unit test entry", 1), 2);
    const int badField[] = {35, 36};
    EXPECT_EQ(HttpLogEntry(nullptr, 6, 0, "TEST", 2, badField, "unit test entry", 1), 3);
}

// The state machine's entry: the fields follow from the request's stage.
TEST(RequestLog, RequestResultForms) {
    HWORK work = lantern::AllocateObjectForWorker(0);
    ASSERT_NE(work, nullptr);
    work->clientAddress = htonl(0x0A000102);  // 10.0.1.2
    work->clientPort = htons(40000);
    char path[] = "/sys/x?y";
    work->path = path;
    work->pathLength = 6;
    work->contentLength = 321;

    struct Case {
        int status;
        const char *method;
        bool handlerRan, withReceived;
        const char *fields;
    };
    const Case cases[] = {
        {400, nullptr, false, false, "MSG=\"error code 400\" CMD=\"/sys/x\"\n"},
        {405, "PUT", false, false, "MSG=\"error code 405\" STAT=\"PUT\" CMD=\"/sys/x\"\n"},
        {200, "GET", true, false, "MSG=\"Successful\" STAT=\"GET\" CMD=\"/sys/x\" DUR=0\n"},
        {500, "POST", true, true,
         "MSG=\"error code 500\" STAT=\"POST\" CMD=\"/sys/x\" DUR=0 CNT.RCVD=321\n"},
    };
    for (const auto &c : cases) {
        std::string line;
        ASSERT_EQ(lantern::BuildRequestResultLine(work, c.status, c.method, c.handlerRan,
                                                  c.withReceived, line),
                  0);
        EXPECT_EQ(Stable(line),
                  std::string("PROG=LANTERN LVL=Usage SRC.IP=\"10.0.1.2\" SRC.PORT=40000 "
                              "PROT=\"HTTP\" ") +
                      c.fields);
    }
    work->path = nullptr;
    std::string line;
    ASSERT_EQ(lantern::BuildRequestResultLine(work, 400, nullptr, false, false, line), 0);
    EXPECT_NE(line.find(" CMD=\"\"\n"), std::string::npos) << line;
    lantern::FreeObjectForWorker(work);
}

// Addresses not recorded at accept time come from the connected socket.
TEST(RequestLog, AddressesFromTheSocket) {
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr *>(&addr), &length), 0);
    int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(connect(client, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    int accepted = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(accepted, 0);
    sockaddr_in clientAddr{};
    length = sizeof clientAddr;
    getsockname(client, reinterpret_cast<sockaddr *>(&clientAddr), &length);

    HWORK work = lantern::AllocateObjectForWorker(0);
    work->socket = accepted;
    work->clientAddress = htonl(INADDR_LOOPBACK);  // address known, port not
    uint32_t address = 0, port = 0;
    char addressText[16], portText[6];
    ASSERT_EQ(HttpExtractSrcAddress(work, &address, &port, addressText, portText), 0);
    EXPECT_EQ(address, htonl(INADDR_LOOPBACK));
    EXPECT_EQ(port, ntohs(clientAddr.sin_port));
    EXPECT_STREQ(addressText, "127.0.0.1");
    EXPECT_EQ(std::string(portText), std::to_string(ntohs(clientAddr.sin_port)));
    EXPECT_EQ(work->clientPort, clientAddr.sin_port) << "recorded for later queries";

    ASSERT_EQ(HttpExtractDestAddress(work, nullptr, &port, nullptr, portText), 0);
    EXPECT_EQ(port, ntohs(addr.sin_port));
    EXPECT_EQ(HttpExtractSrcAddress(nullptr, nullptr, nullptr, nullptr, nullptr), 22);

    lantern::FreeObjectForWorker(work);
    close(accepted);
    close(client);
    close(listener);
}

TEST(RequestLog, BDumpRows) {
    unsigned char bytes[33];
    for (int i = 0; i < 33; ++i) bytes[i] = static_cast<unsigned char>(i * 7);
    int saved = lanterndDebug;
    lanterndDebug = 1;
    testing::internal::CaptureStdout();
    BDump("title:", bytes, 33);
    std::string out = testing::internal::GetCapturedStdout();
    lanterndDebug = saved;
    EXPECT_EQ(out,
              "title:\n"
              " 00070E15 1C232A31 383F464D 545B6269 70777E85 8C939AA1 A8AFB6BD C4CBD2D9  "
              "[00000000]\n"
              " E0" +
                  std::string(71, ' ') + "[00000020]\n");
}

TEST(RequestLog, MessageWithoutCatalogueIsItself) {
    EXPECT_STREQ(HttpLnxMSG("Login Page"), "Login Page");
}

}  // namespace
