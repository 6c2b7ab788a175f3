// Trend data files: a volume's available space, one record per hour, in
// "<volume>/._BRELLOW/VOLDATA.TDF". The clock is an argument everywhere, so
// callers (and tests) decide what "now" is.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace zlk::inventory {

// Seconds since 2000-01-01 00:00:00 UTC and the local calendar fields.
struct TrendClock {
    int64_t relative = 0;
    int second = 0, minute = 0, hour = 0, day = 0, month = 0, year = 0, weekday = 0;
};
inline constexpr int64_t kRelativeEpoch = 946684800;
TrendClock ClockAt(time_t now);
// The module's clock: now, relative, and the Current* globals set from it.
int64_t GetCurrentSecondsRelative();
extern int CurrentSecond, CurrentMinute, CurrentHour, CurrentDay, CurrentMonth, CurrentYear,
    CurrentWeekday;

inline constexpr uint32_t kTrendMagic = 0x77777773;  // "swww"
inline constexpr uint32_t kTrendHeaderSize = 32;
inline constexpr uint32_t kTrendRecordSize = 8;
inline constexpr int kKindAvailableSpace = 5;
inline constexpr int kKindBusyMinutes = 9;

struct TrendHeader {
    uint32_t magic = kTrendMagic;
    uint32_t endOffset = kTrendHeaderSize;
    uint32_t count = 0;
    uint8_t reserved[4] = {0, 1, 0, 0};
    uint32_t zero1 = 0, zero2 = 0;
    uint32_t lastUpdate = 0;  // relative seconds
    uint8_t year = 0, month = 0, day = 0, hour = 0;

    bool Valid() const {
        return magic == kTrendMagic &&
               uint64_t{endOffset} == kTrendHeaderSize + uint64_t{kTrendRecordSize} * count;
    }
    void Encode(unsigned char out[kTrendHeaderSize]) const;
    static TrendHeader Decode(const unsigned char in[kTrendHeaderSize]);
};

// "%s/._BRELLOW/VOLDATA.TDF".
std::string TrendFilePath(const std::string &volumePath);

// Open modes of OpenTrendFile.
inline constexpr int kTrendOpenOrCreate = 0;
inline constexpr int kTrendCheckOnly = 2;
inline constexpr int kTrendCreateAnew = 1;
// Opens (links refused at every step below the volume) and reads the header.
// Mode 0: open, or create when missing or invalid; mode 2: check only; other
// modes: create anew. Returns 0 (open, header read), 2 (mode 2: valid,
// closed), 3 (mode 2: not valid), -1 (cannot create), -2 (header not written).
// A new file replaces an invalid one through a temporary and a rename.
int OpenTrendFile(const std::string &path, int &descriptor, TrendHeader &header, int mode,
                  const TrendClock &clock);
// 0 when a valid trend file exists at path, -1 otherwise.
int CheckForTDF(const std::string &path);

// Appends the hour's record (at most one per clock hour, gaps of more than
// two hours filled). Kind 5 writes value; other kinds first and second.
void WriteTrendData(const std::string &path, int kind, uint32_t first, uint32_t second,
                    uint64_t value, const TrendClock &clock);

// Samples a trend file for a graph; reads only (never creates or repairs).
// recordsPerSample and span 0xFFFFFFFF choose them from the record count.
// Returns 0, or -1 for a missing or invalid file or a span too short.
int ReadTrendData(const std::string &path, int kind, uint32_t recordsPerSample, uint32_t samples,
                  uint32_t span, std::vector<uint64_t> &values, std::vector<uint64_t> &maxima,
                  uint64_t divisor, uint32_t &recordsPerSampleOut);

// Appends the available space (megabytes) of one volume's mount path and its
// shadow path to their trend files; "_ADMIN" gets none.
void UpdateVolumeTrendFiles(const std::string &name, const std::string &mountPath,
                            const std::string &shadowPath, const TrendClock &clock);

// What the available-space graph shows: 250 samples, in gigabytes unless the
// newest is 99 or less, then in megabytes.
struct TrendGraph {
    std::vector<uint64_t> values;
    uint32_t recordsPerSample = 1;
    std::string unit;           // "Gigabytes" or "Megabytes"
    std::string xTitle;         // "250 - %d hour samples"
    time_t start = 0, end = 0;  // whole hours
    uint64_t yAxisEnd = 10;
    std::vector<time_t> dates;  // one per sample
};
inline constexpr uint32_t kGraphSamples = 250;
// 0, or -1 when the file cannot be read.
int SampleAvailableSpaceGraph(const std::string &path, time_t now, TrendGraph &graph);

}  // namespace zlk::inventory
