// The scheduled-task page's rules: reading cron.d lines (read-only entries),
// writing them back, the form's checks and the preset time.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cron/cron_files.h"
#include "cron/cron_rules.h"

namespace zlk::cron {
namespace {

const std::vector<std::string> kMonths = {"*",       "January",  "February", "March",  "April",
                                          "May",     "June",     "July",     "August", "September",
                                          "October", "November", "December"};
const std::vector<std::string> kDays = {"Sunday",   "Monday", "Tuesday",  "Wednesday",
                                        "Thursday", "Friday", "Saturday", "*"};

TEST(CronLines, ReadsEntriesAndMarksWhatTheFormCannotShowReadOnly) {
    const std::string longCommand(67, 'x');
    const auto entries = EntriesOfText(
        "SHELL=/bin/sh\n"
        "#Entry placed in this file by Zelkova for Linux\n"
        "30 2 * * * root /usr/bin/backup --all  --verbose\n"
        "*/5 * * * * root a\n"
        "0 1-5 * * * root b\n"
        "0 1 * jan * root c\n"
        "0 1 * * 7 root d\n"
        "0 1 1,15 * * root e\n"
        "0 1 * * * root " +
        longCommand +
        "\n"
        "@reboot root f\n"
        "5 4 * *\n"
        "60 1 * * * root g\n");
    ASSERT_EQ(entries.size(), 8u);
    const CronEntry &b = entries[0];
    EXPECT_FALSE(b.readOnly);
    EXPECT_EQ(b.time, (CronTime{30, 2, -1, 0, 7}));
    EXPECT_EQ(b.owner, "root");
    EXPECT_EQ(b.command, "/usr/bin/backup --all  --verbose");  // inner blanks kept
    EXPECT_EQ(b.line, "30 2 * * * root /usr/bin/backup --all  --verbose");
    for (size_t i = 1; i < entries.size(); ++i) EXPECT_TRUE(entries[i].readOnly) << i;
    EXPECT_EQ(entries[1].timeText, "*/5 * * * *");
    EXPECT_EQ(entries[6].command, longCommand);  // kept whole, not cut at 67
}

TEST(CronLines, BuildWritesStarsForAnyAndNumbersOtherwise) {
    EXPECT_EQ(BuildCronEntry(CronTime{30, 2, -1, 0, 7}, "root", "/bin/backup"),
              "30 2 * * * root /bin/backup\n");
    EXPECT_EQ(BuildCronEntry(CronTime{0, 0, 31, 12, 0}, "zlkadmin", "x y"),
              "0 0 31 12 0 zlkadmin x y\n");
    CronEntry back;
    ASSERT_TRUE(ParseEntryLine(BuildCronEntry(CronTime{5, -1, 3, 0, 6}, "u", "c"), back));
    EXPECT_EQ(back.time, (CronTime{5, -1, 3, 0, 6}));
}

TEST(CronForm, NamesCommandsAndTimesAreChecked) {
    FormValues good{"backup", "/bin/backup --all", "02", "30", "*", "*", "*"};
    CronTime t;
    EXPECT_EQ(CheckForm(good, kMonths, kDays, t), "");
    EXPECT_EQ(t, (CronTime{30, 2, -1, 0, 7}));
    FormValues named = good;
    named.month = "March";
    named.weekday = "Monday";
    named.day = "01";
    EXPECT_EQ(CheckForm(named, kMonths, kDays, t), "");
    EXPECT_EQ(t, (CronTime{30, 2, 1, 3, 1}));

    struct Bad {
        const char *what;
        FormValues form;
    } bad[] = {
        {"path name", {"../x", "c", "*", "*", "*", "*", "*"}},
        {"dot", {"a.b", "c", "*", "*", "*", "*", "*"}},
        {"blank", {"a b", "c", "*", "*", "*", "*", "*"}},
        {"empty name", {"", "c", "*", "*", "*", "*", "*"}},
        {"long name", {std::string(67, 'n'), "c", "*", "*", "*", "*", "*"}},
        {"empty command", {"a", "", "*", "*", "*", "*", "*"}},
        {"blank command", {"a", "   ", "*", "*", "*", "*", "*"}},
        {"long command", {"a", std::string(67, 'c'), "*", "*", "*", "*", "*"}},
        {"LF", {"a", "true\n* * * * * root evil", "*", "*", "*", "*", "*"}},
        {"CR", {"a", "true\revil", "*", "*", "*", "*", "*"}},
        {"hour 24", {"a", "c", "24", "*", "*", "*", "*"}},
        {"minute 60", {"a", "c", "*", "60", "*", "*", "*"}},
        {"minute -1", {"a", "c", "*", "-1", "*", "*", "*"}},
        {"day 0", {"a", "c", "*", "*", "*", "*", "00"}},
        {"day 32", {"a", "c", "*", "*", "*", "*", "32"}},
        {"hour text", {"a", "c", "2x", "*", "*", "*", "*"}},
        {"month", {"a", "c", "*", "*", "*", "Smarch", "*"}},
        {"weekday 7", {"a", "c", "*", "*", "7", "*", "*"}},
    };
    for (const auto &b : bad) {
        CronTime before{1, 2, 3, 4, 5}, out = before;
        EXPECT_NE(CheckForm(b.form, kMonths, kDays, out), "") << b.what;
        EXPECT_EQ(out, before) << b.what;
    }
    EXPECT_TRUE(IsValidJobName(std::string(66, 'a')));
    EXPECT_TRUE(IsValidOwner("zlkadmin"));
    EXPECT_FALSE(IsValidOwner("-x"));
    EXPECT_FALSE(IsValidOwner("Scheduled command creator unknown"));
    EXPECT_EQ(LeafUserName(".admin.org."), "admin");
    EXPECT_EQ(LeafUserName("zlkadmin"), "zlkadmin");
    EXPECT_EQ(LeafUserName("admin.org"), "admin");
    EXPECT_EQ(LeafUserName(""), "");
}

TEST(CronFile, RewriteTouchesOnlyTheNamedEntry) {
    const std::string text =
        "#Entry placed in this file by Zelkova for Linux\n"
        "30 2 * * * root first\n"
        "SHELL=/bin/sh\n"
        "#Entry placed in this file by Zelkova for Linux\n"
        "0 3 * * * root second";  // no final line end
    std::string out;
    ASSERT_TRUE(RewriteEntry(text, 1, "0 3 * * * root second", "1 4 * * * root changed\n", out));
    EXPECT_EQ(out,
              "#Entry placed in this file by Zelkova for Linux\n30 2 * * * root first\n"
              "SHELL=/bin/sh\n#Entry placed in this file by Zelkova for Linux\n"
              "1 4 * * * root changed\n");
    ASSERT_TRUE(RewriteEntry(text, 0, "30 2 * * * root first", "", out));
    EXPECT_EQ(out.find("first"), std::string::npos);
    EXPECT_NE(out.find("second"), std::string::npos);
    EXPECT_NE(out.find("SHELL"), std::string::npos);
    // The line changed on disk since it was listed, or the index is gone.
    EXPECT_FALSE(RewriteEntry(text, 0, "30 2 * * * root other", "", out));
    EXPECT_FALSE(RewriteEntry(text, 2, "x", "", out));

    EXPECT_TRUE(IsEmptyModuleFile("#Entry placed in this file by Zelkova for Linux\n"));
    EXPECT_FALSE(IsEmptyModuleFile("# someone else's\n"));
    EXPECT_FALSE(IsEmptyModuleFile(text));
}

TEST(CronPreset, OneMinuteLaterCarriesAcrossTheHourDayAndYear) {
    const char *old = getenv("TZ");
    const std::string saved = old ? old : "";
    setenv("TZ", "UTC", 1);
    tzset();
    struct tm at {};
    at.tm_year = 2026 - 1900;
    at.tm_mon = 11;
    at.tm_mday = 31;
    at.tm_hour = 23;
    at.tm_min = 59;  // Thursday, 31 December 2026, 23:59
    const CronTime t = PresetAfterOneMinute(timegm(&at));
    EXPECT_EQ(t, (CronTime{0, 0, 1, 1, 5}));  // 00:00 on Friday, 1 January
    at.tm_mday = 13;
    at.tm_hour = 10;
    at.tm_min = 30;
    EXPECT_EQ(PresetAfterOneMinute(timegm(&at)), (CronTime{31, 10, 13, 12, 0}));
    if (old) {
        setenv("TZ", saved.c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    tzset();
}

class CronDirectory : public ::testing::Test {
  protected:
    void SetUp() override {
        char name[] = "/tmp/zlk-cron-test-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir_ = name;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string Read(const std::string &name) const {
        std::ifstream in(dir_ + "/" + name, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto &e : std::filesystem::directory_iterator(dir_))
            names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }
    std::string dir_;
};

TEST_F(CronDirectory, AppendWritesTheCommentAndLineByteExactWithMode0644) {
    const std::string line = BuildCronEntry(CronTime{30, 2, -1, 0, 7}, "root", "/bin/backup");
    ASSERT_EQ(AppendEntryToFile(dir_, "backup", line), 0);
    EXPECT_EQ(Read("backup"),
              "#Entry placed in this file by Zelkova for Linux\n30 2 * * * root /bin/backup\n");
    struct stat st;
    ASSERT_EQ(stat((dir_ + "/backup").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    ASSERT_EQ(AppendEntryToFile(dir_, "backup", "0 3 * * * root second\n"), 0);
    std::vector<CronFile> files;
    ASSERT_EQ(ReadCronDirectory(dir_, files), 0);
    ASSERT_EQ(files.size(), 1u);
    ASSERT_EQ(files[0].entries.size(), 2u);
    EXPECT_EQ(files[0].entries[1].command, "second");
    EXPECT_EQ(Names(), std::vector<std::string>{"backup"});  // no temporary file left
}

TEST_F(CronDirectory, NamesCronWouldNotReadWriteNothing) {
    for (const char *name : {"../x", "a.b", "", ".hidden", "a/b"})
        EXPECT_EQ(AppendEntryToFile(dir_, name, "* * * * * root true\n"), EINVAL) << name;
    EXPECT_TRUE(Names().empty());
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(dir_).parent_path() / "x"));
}

TEST_F(CronDirectory, RewriteAndRemoveKeepOthersAndDropEmptyModuleFiles) {
    const std::string first = "30 2 * * * root first\n";
    ASSERT_EQ(AppendEntryToFile(dir_, "job", first), 0);
    ASSERT_EQ(AppendEntryToFile(dir_, "job", "0 3 * * * root second\n"), 0);
    std::ofstream(dir_ + "/foreign") << "# kept though it has no entry\n";
    std::ofstream(dir_ + "/ignored.dpkg-old") << "* * * * * root old\n";

    EXPECT_EQ(RewriteEntryInFile(dir_, "job", 1, "0 3 * * * root other", ""), ESTALE);
    ASSERT_EQ(RewriteEntryInFile(dir_, "job", 1, "0 3 * * * root second", "5 4 * * * root new\n"),
              0);
    EXPECT_NE(Read("job").find("5 4 * * * root new\n"), std::string::npos);
    ASSERT_EQ(RewriteEntryInFile(dir_, "job", 0, "30 2 * * * root first", ""), 0);
    ASSERT_EQ(RewriteEntryInFile(dir_, "job", 0, "5 4 * * * root new", ""), 0);
    EXPECT_EQ(Names(), (std::vector<std::string>{"foreign", "ignored.dpkg-old"}));

    std::vector<CronFile> files;
    ASSERT_EQ(ReadCronDirectory(dir_, files), 0);
    ASSERT_EQ(files.size(), 1u);  // the dotted name is one cron skips
    EXPECT_EQ(files[0].name, "foreign");
    std::ofstream(dir_ + "/leftover") << kModuleComment << "\n";
    RemoveEmptyModuleFiles(dir_);
    EXPECT_EQ(Names(), (std::vector<std::string>{"foreign", "ignored.dpkg-old"}));
}

TEST_F(CronDirectory, ASymbolicLinkIsNeitherReadNorWrittenThrough) {
    const std::string outside = dir_ + "/../zlk-cron-outside-" + std::to_string(getpid());
    std::ofstream(outside) << "0 1 * * * root outside\n";
    ASSERT_EQ(symlink(outside.c_str(), (dir_ + "/link").c_str()), 0);
    std::vector<CronFile> files;
    ASSERT_EQ(ReadCronDirectory(dir_, files), 0);
    EXPECT_TRUE(files.empty());
    EXPECT_NE(AppendEntryToFile(dir_, "link", "* * * * * root x\n"), 0);
    std::ifstream in(outside);
    std::string content((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(content, "0 1 * * * root outside\n");
    std::filesystem::remove(outside);
}

}  // namespace
}  // namespace zlk::cron
