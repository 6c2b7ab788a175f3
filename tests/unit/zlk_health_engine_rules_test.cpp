// The health engine's pure rules: states and icons, and the type definition
// file (required elements, capacities refused rather than cut, at most five
// results, state names).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "health/engine_rules.h"

namespace zlk::health {
namespace {

TEST(HealthStates, NamesAndIcons) {
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(healthStatusStringToValue(healthStatusStringsTable[i]), i);
    for (const char *name :
         {"", "HEALTH_STATUS", "health_status_up", "HEALTH_STATUS_UPX", " HEALTH_STATUS_UP"})
        EXPECT_EQ(healthStatusStringToValue(name), -1) << name;
    EXPECT_EQ(healthStatusStringToValue(nullptr), -1);

    struct Case {
        const char *type;
        int state;
        const char *icon;
    } cases[] = {
        {"ZLK", 0, "/sys/login/ZLKstatus_normal.png"},
        {"PING", 3, "/sys/login/ZLKstatus_warning.png"},
        {"ZLK", 4, "/sys/login/ZLKstatus_unknown.png"},
        {"HTTP", 6, "/sys/login/ZLKstatus_critical.png"},
        {"ZLK", 7, "/sys/login/ZLKstatus_lostconn.png"},
        {"ZLK", 8, "/sys/login/ZLKstatus_lostconn.png"},
        {"ZLK", -1, "/sys/login/ZLKstatus_lostconn.png"},
        {"GROUP", 2, "/sys/login/GRPstatus_warning.png"},
        {"GROUPX", 5, "/sys/login/GRPstatus_critical.png"},
        {"GROUP", 99, "/sys/login/GRPstatus_lostconn.png"},
        {"LABEL", 5, "/sys/login/ZLKstatus_label.png"},
        {"LABEL_2", 0, "/sys/login/ZLKstatus_label.png"},
    };
    for (const Case &c : cases)
        EXPECT_STREQ(GetZLKHealthIcon(c.type, c.state), c.icon) << c.type << " " << c.state;
}

std::string Definition(const std::string &body) {
    return "<ZLK_Health_Item_Definition>" + body + "</ZLK_Health_Item_Definition>\n";
}

std::string Result(const std::string &condition, const std::string &state,
                   const std::string &more = "") {
    return "<Result>" + condition + "<Return_Value>" + state + "</Return_Value>" + more +
           "</Result>";
}

std::string Type(const std::string &name, const std::string &results,
                 const std::string &command = "ping -c 1 %ITEM_ADDR") {
    return Definition("<Type_Name>" + name + "</Type_Name><Display_Name>" + name +
                      " check</Display_Name><Platform>Any</Platform>"
                      "<Health_Test><Command_Line>" +
                      command + "</Command_Line>" + results + "</Health_Test>");
}

TEST(HealthTypes, AWholeDefinition) {
    const std::string text = Definition(
        "<Type_Name>HTTP</Type_Name><Display_Name>Web server</Display_Name>"
        "<Platform>Linux</Platform><Default_Port>80</Default_Port><Use_Credentials/>"
        "<Health_Test><Command_Line>curl -fs http://%ITEM_ADDR:%ITEM_PORT</Command_Line>" +
        Result("<Value>0</Value>", "HEALTH_STATUS_UP", "<Result_Icon>/i.png</Result_Icon>") +
        Result("<!Value>0</!Value>", "HEALTH_STATUS_DOWN",
               "<Click_Command>echo x</Click_Command><Click_CommURL>http://a/</Click_CommURL>") +
        "</Health_Test>");
    TypeDefinition def;
    ASSERT_EQ(ParseZLKTypesText(text, 1, def), 0);
    EXPECT_EQ(def.typeName, "HTTP");
    EXPECT_EQ(def.displayName, "Web server");
    EXPECT_EQ(def.platform, "Linux");
    EXPECT_EQ(def.defaultPort, "80");
    EXPECT_TRUE(def.useCredentials);
    EXPECT_FALSE(def.dontUsePort);
    EXPECT_EQ(def.commandLine, "curl -fs http://%ITEM_ADDR:%ITEM_PORT");
    ASSERT_EQ(def.results.size(), 2u);
    EXPECT_FALSE(def.results[0].negated);
    EXPECT_EQ(def.results[0].state, 0);
    EXPECT_EQ(def.results[0].resultIcon, "/i.png");
    EXPECT_TRUE(def.results[1].negated);
    EXPECT_EQ(def.results[1].state, 6);
    EXPECT_EQ(def.results[1].clickURL, "http://a/");
    EXPECT_EQ(def.results[1].clickCommand, "echo x");
}

TEST(HealthTypes, CodesOfEachDefinition) {
    const std::string ok = Result("<Value>256</Value>", "HEALTH_STATUS_RED");
    const std::string five = ok + ok + ok + ok + ok;
    struct Case {
        const char *what;
        std::string text;
        int index;
        int expected;
    } cases[] = {
        {"index 0", Type("PING", ok), 0, 2},
        {"past the last", Type("PING", ok), 2, 3},
        {"second of two", Type("A", ok) + Type("B", ok), 2, 0},
        {"no Type_Name", Definition("<Display_Name>x</Display_Name>"), 1, 4},
        {"no Display_Name", Definition("<Type_Name>x</Type_Name>"), 1, 5},
        {"no Platform", Definition("<Type_Name>x</Type_Name><Display_Name>x</Display_Name>"), 1, 6},
        {"no Health_Test",
         Definition("<Type_Name>x</Type_Name><Display_Name>x</Display_Name><Platform>p</Platform>"),
         1, 7},
        {"no Command_Line",
         Definition("<Type_Name>x</Type_Name><Display_Name>x</Display_Name><Platform>p</"
                    "Platform><Health_Test></Health_Test>"),
         1, 8},
        {"empty Type_Name", Type("", ok), 1, 4},
        {"empty Command_Line", Type("PING", ok, ""), 1, 8},
        {"five results", Type("PING", five), 1, 0},
        {"a sixth result", Type("PING", five + ok), 1, kTypeRefused},
        {"unknown state name", Type("PING", Result("<Value>0</Value>", "HEALTH_STATUS_OK")), 1,
         kTypeRefused},
        {"Value not a number", Type("PING", Result("<Value>zero</Value>", "HEALTH_STATUS_UP")), 1,
         kTypeRefused},
        {"no condition", Type("PING", Result("", "HEALTH_STATUS_UP")), 1, kTypeRefused},
        {"Type_Name of 63", Type(std::string(63, 'T'), ok), 1, 0},
        {"Type_Name of 64", Type(std::string(64, 'T'), ok), 1, kTypeRefused},
        {"Command_Line of 256", Type("PING", ok, std::string(256, 'c')), 1, kTypeRefused},
        {"unterminated element",
         Definition("<Type_Name>x<Display_Name>x</Display_Name><Platform>p</Platform>"), 1,
         kTypeRefused},
        {"unterminated definition", "<ZLK_Health_Item_Definition><Type_Name>x</Type_Name>", 1,
         kTypeRefused},
        {"unterminated result", Type("PING", "<Result><Value>0</Value>"), 1, kTypeRefused},
    };
    for (const Case &c : cases) {
        TypeDefinition def;
        EXPECT_EQ(ParseZLKTypesText(c.text, c.index, def), c.expected) << c.what;
    }
}

TEST(HealthTypes, LoadingSkipsRefusedDefinitionsAndKeepsTheRest) {
    const std::string ok = Result("<Value>0</Value>", "HEALTH_STATUS_UP");
    const std::string text = Type("A", ok) + Type(std::string(64, 'L'), ok) +
                             Type("B", Result("<Value>0</Value>", "NOPE")) + Type("C", ok);
    const auto all = LoadZLKTypesText(text);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].typeName, "A");
    EXPECT_EQ(all[1].typeName, "C");
    EXPECT_TRUE(LoadZLKTypesText("<ZLK_Health_Item_Definition>").empty()) << "under 29 bytes";
    EXPECT_TRUE(LoadZLKTypesText("").empty());
}

}  // namespace
}  // namespace zlk::health

