// Trend data files: format, opening, the hourly append and sampling.
#include "trend_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zlk::inventory {

int CurrentSecond, CurrentMinute, CurrentHour, CurrentDay, CurrentMonth, CurrentYear,
    CurrentWeekday;

namespace {

constexpr char kMetadataDirectory[] = "._BRELLOW";
constexpr char kTrendFileName[] = "VOLDATA.TDF";

void Put32(unsigned char *out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<unsigned char>(value >> (8 * i));
}
uint32_t Get32(const unsigned char *in) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 8) | in[i];
    return value;
}

bool ReadAt(int fd, uint64_t offset, void *buffer, size_t length) {
    return pread(fd, buffer, length, static_cast<off_t>(offset)) == static_cast<ssize_t>(length);
}
bool WriteAt(int fd, uint64_t offset, const void *buffer, size_t length) {
    return pwrite(fd, buffer, length, static_cast<off_t>(offset)) == static_cast<ssize_t>(length);
}

// Splits ".../._BRELLOW/VOLDATA.TDF" into the metadata directory (opened
// without following a link at its last step) and the file name.
int OpenParent(const std::string &path, std::string &name) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return -1;
    name = path.substr(slash + 1);
    const std::string directory = slash == 0 ? "/" : path.substr(0, slash);
    return open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

TrendHeader NewHeader(const TrendClock &clock) {
    TrendHeader header;
    header.lastUpdate = static_cast<uint32_t>(clock.relative);
    header.year = static_cast<uint8_t>(clock.year);
    header.month = static_cast<uint8_t>(clock.month);
    header.day = static_cast<uint8_t>(clock.day);
    header.hour = 0;
    return header;
}

// A new, empty trend file in place of whatever is there: written beside it
// under a temporary name and renamed over it.
int CreateTrendFile(int parent, const std::string &name, const std::string &path, int &descriptor,
                    TrendHeader &header, const TrendClock &clock) {
    std::string temporary = "." + name + ".XXXXXX";
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        char suffix[8];
        std::snprintf(suffix, sizeof suffix, "%06d", static_cast<int>(random() % 1000000));
        temporary = "." + name + "." + suffix;
        fd = openat(parent, temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    0600);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        std::printf("Couldn't create trend file %s\n", path.c_str());
        return -1;
    }
    header = NewHeader(clock);
    unsigned char bytes[kTrendHeaderSize];
    header.Encode(bytes);
    if (!WriteAt(fd, 0, bytes, sizeof bytes) ||
        renameat(parent, temporary.c_str(), parent, name.c_str()) != 0) {
        close(fd);
        unlinkat(parent, temporary.c_str(), 0);
        return -2;
    }
    descriptor = fd;
    return 0;
}

}  // namespace

TrendClock ClockAt(time_t now) {
    TrendClock clock;
    clock.relative = static_cast<int64_t>(now) - kRelativeEpoch;
    struct tm local;
    if (localtime_r(&now, &local) != nullptr) {
        clock.second = local.tm_sec;
        clock.minute = local.tm_min;
        clock.hour = local.tm_hour;
        clock.day = local.tm_mday;
        clock.month = local.tm_mon + 1;
        clock.year = local.tm_year + 1900;
        clock.weekday = local.tm_wday;
    }
    return clock;
}

int64_t GetCurrentSecondsRelative() {
    const TrendClock clock = ClockAt(time(nullptr));
    CurrentSecond = clock.second;
    CurrentMinute = clock.minute;
    CurrentHour = clock.hour;
    CurrentDay = clock.day;
    CurrentMonth = clock.month;
    CurrentYear = clock.year;
    CurrentWeekday = clock.weekday;
    return clock.relative;
}

void TrendHeader::Encode(unsigned char out[kTrendHeaderSize]) const {
    Put32(out, magic);
    Put32(out + 4, endOffset);
    Put32(out + 8, count);
    std::memcpy(out + 12, reserved, 4);
    Put32(out + 16, zero1);
    Put32(out + 20, zero2);
    Put32(out + 24, lastUpdate);
    out[28] = year;
    out[29] = month;
    out[30] = day;
    out[31] = hour;
}

