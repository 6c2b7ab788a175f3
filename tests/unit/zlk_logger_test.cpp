// The module's logger: keyword commands, level filtering and line formats.
#include <gtest/gtest.h>

#include <string>

#include "pagekit/logger.h"
#include "unit_sandbox.h"

namespace {

using lantern::unit::ReadSandboxFile;
using lantern::unit::RemoveSandboxFile;

constexpr const char *kLog = "/var/zlk-logger.test.log";

// A fresh logger writing to a sandbox file for each test.
class ZlkLogger : public ::testing::Test {
  protected:
    void SetUp() override {
        RemoveSandboxFile(kLog);
        log_ = Logger_init(kLog, LOG_LEVEL_WARNING);
        ASSERT_EQ(log_->fileOpen, 1u);
    }
    void TearDown() override { Logger_deinit(); }
    static std::string Text() { return ReadSandboxFile(kLog); }
    Logger *log_ = nullptr;
};

TEST_F(ZlkLogger, KeywordsSelectTheFirstKeywordTheyBegin) {
    struct {
        const char *word;
        int result;
        int level;  // after the word, starting from WARNING
        uint64_t maximum;
    } const cases[] = {
        {"d", 0, LOG_LEVEL_DEBUG, LOG_DEFAULT_MAXIMUM_SIZE},  // before DUMP and DEFAULT
        {"l", 0, LOG_LEVEL_NOTHING, LOG_DEFAULT_MAXIMUM_SIZE},
        {"  error", 0, LOG_LEVEL_ERROR, LOG_DEFAULT_MAXIMUM_SIZE},
        {"du", 0, LOG_LEVEL_DUMP, LOG_DEFAULT_MAXIMUM_SIZE},
        {"levelEverything", 0, LOG_LEVEL_EVERYTHING, LOG_DEFAULT_MAXIMUM_SIZE},
        {"ALL", 0, LOG_LEVEL_EVERYTHING, LOG_DEFAULT_MAXIMUM_SIZE},
        {"LIMIT=5000", 0, LOG_LEVEL_WARNING, 5000},
        {"LOG_MAXIMUM_FILE_SIZE 8192", 0, LOG_LEVEL_WARNING, 8192},
        {"LIMIT=100", 0, LOG_LEVEL_WARNING, LOG_DEFAULT_MAXIMUM_SIZE},
        {"TIMESTAMPS", 0, LOG_LEVEL_WARNING, LOG_DEFAULT_MAXIMUM_SIZE},
        {"mode=t", 0, LOG_LEVEL_WARNING, LOG_DEFAULT_MAXIMUM_SIZE},
        {"MODE=BACKUP", 0, LOG_LEVEL_WARNING, LOG_DEFAULT_MAXIMUM_SIZE},
        {"", 1, LOG_LEVEL_WARNING, LOG_DEFAULT_MAXIMUM_SIZE},
        {" \t", 1, LOG_LEVEL_WARNING, LOG_DEFAULT_MAXIMUM_SIZE},
        {"bogus", 22, LOG_LEVEL_WARNING, LOG_DEFAULT_MAXIMUM_SIZE},
        {"MODE=SOMETHING", 22, LOG_LEVEL_WARNING, LOG_DEFAULT_MAXIMUM_SIZE},
        {"DEBUGGING", 22, LOG_LEVEL_WARNING, LOG_DEFAULT_MAXIMUM_SIZE},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.word);
        log_->level = LOG_LEVEL_WARNING;
        log_->maximumFileSize = LOG_DEFAULT_MAXIMUM_SIZE;
        EXPECT_EQ(ProcessLogLevelWOLogging(c.word), c.result);
        EXPECT_EQ(log_->level, c.level);
        EXPECT_EQ(log_->maximumFileSize, c.maximum);
    }
    EXPECT_EQ(Text(), "");  // the silent form says nothing
}

TEST_F(ZlkLogger, ChangesAreReportedAndLevelsFilter) {
    EXPECT_EQ(ProcessLogLevel("info"), 0);
    EXPECT_STREQ(ConvertLogLevelToString(), "INFO");
    EXPECT_EQ(ProcessLogLevel("LIMIT=5000"), 0);
    log_->op.info("shown %d", 1);
    log_->op.debug("hidden");
    log_->op.errorWithName("scan", "failed rc=%d", 5);
    log_->op.lowerLevel();
    log_->op.info("hidden too");
    Logger_writeAlways("always");
    std::string text = Text();
    EXPECT_NE(text.find("] ProcessLogLevel changed to \"info\"\n"), std::string::npos) << text;
    EXPECT_NE(text.find("] ProcessLogLevel set file size = 5000\n"), std::string::npos);
    EXPECT_NE(text.find("] shown 1\n"), std::string::npos);
    EXPECT_NE(text.find("] scan: failed rc=5\n"), std::string::npos);
    EXPECT_NE(text.find("] always\n"), std::string::npos);
    EXPECT_EQ(text.find("hidden"), std::string::npos);
    // Tags and the "%F %T" stamp.
    EXPECT_TRUE(::testing::internal::RE::PartialMatch(
        text, ::testing::internal::RE("\\[L [0-9]+-[0-9]+-[0-9]+ [0-9]+:[0-9]+:[0-9]+\\] ")));
    EXPECT_NE(text.find("[i "), std::string::npos);
    EXPECT_NE(text.find("[! "), std::string::npos);
    EXPECT_NE(text.find("[- "), std::string::npos);
    EXPECT_EQ(lantern::unit::SandboxFileMode(kLog), 0600);
}

TEST_F(ZlkLogger, DumpsNeedDumpLevelAndResetEmptiesTheFile) {
    unsigned char bytes[17];
    for (int i = 0; i < 17; ++i) bytes[i] = static_cast<unsigned char>(i);
    log_->op.byteDump(bytes, 17);
    EXPECT_EQ(Text(), "");
    log_->op.setLevel(LOG_LEVEL_DUMP);
    log_->op.byteDump(bytes, 17);
    log_->op.lineDump("raw", 3);
    std::string text = Text();
    EXPECT_NE(text.find("\n<bdump len=\"17\">\n[00000000]  00 01 02 03 04 05 06 07 08 09 0a 0b "
                        "0c 0d 0e 0f \n[00000016]  10 \n</bdump>\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("<ldump len=\"3\">\nraw\n</ldump>\n"), std::string::npos);
    EXPECT_GT(Logger_getStreamSize(), 0);

    EXPECT_EQ(ProcessLogLevel("RESET"), 0);
    EXPECT_EQ(Text(), "");
    EXPECT_EQ(log_->resetCount, 1u);
    EXPECT_EQ(Logger_getStreamSize(), 0);
}

TEST_F(ZlkLogger, SecondInitKeepsTheFirst) {
    EXPECT_EQ(Logger_init(nullptr, LOG_LEVEL_EVERYTHING), log_);
    EXPECT_EQ(log_->level, LOG_LEVEL_WARNING);
    EXPECT_EQ(log_->flags, 2u);
    log_->op.control(LOG_CONTROL_FLAG_ON);
    EXPECT_EQ(log_->flags, 3u);
    EXPECT_STREQ(log_->logName, "zlk-logger");
}

}  // namespace
