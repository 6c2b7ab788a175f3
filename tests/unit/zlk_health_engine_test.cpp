// The health engine's checks over a real definition file and the real shell:
// results mapped by wait status, the last applicable result deciding, type
// prefixes, live edits, credentials checked by command, items reset while a
// check holds them, and the engine's threads started and joined.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>

#include "health/engine_items.h"
#include "health/health_engine.h"
#include "health/health_internal.h"
#include "health/health_rules.h"
#include "unit_sandbox.h"

namespace zlk::health {
namespace {

using lantern::unit::ReadSandboxFile;
using lantern::unit::SandboxDir;
using lantern::unit::SandboxFileExists;
using lantern::unit::WriteSandboxFile;

constexpr char kTypesFile[] = "/opt/tarvek/zlk/ZLKGroupHealthInfo";

std::string Definition(const std::string &type, const std::string &command,
                       const std::string &results, const std::string &extra = "") {
    return "<ZLK_Health_Item_Definition><Type_Name>" + type + "</Type_Name><Display_Name>" + type +
           " items</Display_Name><Platform>Linux</Platform>" + extra +
           "<Health_Test><Command_Line>" + command + "</Command_Line>" + results +
           "</Health_Test></ZLK_Health_Item_Definition>\n";
}

std::string Result(const std::string &condition, const char *state, const std::string &icon = "") {
    return "<Result>" + condition + "<Return_Value>" + state + "</Return_Value>" +
           (icon.empty() ? "" : "<Result_Icon>" + icon + "</Result_Icon>") + "</Result>";
}

// Waits (generously) until done() holds.
template <typename F>
bool Eventually(F done) {
    for (int i = 0; i < 3000; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

class HealthEngine : public ::testing::Test {
  protected:
    void SetUp() override {
        ResetItems();
        dir_ = "/he";
        WriteSandboxFile(dir_ + "/.keep", "");
    }
    void TearDown() override { ResetItems(); }
    std::string Real(const std::string &name) const { return SandboxDir() + dir_ + "/" + name; }
    static ItemCopy Only() {
        const auto items = CopyItems();
        EXPECT_EQ(items.size(), 1u);
        return items.empty() ? ItemCopy{} : items[0];
    }
    static void Ask(const std::string &type, const std::string &address,
                    const std::string &port = "") {
        CheckItemHealthAt(type, "item", address, port, "", "", nullptr, nullptr, nullptr,
                          MonotonicMs());
    }
    std::string dir_;
};

TEST_F(HealthEngine, WaitStatusesPickTheLastApplicableResultAndEditsTakeEffect) {
    // !0 first, then 256 (exit 1), then 1, which an exit code never gives.
    const std::string results =
        Result("<!Value>0</!Value>", "HEALTH_STATUS_DOWN") +
        Result("<Value>256</Value>", "HEALTH_STATUS_WARNING", "/sys/login/custom.png") +
        Result("<Value>1</Value>", "HEALTH_STATUS_RED") +
        Result("<Value>0</Value>", "HEALTH_STATUS_UP");
    WriteSandboxFile(kTypesFile,
                     Definition("CODE", "exit \"$(cat " + Real("code") + ")\"", results));
    Ask("CODE", "127.0.0.1");
    EXPECT_EQ(Only().state, 4) << "unknown until checked";

    struct Step {
        const char *code;
        int state;
        const char *icon;
    } steps[] = {
        {"0", 0, "/sys/login/ZLKstatus_normal.png"},
        {"1", 2, "/sys/login/custom.png"},  // 256: the later WARNING beats DOWN; 1 never matches
        {"2", 6, "/sys/login/ZLKstatus_critical.png"},  // only !0 applies; its icon is the state's
        {"0", 0, "/sys/login/ZLKstatus_normal.png"},
    };
    int previous = 4;
    for (const Step &s : steps) {
        WriteSandboxFile(dir_ + "/code", s.code);
        ASSERT_EQ(HealthEngineRunRound(), 1);
        const ItemCopy item = Only();
        EXPECT_EQ(item.state, s.state) << "exit " << s.code;
        EXPECT_EQ(item.icon, s.icon) << "exit " << s.code;
        EXPECT_TRUE(item.checked);
        previous = item.state;
    }
    EXPECT_EQ(previous, 0);

    // An edit of the definitions counts at the next round, no restart.
    WriteSandboxFile(kTypesFile, Definition("CODE", "exit \"$(cat " + Real("code") + ")\"",
                                            Result("<Value>0</Value>", "HEALTH_STATUS_YELLOW")));
    ASSERT_EQ(HealthEngineRunRound(), 1);
    EXPECT_EQ(Only().state, 3);
}

TEST_F(HealthEngine, TypePrefixesPortsAndPathsReachTheCommandAsValuesOnly) {
    WriteSandboxFile(kTypesFile,
                     Definition("HTTP", "printf '%s|%s' %ITEM_ADDR %ITEM_PORT > " + Real("seen"),
                                Result("<Value>0</Value>", "HEALTH_STATUS_GREEN")) +
                         Definition("TCP_Open", "printf '%s' %ITEM_PORT > " + Real("tcp"),
                                    Result("<Value>0</Value>", "HEALTH_STATUS_UP"),
                                    "<Default_Port>8009</Default_Port>"));
    const std::string canary = Real("canary");
    // An HTTP definition serves HTTPS items; the address's path travels with
    // the port, shell text and all, as a value.
    Ask("HTTPS", "127.0.0.1/x/$(touch " + canary + ")", "8443");
    Ask("TCP_Open", "127.0.0.1/ignored");
    ASSERT_EQ(HealthEngineRunRound(), 2);
    EXPECT_EQ(ReadSandboxFile(dir_ + "/seen"), "127.0.0.1|8443/x/$(touch " + canary + ")");
    EXPECT_EQ(ReadSandboxFile(dir_ + "/tcp"), "8009") << "default port, no path for TCP_Open";
    EXPECT_FALSE(SandboxFileExists(dir_ + "/canary"));
    for (const ItemCopy &item : CopyItems()) EXPECT_EQ(item.state, item.type == "HTTPS" ? 1 : 0);

    // An address that resolves to nothing cannot be reached; a type nobody
    // defines stays unknown.
    ResetItems();
    Ask("HTTP", "no-such-host.invalid");
    Ask("NOBODY", "10.0.0.5/share");
    ASSERT_EQ(HealthEngineRunRound(), 2);
    std::map<std::string, ItemCopy> byType;
    for (const ItemCopy &item : CopyItems()) byType[item.type] = item;
    EXPECT_EQ(byType["HTTP"].state, 7);
    EXPECT_EQ(byType["NOBODY"].state, 4);
    EXPECT_EQ(byType["NOBODY"].ipAddress, "10.0.0.5") << "a dotted address is cut from its path";
}

TEST_F(HealthEngine, CommandCredentialsSeeTheUserAsAVariableAndThePasswordOnInput) {
    WriteSandboxFile(
        kTypesFile,
        Definition("CRED",
                   "read -r pw; test \"$ZLK_ITEM_USER\" = alice && test \"$pw\" = 's3 cr$t'",
                   Result("<Value>0</Value>", "HEALTH_STATUS_UP"), "<Use_Credentials/>") +
            Definition("PLAIN", "exit 0", Result("<Value>0</Value>", "HEALTH_STATUS_UP")));
    struct Case {
        const char *type, *user, *password;
        bool valid;
    } cases[] = {
        {"CRED", "alice", "s3 cr$t", true}, {"CRED", "alice", "s3 cr$", false},
        {"CRED", "bob", "s3 cr$t", false},  {"PLAIN", "anyone", "x", true},
        {"LABEL", "anyone", "x", true},     {"GROUP", "", "", true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(checkItemCredentials(c.type, "n", "127.0.0.1", "", c.user, c.password) == 0,
                  c.valid)
            << c.type << " " << c.user << " " << c.password;
}

TEST_F(HealthEngine, ResetAndExpiryWhileACheckHoldsTheItem) {
    WriteSandboxFile(kTypesFile, Definition("WAIT",
                                            "touch " + Real("started") + "; while [ ! -e " +
                                                Real("go") + " ]; do sleep 0.02; done",
                                            Result("<Value>0</Value>", "HEALTH_STATUS_UP")));
    unlink(Real("started").c_str());
    unlink(Real("go").c_str());
    Ask("WAIT", "127.0.0.1");
    int checked = -1;
    std::thread round([&] { checked = HealthEngineRunRound(); });
    ASSERT_TRUE(Eventually([&] { return SandboxFileExists(dir_ + "/started"); }));
    ResetItems();
    EXPECT_EQ(RemoveIdleItems(MonotonicMs() + 3600000, 0), 0);
    WriteSandboxFile(dir_ + "/go", "");
    round.join();
    EXPECT_EQ(checked, 1);
    EXPECT_TRUE(CopyItems().empty()) << "the check's result does not bring the item back";
}

TEST_F(HealthEngine, ThreadsCheckNewItemsAndAreJoinedAtStop) {
    WriteSandboxFile(kTypesFile, Definition("FINE", "exit 0",
                                            Result("<Value>0</Value>", "HEALTH_STATUS_GREEN")));
    ASSERT_EQ(StartHealthEngine(), 0);
    EXPECT_EQ(StartHealthEngine(), 0) << "a second notice starts nothing more";
    EXPECT_TRUE(HealthEngineRunning());
    Ask("FINE", "127.0.0.1");
    EXPECT_TRUE(Eventually([] {
        const auto items = CopyItems();
        return items.size() == 1 && items[0].state == 1;
    }));
    StopHealthEngine();
    StopHealthEngine();
    EXPECT_FALSE(HealthEngineRunning());
}

TEST(HealthEngineRules, AddressesFormsAndClickAddresses) {
    EXPECT_EQ(ResolveItemAddress("10.0.0.5/x"), "10.0.0.5");
    EXPECT_EQ(ResolveItemAddress("127.0.0.1\\share"), "127.0.0.1");
    EXPECT_EQ(ResolveItemAddress("localhost/x"), "127.0.0.1");
    EXPECT_EQ(ResolveItemAddress("-oN/x"), "");
    EXPECT_EQ(ResolveItemAddress("h;id"), "");

    std::map<std::string, std::string> fields;
    ASSERT_TRUE(ParseFormFields("type=PING&name=a+b%26c&name=second&empty=&flag&\r\n", fields));
    EXPECT_EQ(fields["type"], "PING");
    EXPECT_EQ(fields["name"], "a b&c") << "pluses are blanks, the first of a name wins";
    EXPECT_EQ(fields["empty"], "");
    EXPECT_EQ(fields.count("flag"), 1u);
    EXPECT_FALSE(ParseFormFields("name=a%00b", fields));

    EXPECT_EQ(ExpandClickURL("https://%ITEM_ADDR:%ITEM_PORT/x", "10.0.0.5", "8009"),
              "https://10.0.0.5:8009/x");
    EXPECT_EQ(ExpandClickURL("http://%ITEM_ADDR/", "a'b\"<c>", "1 2"), "http://a%27b%22%3Cc%3E/");
    EXPECT_EQ(BlanksToNbsp("a  b&lt;"), "a&nbsp;&nbsp;b&lt;");
}

TEST(HealthEngineRules, NagiosUserFormsAndGridNodes) {
    NagiosUserForm form;
    ASSERT_EQ(
        ParseNagiosUserForm("USERNAME=a+b&PASSWORD=p%26q&CPASSWORD=x&OPERATION2=Delete", form),
        NagiosFormParse::Ok);
    EXPECT_EQ(form.user, "a b");
    EXPECT_EQ(form.password, "p&q");
    EXPECT_EQ(form.confirm, "x");
    EXPECT_EQ(form.operation, NagiosOperation::Delete);
    ASSERT_EQ(ParseNagiosUserForm("OPERATION2=1&OPERATION1=1&other=zzz", form),
              NagiosFormParse::Ok);
    EXPECT_EQ(form.operation, NagiosOperation::Create);
    EXPECT_EQ(ParseNagiosUserForm("USERNAME=" + std::string(129, 'a'), form),
              NagiosFormParse::TooLong);
    EXPECT_EQ(ParseNagiosUserForm("USERNAME=" + std::string(128, 'a'), form), NagiosFormParse::Ok);
    EXPECT_EQ(ParseNagiosUserForm("other=" + std::string(500, 'a'), form), NagiosFormParse::Ok);
    EXPECT_EQ(ParseNagiosUserForm("PASSWORD=a%00", form), NagiosFormParse::Malformed);

    for (const char *good : {"nagiosadmin", "a.b@c", "x"}) EXPECT_TRUE(ValidNagiosUserName(good));
    for (const std::string &bad : {std::string(), std::string("-D"), std::string("a:b"),
                                   std::string("a b"), std::string("a\nb"), std::string(129, 'a')})
        EXPECT_FALSE(ValidNagiosUserName(bad)) << bad;

    struct Case {
        const char *output, *host, *node;
    } cases[] = {
        {"5.0.0.10.in-addr.arpa domain name pointer node7.example.org.\n", "10.0.0.5",
         "node7.example.org"},
        {"fs1.example.org has address 10.0.0.5\n", "fs1.example.org.", "fs1.example.org"},
        {"", "fs1", "fs1"},
        {"Host fs1 not found: 3(NXDOMAIN)\n", "fs1", "fs1"},
    };
    for (const Case &c : cases) EXPECT_EQ(GridNodeFromHostOutput(c.output, c.host), c.node);
}

}  // namespace
}  // namespace zlk::health
