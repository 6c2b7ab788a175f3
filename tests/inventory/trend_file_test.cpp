// Trend files at set times: the exact bytes written, the once-an-hour rule,
// gap filling, a clock set back, damaged files, planted links, and sampling.
#include "trend_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace inv = zlk::inventory;
namespace fs = std::filesystem;

namespace {

constexpr time_t kDecember1 = 1796083200;  // 2026-12-01 00:00:00 UTC
constexpr time_t At(int hour, int minute) {
    return kDecember1 + hour * 3600 + minute * 60;
}

std::vector<unsigned char> Bytes(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void Le32(std::vector<unsigned char> &out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

class TrendFile : public ::testing::Test {
  protected:
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
        char pattern[] = "/tmp/zlk-trend-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        volume_ = pattern;
        fs::create_directory(volume_ / "._BRELLOW");
        file_ = inv::TrendFilePath(volume_.string());
    }
    void TearDown() override { fs::remove_all(volume_); }
    void Write(time_t when, uint64_t value, int kind = inv::kKindAvailableSpace, uint32_t first = 0,
               uint32_t second = 0) {
        inv::WriteTrendData(file_, kind, first, second, value, inv::ClockAt(when));
    }
    uint32_t Count() {
        const auto b = Bytes(file_);
        return b.size() < 12 ? 0 : b[8] | b[9] << 8 | b[10] << 16 | b[11] << 24;
    }
    fs::path volume_;
    std::string file_;
};

TEST_F(TrendFile, FirstRecordIsWrittenByteForByte) {
    Write(At(10, 5), 0x123456789);
    std::vector<unsigned char> expected = {'s', 'w', 'w', 'w'};
    Le32(expected, 40);
    Le32(expected, 1);
    expected.insert(expected.end(), {0, 1, 0, 0});
    Le32(expected, 0);
    Le32(expected, 0);
    Le32(expected, static_cast<uint32_t>(At(10, 0) - inv::kRelativeEpoch));
    expected.insert(expected.end(), {2026 & 0xFF, 12, 1, 10});
    expected.insert(expected.end(), {0x89, 0x67, 0x45, 0x23, 0x01, 0, 0, 0});
    EXPECT_EQ(Bytes(file_), expected);
    EXPECT_EQ(fs::status(file_).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(inv::CheckForTDF(file_), 0);
}

TEST_F(TrendFile, AppendsAtMostOncePerHourAndFillsGaps) {
    const struct {
        time_t when;
        uint64_t value;
        uint32_t countAfter;
    } steps[] = {
        {At(10, 5), 100, 1},   // created and written
        {At(10, 20), 200, 1},  // same clock hour
        {At(13, 15), 300, 4},  // two gap records carrying the new value, then the record
        {At(9, 0), 400, 4},    // clock set back before the last update
        {At(14, 1), 500, 5},
    };
    for (const auto &s : steps) {
        Write(s.when, s.value);
        EXPECT_EQ(Count(), s.countAfter) << s.when;
    }
    std::vector<uint64_t> values, maxima;
    uint32_t r = 0;
    ASSERT_EQ(inv::ReadTrendData(file_, 5, 1, 5, 5, values, maxima, 1, r), 0);
    EXPECT_EQ(values, (std::vector<uint64_t>{100, 300, 300, 300, 500}));
}

TEST_F(TrendFile, AFileMadeInTheDaysFirstHourGetsItsRecordThen) {
    for (const auto &[when, countAfter] :
         {std::pair{At(0, 30), 1u}, {At(0, 45), 1u}, {At(1, 5), 2u}}) {
        Write(when, 100);
        EXPECT_EQ(Count(), countAfter) << when;
    }
}

TEST_F(TrendFile, DamagedFilesAreRecreatedByTheWriterAndLeftByReaders) {
    Write(At(10, 5), 100);
    Write(At(11, 5), 100);
    auto bytes = Bytes(file_);
    bytes[4] = 56;  // end offset no longer matches the count
    std::ofstream(file_, std::ios::binary)
        .write(reinterpret_cast<char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    std::vector<uint64_t> values, maxima;
    uint32_t r = 0;
    EXPECT_EQ(inv::ReadTrendData(file_, 5, 0xFFFFFFFF, 250, 0xFFFFFFFF, values, maxima, 1, r), -1);
    EXPECT_EQ(Bytes(file_), bytes);  // a reader never repairs
    EXPECT_EQ(inv::CheckForTDF(file_), -1);
    fs::resize_file(file_, 20);  // truncated
    Write(At(12, 5), 7);
    EXPECT_EQ(Count(), 1u);
    EXPECT_EQ(inv::CheckForTDF(file_), 0);
}

TEST_F(TrendFile, PlantedLinksSpareTheirTargets) {
    const fs::path canary = volume_ / "canary";
    std::ofstream(canary) << "keep";
    fs::create_symlink(canary, file_);
    Write(At(10, 5), 1);
    EXPECT_EQ(Bytes(canary), (std::vector<unsigned char>{'k', 'e', 'e', 'p'}));
    EXPECT_FALSE(fs::is_symlink(file_));
    EXPECT_EQ(Count(), 1u);

    const fs::path other = volume_ / "elsewhere";
    fs::create_directory(other);
    fs::remove_all(volume_ / "._BRELLOW");
    fs::create_directory_symlink(other, volume_ / "._BRELLOW");
    Write(At(11, 5), 1);
    EXPECT_TRUE(fs::is_empty(other));
}

TEST_F(TrendFile, SamplesOldestFirstWithEmptyHistoryAsZero) {
    for (int h = 0; h < 10; ++h) Write(At(h + 1, 0), (h + 1) * 2048);
    std::vector<uint64_t> values, maxima;
    uint32_t r = 0;
    ASSERT_EQ(inv::ReadTrendData(file_, 5, 0xFFFFFFFF, 250, 0xFFFFFFFF, values, maxima, 1024, r),
              0);
    EXPECT_EQ(r, 1u);
    ASSERT_EQ(values.size(), 250u);
    for (int k = 0; k < 240; ++k) EXPECT_EQ(values[k], 0u) << k;
    for (int k = 0; k < 10; ++k) EXPECT_EQ(values[240 + k], uint64_t(k + 1) * 2) << k;
    EXPECT_EQ(inv::ReadTrendData(file_, 5, 2, 250, 100, values, maxima, 1, r), -1);  // span short

    inv::TrendGraph graph;
    ASSERT_EQ(inv::SampleAvailableSpaceGraph(file_, At(12, 30), graph), 0);
    EXPECT_EQ(graph.unit, "Megabytes");  // newest sample 20 GB: 99 or less
    EXPECT_EQ(graph.values.back(), 20480u);
    EXPECT_EQ(graph.yAxisEnd, 20490u);
    EXPECT_EQ(graph.xTitle, "250 - 1 hour samples");
    EXPECT_EQ(graph.end, At(12, 0));
    EXPECT_EQ(graph.start, At(12, 0) - 250 * 3600);
}

TEST_F(TrendFile, OtherKindsAverageTheFirstValueAndTakeTheLargestSecond) {
    const struct {
        int kind;
        std::vector<uint64_t> values, maxima;
    } cases[] = {{7, {15, 35}, {4, 8}}, {9, {30, 70}, {90, 50}}};
    for (const auto &c : cases) {
        fs::remove(file_);
        const uint32_t firsts[] = {10, 20, 30, 40}, seconds[] = {4, 3, 8, 1};
        for (int h = 0; h < 4; ++h) Write(At(h + 1, 0), 0, c.kind, firsts[h], seconds[h]);
        std::vector<uint64_t> values, maxima;
        uint32_t r = 0;
        ASSERT_EQ(inv::ReadTrendData(file_, c.kind, 2, 2, 4, values, maxima, 1, r), 0);
        EXPECT_EQ(values, c.values) << c.kind;
        EXPECT_EQ(maxima, c.maxima) << c.kind;
    }
}

}  // namespace
