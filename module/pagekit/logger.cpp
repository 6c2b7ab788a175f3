#include "logger.h"

#include <strings.h>
#include <sys/stat.h>
#include <syslog.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

#include "module_paths.h"

namespace {

Logger g_logger;
// Recursive: the keyword commands report through the logger while holding it.
std::recursive_mutex g_lock;
using Hold = std::lock_guard<std::recursive_mutex>;

struct Stamp {
    char text[32];
    Stamp() {
        time_t now = time(nullptr);
        struct tm local;
        localtime_r(&now, &local);
        if (strftime(text, sizeof text, "%F %T", &local) == 0) text[0] = '\0';
    }
};

bool FileMode() {
    return !g_logger.syslogActive;
}

// One line: tag with time stamp, optional "name: ", message, newline.
void WriteLine(const char *tag, const char *name, const char *format, va_list args) {
    if (g_logger.syslogActive) {
        vsyslog(LOG_DEBUG, format, args);
        return;
    }
    FILE *f = g_logger.stream;
    if (!f) return;
    std::fprintf(f, tag, Stamp().text);
    if (name) std::fprintf(f, "%s: ", name);
    std::vfprintf(f, format, args);
    std::fputc('\n', f);
    std::fflush(f);
}

void Leveled(int level, const char *tag, const char *name, const char *format, va_list args) {
    Hold hold(g_lock);
    if (g_logger.level >= level) WriteLine(tag, name, format, args);
}

#define ZLK_LEVEL_WRITERS(fn, level, tag)                          \
    void fn(const char *format, ...) {                             \
        va_list args;                                              \
        va_start(args, format);                                    \
        Leveled(level, tag, nullptr, format, args);                \
        va_end(args);                                              \
    }                                                              \
    void fn##WithName(const char *name, const char *format, ...) { \
        va_list args;                                              \
        va_start(args, format);                                    \
        Leveled(level, tag, name, format, args);                   \
        va_end(args);                                              \
    }

ZLK_LEVEL_WRITERS(Debug, LOG_LEVEL_DEBUG, "[D %s] ")
ZLK_LEVEL_WRITERS(Info, LOG_LEVEL_INFO, "[i %s] ")
ZLK_LEVEL_WRITERS(Warning, LOG_LEVEL_WARNING, "[W %s] ")
ZLK_LEVEL_WRITERS(Error, LOG_LEVEL_ERROR, "[! %s] ")

void SetLevel(int level) {
    Hold hold(g_lock);
    g_logger.level = level;
}
void RaiseLevel() {
    Hold hold(g_lock);
    if (g_logger.level < LOG_LEVEL_EVERYTHING) ++g_logger.level;
}
void LowerLevel() {
    Hold hold(g_lock);
    if (g_logger.level > LOG_LEVEL_NOTHING) --g_logger.level;
}

// Opens the stored name. The log may hold what users did, so only its owner
// may read it.
int ReopenStoredFile() {
    std::string real;
    if (!zlk::SystemPath(g_logger.outputFileName, real)) return ENAMETOOLONG;
    FILE *f = OpenFileStream(real.c_str(), g_logger.maximumFileSize);
    if (!f) {
        Eprintf("f_open(%s) == NULL\n", real.c_str());
        return ENOENT;
    }
    (void)fchmod(fileno(f), 0600);
    std::fseek(f, 0, SEEK_END);
    g_logger.stream = f;
    g_logger.fileOpen = 1;
    g_logger.position = std::ftell(f);
    return 0;
}

void CloseFile() {
    Hold hold(g_lock);
    if (g_logger.stream) {
        std::fflush(g_logger.stream);
        std::fclose(g_logger.stream);
    }
    g_logger.stream = nullptr;
    g_logger.fileOpen = 0;
}

int OpenFile(const char *fileName) {
    Hold hold(g_lock);
    if (!fileName && !g_logger.outputFileName[0]) {
        Eprintf("filename == NULL\n");
        return EINVAL;
    }
    if (fileName) {
        size_t length = std::strlen(fileName);
        if (length >= sizeof g_logger.outputFileName) return ENAMETOOLONG;
        std::string keep = fileName;  // fileName may be our own buffer
        CloseFile();
        std::memcpy(g_logger.outputFileName, keep.c_str(), length + 1);
        const char *base = std::strrchr(g_logger.outputFileName, '/');
        base = base ? base + 1 : g_logger.outputFileName;
        size_t stem = std::strcspn(base, ".");
        if (stem >= sizeof g_logger.logName) stem = sizeof g_logger.logName - 1;
        std::memcpy(g_logger.logName, base, stem);
        g_logger.logName[stem] = '\0';
    } else {
        CloseFile();
    }
    return ReopenStoredFile();
}

int Flush() {
    Hold hold(g_lock);
    return g_logger.stream ? std::fflush(g_logger.stream) : 0;
}

long StreamSize() {
    Hold hold(g_lock);
    return g_logger.stream ? std::ftell(g_logger.stream) : 0;
}

