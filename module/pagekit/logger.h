// The module's logger: one process-wide object with a level, a log file or
// syslog as destination, level-tagged time-stamped lines, dumps and keyword
// commands ("DEBUG", "LIMIT=...", "SYSLOG", ...). Every operation locks the
// object, so lines from several threads never interleave.
#pragma once

#include <cstdint>
#include <cstdio>

#include "lantern/lantern.h"

extern "C" {

enum {
    LOG_LEVEL_NOTHING = 0,
    LOG_LEVEL_ERROR = 1,
    LOG_LEVEL_WARNING = 2,
    LOG_LEVEL_INFO = 3,
    LOG_LEVEL_DEBUG = 4,
    LOG_LEVEL_DUMP = 5,
    LOG_LEVEL_EVERYTHING = 6,
};

/* Control codes (the control operation). Codes not listed act as DEFAULT. */
enum {
    LOG_CONTROL_DEFAULT = 0,  /* back to the log file (reopened), syslog closed */
    LOG_CONTROL_BACKUP = 1,   /* accepted, no effect */
    LOG_CONTROL_TRUNCATE = 2, /* accepted, no effect */
    LOG_CONTROL_SYSLOG = 3,   /* lines go to syslog, identity "[" log name "]" */
    LOG_CONTROL_FLAG_OFF = 4, /* clears flag bit 0 */
    LOG_CONTROL_FLAG_ON = 5,  /* sets flag bit 0 */
    LOG_CONTROL_RESET = 8,    /* empties the open log file */
};

enum { LOG_DEFAULT_MAXIMUM_SIZE = 0x1000000, LOG_OUTPUT_NAME_SIZE = 271, LOG_NAME_SIZE = 255 };

struct LoggerOperations {
    void (*debug)(const char *format, ...) LANTERN_PRINTF(1, 2);
    void (*debugWithName)(const char *name, const char *format, ...) LANTERN_PRINTF(2, 3);
    void (*info)(const char *format, ...) LANTERN_PRINTF(1, 2);
    void (*infoWithName)(const char *name, const char *format, ...) LANTERN_PRINTF(2, 3);
    void (*warning)(const char *format, ...) LANTERN_PRINTF(1, 2);
    void (*warningWithName)(const char *name, const char *format, ...) LANTERN_PRINTF(2, 3);
    void (*error)(const char *format, ...) LANTERN_PRINTF(1, 2);
    void (*errorWithName)(const char *name, const char *format, ...) LANTERN_PRINTF(2, 3);
    void (*setLevel)(int level);
    void (*raiseLevel)(void); /* up to EVERYTHING */
    void (*lowerLevel)(void); /* down to NOTHING */
    /* Opens fileName (a system path; null reopens the stored name). 0, 22 (no
     * name at all), 36 (name too long), 2 (cannot open). The file is made
     * readable by its owner only. */
    int (*openFile)(const char *fileName);
    void (*closeFile)(void);
    int (*flush)(void);       /* Logger_flushstream */
    long (*streamSize)(void); /* Logger_getStreamSize */
    void (*deinit)(void);     /* Logger_deinit */
    void (*dump)(const char *format, ...) LANTERN_PRINTF(1, 2);
    void (*lineDump)(const void *bytes, int length);
    void (*byteDump)(const void *bytes, int length);
    void (*writeAlways)(const char *format, ...) LANTERN_PRINTF(1, 2);
    void (*syslogAndFile)(const char *format, ...) LANTERN_PRINTF(1, 2);
    void (*control)(int code);
    void (*noop)(void);
};

struct Logger {
    int32_t level;
    uint64_t maximumFileSize;
    uint32_t initialised; /* 255 between Logger_init and Logger_deinit */
    uint32_t mode;        /* last control code applied */
    uint32_t flags;
    uint32_t resetCount;
    uint32_t syslogActive;
    uint32_t fileOpen;
    FILE *stream;
    LoggerOperations op;
    char outputFileName[LOG_OUTPUT_NAME_SIZE]; /* as given: a system path */
    char logName[LOG_NAME_SIZE];               /* base name up to its first "." */
    char syslogIdentity[LOG_OUTPUT_NAME_SIZE];
    long position;
};

/* The process-wide logger (initialised or not). */
Logger *Logger_getInstance(void);
/* Initialises the logger once (later calls return it unchanged) with level
 * and, when fileName is given, opens that file. */
Logger *Logger_init(const char *fileName, int level);
/* Flushes, closes the file and syslog, forgets the names. */
void Logger_deinit(void);
int Logger_flushstream(void);
long Logger_getStreamSize(void);
/* Whatever the level: "[- time] message". */
void Logger_writeAlways(const char *format, ...) LANTERN_PRINTF(1, 2);
/* Always to syslog (LOG_INFO, "[Info]" prefix), and to the file when open. */
void Logger_SyslogAndFile(const char *format, ...) LANTERN_PRINTF(1, 2);
/* The logger's own notices: "[L time] text". */
void Logger_errormessage(const char *text);

/* Applies one keyword. 0 applied, 1 empty word, 22 unknown word.
 * ProcessLogLevel reports each change with Logger_errormessage. */
int ProcessLogLevel(const char *word);
int ProcessLogLevelWOLogging(const char *word);
/* "NOTHING", "ERROR", "WARN", "INFO", "DEBUG", "DUMP", "EVERYTHING" or "unknown". */
const char *ConvertLogLevelToString(void);

}  // extern "C"