TrendHeader TrendHeader::Decode(const unsigned char in[kTrendHeaderSize]) {
    TrendHeader header;
    header.magic = Get32(in);
    header.endOffset = Get32(in + 4);
    header.count = Get32(in + 8);
    std::memcpy(header.reserved, in + 12, 4);
    header.zero1 = Get32(in + 16);
    header.zero2 = Get32(in + 20);
    header.lastUpdate = Get32(in + 24);
    header.year = in[28];
    header.month = in[29];
    header.day = in[30];
    header.hour = in[31];
    return header;
}

std::string TrendFilePath(const std::string &volumePath) {
    return volumePath + "/" + kMetadataDirectory + "/" + kTrendFileName;
}

int OpenTrendFile(const std::string &path, int &descriptor, TrendHeader &header, int mode,
                  const TrendClock &clock) {
    descriptor = -1;
    std::string name;
    const int parent = OpenParent(path, name);
    if (parent < 0) {
        if (mode == kTrendCheckOnly) return 3;
        std::printf("Couldn't create trend file %s\n", path.c_str());
        return -1;
    }
    const int accessMode = mode == kTrendCheckOnly ? O_RDONLY : O_RDWR;
    int fd = openat(parent, name.c_str(), accessMode | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0 && (mode == kTrendOpenOrCreate || mode == kTrendCheckOnly)) {
        unsigned char bytes[kTrendHeaderSize];
        struct stat st;
        if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ReadAt(fd, 0, bytes, sizeof bytes)) {
            header = TrendHeader::Decode(bytes);
            if (header.Valid()) {
                if (mode == kTrendCheckOnly) {
                    close(fd);
                    close(parent);
                    return 2;
                }
                if (header.lastUpdate == 0)
                    header.lastUpdate = static_cast<uint32_t>(clock.relative);
                descriptor = fd;
                close(parent);
                return 0;
            }
        }
    }
    if (fd >= 0) close(fd);
    if (mode == kTrendCheckOnly) {
        close(parent);
        return 3;
    }
    const int result = CreateTrendFile(parent, name, path, descriptor, header, clock);
    close(parent);
    return result;
}

int CheckForTDF(const std::string &path) {
    int fd;
    TrendHeader header;
    return OpenTrendFile(path, fd, header, kTrendCheckOnly, ClockAt(time(nullptr))) == 2 ? 0 : -1;
}

void WriteTrendData(const std::string &path, int kind, uint32_t first, uint32_t second,
                    uint64_t value, const TrendClock &clock) {
    int fd;
    TrendHeader header;
    if (OpenTrendFile(path, fd, header, kTrendOpenOrCreate, clock) != 0) return;
    auto record = [&](uint64_t v, uint32_t a, uint32_t b, unsigned char out[8]) {
        if (kind == kKindAvailableSpace) {
            Put32(out, static_cast<uint32_t>(v));
            Put32(out + 4, static_cast<uint32_t>(v >> 32));
        } else {
            Put32(out, a);
            Put32(out + 4, b);
        }
    };
    // A new file's header says hour 0 of its day without holding a record, so
    // the count decides in the day's first hour.
    const bool sameHour = header.count > 0 && header.day == clock.day && header.hour == clock.hour;
    if (sameHour || clock.relative < int64_t{header.lastUpdate}) {
        close(fd);
        return;
    }
    const int64_t elapsed = clock.relative - int64_t{header.lastUpdate};
    if (elapsed > 7199) {
        unsigned char gap[8];
        record(value, 0, 0, gap);
        for (int64_t hours = elapsed / 3600; hours > 1; --hours) {
            if (!WriteAt(fd, header.endOffset, gap, sizeof gap)) {
                close(fd);
                return;
            }
            header.endOffset += kTrendRecordSize;
            ++header.count;
        }
    }
    unsigned char bytes[8];
    record(value, first, second, bytes);
    if (WriteAt(fd, header.endOffset, bytes, sizeof bytes)) {
        header.endOffset += kTrendRecordSize;
        ++header.count;
        header.year = static_cast<uint8_t>(clock.year);
        header.month = static_cast<uint8_t>(clock.month);
        header.day = static_cast<uint8_t>(clock.day);
        header.hour = static_cast<uint8_t>(clock.hour);
        header.lastUpdate = static_cast<uint32_t>(clock.relative - clock.relative % 3600);
        unsigned char encoded[kTrendHeaderSize];
        header.Encode(encoded);
        WriteAt(fd, 0, encoded, sizeof encoded);
    }
    close(fd);
}