void Deinit() {
    Hold hold(g_lock);
    CloseFile();
    if (g_logger.syslogActive) closelog();
    g_logger.syslogActive = 0;
    g_logger.outputFileName[0] = '\0';
    g_logger.logName[0] = '\0';
    g_logger.initialised = 0;
}

void Dump(const char *format, ...) {
    Hold hold(g_lock);
    if (g_logger.level <= LOG_LEVEL_DEBUG) return;
    va_list args;
    va_start(args, format);
    if (g_logger.syslogActive) {
        vsyslog(LOG_DEBUG, format, args);
    } else if (FILE *f = g_logger.stream) {
        std::fprintf(f, "[* %s] <dump>\n", Stamp().text);
        std::vfprintf(f, format, args);
        std::fputs("\n</dump>\n", f);
        std::fflush(f);
    }
    va_end(args);
}

void LineDump(const void *bytes, int length) {
    Hold hold(g_lock);
    if (g_logger.level <= LOG_LEVEL_DEBUG || !bytes || length < 0) return;
    if (g_logger.syslogActive) {
        syslog(LOG_DEBUG, "%.*s", length, static_cast<const char *>(bytes));
    } else if (FILE *f = g_logger.stream) {
        std::fprintf(f, "[* %s] <ldump len=\"%d\">\n", Stamp().text, length);
        std::fwrite(bytes, 1, static_cast<size_t>(length), f);
        std::fputs("\n</ldump>\n", f);
        std::fflush(f);
    }
}

void ByteDump(const void *bytes, int length) {
    Hold hold(g_lock);
    FILE *f = g_logger.stream;
    if (g_logger.level <= LOG_LEVEL_DEBUG || !bytes || length < 0 || !FileMode() || !f) return;
    const auto *b = static_cast<const unsigned char *>(bytes);
    std::fprintf(f, "[* %s] \n<bdump len=\"%d\">\n[%08d]  ", Stamp().text, length, 0);
    for (int i = 0; i < length; ++i) {
        std::fprintf(f, "%02x ", b[i]);
        if ((i + 1) % 16 == 0) std::fprintf(f, "\n[%08d]  ", i + 1);
    }
    std::fputs("\n</bdump>\n", f);
    std::fflush(f);
}

void Control(int code) {
    Hold hold(g_lock);
    switch (code) {
        case LOG_CONTROL_BACKUP:
        case LOG_CONTROL_TRUNCATE:
        case 6:
        case 7:
            return;
        case LOG_CONTROL_SYSLOG:
            CloseFile();
            std::snprintf(g_logger.syslogIdentity, sizeof g_logger.syslogIdentity, "[%s]",
                          g_logger.logName);
            openlog(g_logger.syslogIdentity, LOG_PID, LOG_USER);
            g_logger.syslogActive = 1;
            g_logger.mode = LOG_CONTROL_SYSLOG;
            return;
        case LOG_CONTROL_FLAG_OFF:
            g_logger.flags &= ~1u;
            return;
        case LOG_CONTROL_FLAG_ON:
            g_logger.flags |= 1u;
            return;
        case LOG_CONTROL_RESET:
            if (FileMode() && g_logger.stream && TruncateFileStream(g_logger.stream) == 0) {
                std::rewind(g_logger.stream);
                g_logger.position = 0;
                ++g_logger.resetCount;
            }
            return;
        default:
            g_logger.mode = static_cast<uint32_t>(code);
            if (g_logger.syslogActive) {
                closelog();
                g_logger.syslogActive = 0;
            }
            if (g_logger.outputFileName[0]) {
                CloseFile();
                ReopenStoredFile();
            }
            return;
    }
}

void Noop() {}

constexpr LoggerOperations kOperations = {
    Debug,
    DebugWithName,
    Info,
    InfoWithName,
    Warning,
    WarningWithName,
    Error,
    ErrorWithName,
    SetLevel,
    RaiseLevel,
    LowerLevel,
    OpenFile,
    CloseFile,
    Flush,
    StreamSize,
    Deinit,
    Dump,
    LineDump,
    ByteDump,
    Logger_writeAlways,
    Logger_SyslogAndFile,
    Control,
    Noop,
};

// Keyword tables: a word selects the first keyword it is a leading part of.
struct LevelWord {
    const char *word;
    int level;
};
constexpr LevelWord kLevelWords[] = {
    {"NOTHING", 0}, {"LEVELNOTHING", 0}, {"ERROR", 1},      {"LEVELERROR", 1},
    {"WARNING", 2}, {"LEVELWARNING", 2}, {"INFO", 3},       {"LEVELINFO", 3},
    {"DEBUG", 4},   {"LEVELDEBUG", 4},   {"DUMP", 5},       {"LEVELDUMP", 5},
    {"ALL", 6},     {"LEVELALL", 6},     {"EVERYTHING", 6}, {"LEVELEVERYTHING", 6},
};
constexpr const char *kLevelNames[] = {"nothing", "error", "warning",   "info",
                                       "debug",   "dump",  "everything"};

bool WordIsPrefixOf(const char *word, size_t length, const char *keyword) {
    return length <= std::strlen(keyword) && strncasecmp(word, keyword, length) == 0;
}
bool StartsWith(const char *word, const char *keyword) {
    return strncasecmp(word, keyword, std::strlen(keyword)) == 0;
}