namespace zlk::health {
namespace {

TEST(HealthItemRules, AddressesAndPorts) {
    struct Case {
        const char *address;
        bool valid;
        const char *host, *path;
    } cases[] = {
        {"10.0.0.5", true, "10.0.0.5", ""},
        {"10.0.0.5/x", true, "10.0.0.5", "/x"},
        {"3par", true, "3par", ""},
        {"fs1.example.org\\share\\dir", true, "fs1.example.org", "\\share\\dir"},
        {"", false, "", ""},
        {"/path", false, "", ""},
        {"-oN/x", false, "", ""},
        {"host;id", false, "", ""},
        {"$(touch canary)", false, "", ""},
        {"a b", false, "", ""},
    };
    for (const Case &c : cases) {
        std::string host, path;
        ASSERT_EQ(SplitItemAddress(c.address, host, path), c.valid) << c.address;
        if (c.valid) {
            EXPECT_EQ(host, c.host);
            EXPECT_EQ(path, c.path);
        }
    }
    for (const char *port : {"", "1", "80", "65535"}) EXPECT_TRUE(ValidItemPort(port)) << port;
    for (const char *port : {"0", "65536", "-1", "8o", "123456", " 80"})
        EXPECT_FALSE(ValidItemPort(port)) << port;
}

TEST(HealthItemRules, TemplatesKeepTheirShellButValuesStayData) {
    struct Case {
        const char *templ;
        const char *command;
    } cases[] = {
        {"ping -c 1 %ITEM_ADDR", "ping -c 1 \"${ZLK_ITEM_ADDR}\""},
        {"curl \"http://%ITEM_ADDR:%ITEM_PORT\"",
         "curl \"http://${ZLK_ITEM_ADDR}:${ZLK_ITEM_PORT}\""},
        {"echo '%ITEM_ADDR'", "echo ''\"${ZLK_ITEM_ADDR}\"''"},
        {"echo \\%ITEM_ADDR", "echo \\%ITEM_ADDR"},
        {"nc -z %ITEM_ADDR %ITEM_PORT | grep -q x",
         "nc -z \"${ZLK_ITEM_ADDR}\" \"${ZLK_ITEM_PORT}\" | grep -q x"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(HECommandInterpreter(c.templ, "h/p", "80", "").command, c.command) << c.templ;
    const ExpandedCommand e = HECommandInterpreter("x", "fs1/share", "8080", "/dir");
    ASSERT_EQ(e.environment.size(), 2u);
    EXPECT_EQ(e.environment[0].second, "fs1");
    EXPECT_EQ(e.environment[1].second, "8080/dir");
}

TEST(HealthItemRules, HostileValuesRunNothingThroughTheRealShell) {
    char dir[] = "/tmp/zlk-health-test-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string canary = std::string(dir) + "/canary";
    // The address is cut at its first "/"; the port is taken whole.
    const std::string address = "a$(echo INJECTED)`echo X`;echo Y|cat";
    const std::string hostile = "$(touch " + canary + ")`touch " + canary + "`;touch " + canary;
    for (const char *templ : {"echo %ITEM_ADDR %ITEM_PORT", "echo \"%ITEM_ADDR %ITEM_PORT\"",
                              "echo '%ITEM_ADDR' '%ITEM_PORT'"}) {
        std::vector<std::string> lines;
        int status = -1;
        ASSERT_EQ(RunItemCommand(
                      HECommandInterpreter(templ, address, hostile, ""),
                      [&](std::string_view l) {
                          lines.emplace_back(l);
                          return true;
                      },
                      &status),
                  0);
        EXPECT_EQ(status, 0);
        ASSERT_EQ(lines.size(), 1u) << templ;
        EXPECT_EQ(lines[0], address + " " + hostile) << templ;
        EXPECT_NE(access(canary.c_str(), F_OK), 0) << templ;
    }
    // The exit code reaches the caller as a wait status (exit 1 reads 256).
    int status = 0;
    ASSERT_EQ(RunItemCommand(
                  HECommandInterpreter("exit 1", "", "", ""), [](std::string_view) { return true; },
                  &status),
              0);
    EXPECT_EQ(status, 256);
    rmdir(dir);
}

}  // namespace
}  // namespace zlk::health

namespace zlk::health {
namespace {

TEST(HealthItemRules, TrafficLightBodies) {
    struct Case {
        const char *body;
        int state;
    } cases[] = {
        {"1", 1}, {"2", 3}, {"3", 5}, {"10", 4}, {"11", 4}, {"", 4}, {"x", 4}, {"0", 4}, {"100", 4},
    };
    for (const Case &c : cases) EXPECT_EQ(TrafficLightToState(c.body), c.state) << c.body;
}

}  // namespace
}  // namespace zlk::health

namespace zlk::health {
namespace {

TEST(HealthItemRules, LeafUserNames) {
    struct Case {
        const char *login, *leaf;
    } cases[] = {
        {".admin.org.", "admin"}, {"admin.org", "admin"}, {"admin", "admin"}, {".admin", "admin"},
        {"admin.", ""},           {".a.b.c.", "a"},       {"", ""},           {".", ""},
    };
    for (const Case &c : cases) EXPECT_EQ(LeafUserName(c.login), c.leaf) << c.login;
}

}  // namespace
}  // namespace zlk::health