int ReadTrendData(const std::string &path, int kind, uint32_t recordsPerSample, uint32_t samples,
                  uint32_t span, std::vector<uint64_t> &values, std::vector<uint64_t> &maxima,
                  uint64_t divisor, uint32_t &recordsPerSampleOut) {
    std::string name;
    const int parent = OpenParent(path, name);
    if (parent < 0) return -1;
    const int fd = openat(parent, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    close(parent);
    if (fd < 0) return -1;
    unsigned char bytes[kTrendHeaderSize];
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !ReadAt(fd, 0, bytes, sizeof bytes)) {
        close(fd);
        return -1;
    }
    const TrendHeader header = TrendHeader::Decode(bytes);
    if (!header.Valid()) {
        close(fd);
        return -1;
    }
    const uint64_t count = header.count;
    uint64_t r = recordsPerSample, t = span;
    if (recordsPerSample == 0xFFFFFFFFu && span == 0xFFFFFFFFu) {
        r = samples == 0 ? 1 : count / samples + 1;
        t = r * samples;
        recordsPerSampleOut = static_cast<uint32_t>(r);
    } else if (r == 0 || t < r * samples) {
        close(fd);
        return -1;
    }
    values.assign(samples, 0);
    maxima.assign(samples, 0);
    if (divisor == 0) divisor = 1;
    for (uint32_t k = 0; k < samples; ++k) {
        uint64_t sum = 0, largest = 0;
        const uint64_t oldest = t - uint64_t{k} * r;
        for (uint64_t age = oldest; age + r > oldest && age >= 1; --age) {
            if (age > count) continue;  // before the first record: 0
            unsigned char record[8];
            if (!ReadAt(fd, header.endOffset - kTrendRecordSize * age, record, sizeof record))
                continue;
            if (kind == kKindAvailableSpace) {
                sum += (uint64_t{Get32(record)} | uint64_t{Get32(record + 4)} << 32) / divisor;
            } else {
                sum += Get32(record);
                if (Get32(record + 4) > largest) largest = Get32(record + 4);
            }
        }
        if (kind == kKindAvailableSpace) {
            values[k] = sum / r;
        } else if (kind == kKindBusyMinutes) {
            values[k] = sum;
            maxima[k] = r * 60 > sum ? r * 60 - sum : 0;
        } else {
            values[k] = sum / r;
            maxima[k] = largest;
        }
    }
    close(fd);
    return 0;
}

void UpdateVolumeTrendFiles(const std::string &name, const std::string &mountPath,
                            const std::string &shadowPath, const TrendClock &clock) {
    auto append = [&clock](const std::string &path) {
        struct statvfs fs;
        if (path.empty() || statvfs(path.c_str(), &fs) != 0) return;
        const uint64_t megabytes = (uint64_t{fs.f_bavail} * fs.f_frsize) >> 20;
        WriteTrendData(TrendFilePath(path), kKindAvailableSpace, 0, 0, megabytes, clock);
    };
    if (name != "_ADMIN") append(mountPath);
    append(shadowPath);
}

int SampleAvailableSpaceGraph(const std::string &path, time_t now, TrendGraph &graph) {
    std::vector<uint64_t> maxima;
    if (ReadTrendData(path, kKindAvailableSpace, 0xFFFFFFFFu, kGraphSamples, 0xFFFFFFFFu,
                      graph.values, maxima, 1024, graph.recordsPerSample) != 0)
        return -1;
    graph.unit = "Gigabytes";
    if (graph.values.back() <= 99) {
        if (ReadTrendData(path, kKindAvailableSpace, 0xFFFFFFFFu, kGraphSamples, 0xFFFFFFFFu,
                          graph.values, maxima, 1, graph.recordsPerSample) != 0)
            return -1;
        graph.unit = "Megabytes";
    }
    graph.xTitle = "250 - " + std::to_string(graph.recordsPerSample) + " hour samples";
    graph.end = now - now % 3600;
    const time_t back = static_cast<time_t>(kGraphSamples) * 3600 * graph.recordsPerSample;
    graph.start = (now - back) - (now - back) % 3600;
    uint64_t largest = 0;
    for (uint64_t v : graph.values) largest = v > largest ? v : largest;
    graph.yAxisEnd = largest > 10 ? (largest / 10 + 1) * 10 : 10;
    graph.dates.clear();
    for (uint32_t k = 0; k < kGraphSamples; ++k)
        graph.dates.push_back(graph.start + static_cast<time_t>(k) * 3600 * graph.recordsPerSample);
    return 0;
}

}  // namespace zlk::inventory