void Report(bool report, const char *format, ...) LANTERN_PRINTF(2, 3);
void Report(bool report, const char *format, ...) {
    if (!report) return;
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    Logger_errormessage(text);
}

int ApplyKeyword(const char *word, bool report) {
    if (!word) return 1;
    while (*word == ' ' || *word == '\t' || *word == '\n' || *word == '\r') ++word;
    size_t length = std::strlen(word);
    if (length == 0) return 1;
    Hold hold(g_lock);

    for (const LevelWord &w : kLevelWords) {
        if (!WordIsPrefixOf(word, length, w.word)) continue;
        g_logger.level = w.level;
        Report(report, "ProcessLogLevel changed to \"%s\"", kLevelNames[w.level]);
        return 0;
    }
    if (WordIsPrefixOf(word, length, "DEFAULT")) {
        Control(LOG_CONTROL_DEFAULT);
        Report(report, "ProcessLogLevel switch to default mode");
        return 0;
    }
    if (WordIsPrefixOf(word, length, "SYSLOG")) {
        Control(LOG_CONTROL_SYSLOG);
        Report(report, "ProcessLogLevel switch to syslog mode");
        return 0;
    }
    for (const char *limit : {"LIMIT", "LOG_MAXIMUM_FILE_SIZE"}) {
        if (!StartsWith(word, limit)) continue;
        const char *p = word + std::strlen(limit);
        while (*p == ' ' || *p == '\t') ++p;
        if (*p == '=') ++p;
        while (*p == ' ' || *p == '\t') ++p;
        errno = 0;
        unsigned long long size = std::strtoull(p, nullptr, 10);
        if (errno == 0 && size > 4094) {
            g_logger.maximumFileSize = size;
            Report(report, "ProcessLogLevel set file size = %llu", size);
        }
        return 0;
    }
    if (StartsWith(word, "TIMESTAMP") || StartsWith(word, "LOG_TIMESTAMPS")) return 0;
    if (StartsWith(word, "RESET")) {
        Control(LOG_CONTROL_RESET);
        return 0;
    }
    if (length < 6) return EINVAL;
    if (WordIsPrefixOf(word, length, "MODE=TRUNCATE")) {
        Control(LOG_CONTROL_TRUNCATE);
        Report(report, "ProcessLogLevel process mode change to truncate mode");
        return 0;
    }
    if (WordIsPrefixOf(word, length, "MODE=BACKUP")) {
        Control(LOG_CONTROL_BACKUP);
        Report(report, "ProcessLogLevel process mode change to backup mode");
        return 0;
    }
    return EINVAL;
}

}  // namespace

extern "C" Logger *Logger_getInstance(void) {
    return &g_logger;
}

extern "C" Logger *Logger_init(const char *fileName, int level) {
    Hold hold(g_lock);
    if (g_logger.initialised == 255) return &g_logger;
    g_logger = Logger{};
    g_logger.initialised = 255;
    g_logger.flags = 2;
    g_logger.level = level;
    g_logger.maximumFileSize = LOG_DEFAULT_MAXIMUM_SIZE;
    g_logger.op = kOperations;
    if (fileName) OpenFile(fileName);
    return &g_logger;
}

extern "C" void Logger_deinit(void) {
    Deinit();
}
extern "C" int Logger_flushstream(void) {
    return Flush();
}
extern "C" long Logger_getStreamSize(void) {
    return StreamSize();
}

extern "C" void Logger_writeAlways(const char *format, ...) {
    Hold hold(g_lock);
    va_list args;
    va_start(args, format);
    WriteLine("[- %s] ", nullptr, format, args);
    va_end(args);
}

extern "C" void Logger_SyslogAndFile(const char *format, ...) {
    char text[2048];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    syslog(LOG_INFO, "[Info]%s", text);
    Hold hold(g_lock);
    if (FILE *f = g_logger.stream) {
        std::fprintf(f, "[- %s] %s\n", Stamp().text, text);
        std::fflush(f);
    }
}

extern "C" void Logger_errormessage(const char *text) {
    if (!text) return;
    Hold hold(g_lock);
    if (g_logger.syslogActive) {
        syslog(LOG_DEBUG, "%s", text);
    } else if (FILE *f = g_logger.stream) {
        std::fprintf(f, "[L %s] %s\n", Stamp().text, text);
        std::fflush(f);
    }
}

extern "C" int ProcessLogLevel(const char *word) {
    return ApplyKeyword(word, true);
}
extern "C" int ProcessLogLevelWOLogging(const char *word) {
    return ApplyKeyword(word, false);
}

extern "C" const char *ConvertLogLevelToString(void) {
    static constexpr const char *kNames[] = {"NOTHING", "ERROR", "WARN",      "INFO",
                                             "DEBUG",   "DUMP",  "EVERYTHING"};
    int level = g_logger.level;
    return level >= 0 && level <= LOG_LEVEL_EVERYTHING ? kNames[level] : "unknown";
}
