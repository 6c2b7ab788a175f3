// Command-line switches of lanternd.
#include "core/switches.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "lantern/lantern.h"

namespace {

struct Flag {
    const char *name;
    int *flag;
};

const Flag kFlags[] = {
    {"lanterndDebug", &lanterndDebug},
    {"InvDebugFlag", &InvDebugFlag},
    {"DBGFlag", &DBGFlag},
    {"DBGReportFlag", &DBGReportFlag},
    {"SHDBGFlag", &SHDBGFlag},
    {"SHDDBGFlag", &SHDDBGFlag},
    {"PDBGFlag", &PDBGFlag},
    {"MDBGFlag", &MDBGFlag},
    {"THDBGFlag", &THDBGFlag},
    {"NoOwnFlag", &NoOwnFlag},
    {"procDBGFlag", &procDBGFlag},
    {"PAMFlag", &PAMFlag},
    {"ReqDbgFlag", &ReqDbgFlag},
    {"listenDBGFlag", &listenDBGFlag},
    {"mailDBGFlag", &mailDBGFlag},
    {"FileOffFlag", &FileOffFlag},
};

void ResetSwitchFlags() {
    for (const Flag &f : kFlags) *f.flag = 0;
    sfcbDBGFlag = 0;
}

// What "/all" turns on: every debug flag except NoOwnFlag (and not FileOffFlag).
std::set<std::string> AllSet() {
    std::set<std::string> all;
    for (const Flag &f : kFlags) all.insert(f.name);
    all.erase("NoOwnFlag");
    all.erase("FileOffFlag");
    return all;
}

struct Outcome {
    bool foreground;
    std::set<std::string> set;
    int mask;
};

void ExpectScan(const std::vector<const char *> &argv, const Outcome &want) {
    std::string shown;
    for (const char *a : argv) shown += std::string(a) + " ";
    ResetSwitchFlags();
    EXPECT_EQ(lantern::ScanSwitches(static_cast<int>(argv.size()), argv.data()), want.foreground)
        << shown;
    for (const Flag &f : kFlags)
        EXPECT_EQ(*f.flag, want.set.count(f.name) ? 1 : 0) << shown << "flag " << f.name;
    EXPECT_EQ(sfcbDBGFlag, want.mask) << shown;
}

class SwitchesTest : public ::testing::Test {
  protected:
    void TearDown() override { ResetSwitchFlags(); }
};

TEST_F(SwitchesTest, CombinationsAndTheEndOfTheScanAfterAll) {
    std::set<std::string> allAndFileOff = AllSet();
    allAndFileOff.insert("FileOffFlag");
    struct Case {
        std::vector<const char *> argv;
        Outcome want;
    } cases[] = {
        {{"lanternd"}, {false, {}, 0}},
        {{"lanternd", "/ALL"}, {true, AllSet(), 0}},
        {{"lanternd", "/all", "/hcpuoff", "/noown"}, {true, AllSet(), 0}},
        {{"lanternd", "/hcpuoff", "/all"}, {true, AllSet(), 0x1}},
        {{"lanternd", "/all", "/FileOff"}, {true, allAndFileOff, 0}},
        {{"lanternd", "/fileoff"}, {false, {"FileOffFlag"}, 0}},
        {{"lanternd", "/debug"}, {true, {"lanterndDebug"}, 0}},
        {{"lanternd", "/hcpuoff", "/HSWAPOFF", "/hservicesoff"}, {true, {"lanterndDebug"}, 0x45}},
        {{"lanternd", "/hmemoff", "/hprocoff", "/hlanoff", "/hvmoff"},
         {true, {"lanterndDebug"}, 0x3A}},
        {{"lanternd", "/hmemoff", "/halloff"}, {true, {"lanterndDebug"}, 0xFFFF}},
        {{"lanternd", "all", "/mailx", "-debug", "/inv/dbg", "/ mail", ""}, {false, {}, 0}},
        {{"/pam", "/noown"}, {true, {"lanterndDebug", "PAMFlag", "NoOwnFlag"}, 0}},
    };
    for (const Case &c : cases) ExpectScan(c.argv, c.want);
}

TEST_F(SwitchesTest, EachSwitchSetsItsOwnFlagAndDebugging) {
    const std::pair<const char *, const char *> kSwitchFlag[] = {
        {"/mail", "mailDBGFlag"},     {"/listen", "listenDBGFlag"}, {"/proc", "procDBGFlag"},
        {"/pam", "PAMFlag"},          {"/inv", "InvDebugFlag"},     {"/dbg", "DBGFlag"},
        {"/repdbg", "DBGReportFlag"}, {"/shdbg", "SHDBGFlag"},      {"/shddbg", "SHDDBGFlag"},
        {"/pdbg", "PDBGFlag"},        {"/mdbg", "MDBGFlag"},        {"/thdbg", "THDBGFlag"},
        {"/noown", "NoOwnFlag"},      {"/ReqDbg", "ReqDbgFlag"},
    };
    for (const auto &[sw, flag] : kSwitchFlag)
        ExpectScan({"lanternd", sw}, {true, {"lanterndDebug", flag}, 0});
}

}  // namespace
