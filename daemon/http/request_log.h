// The request log's internals: the line builder behind HttpLogEntry and the
// entry the state machine writes after each request.
#pragma once

#include <string>
#include <vector>

#include "core/work_object.h"

namespace lantern {

inline constexpr int kLogLevelCount = 10;    // 0 "Emergency" .. 9 "Debug"
inline constexpr int kLogFieldCount = 36;    // 0 "LANG" .. 35 "MSG"
inline constexpr size_t kLogTextMax = 2048;  // a text value is cut to this many bytes

// Field indexes the daemon itself logs.
inline constexpr int kLogFieldDur = 1;
inline constexpr int kLogFieldSrcIp = 4;
inline constexpr int kLogFieldSrcPort = 7;
inline constexpr int kLogFieldCntRcvd = 27;
inline constexpr int kLogFieldStat = 30;
inline constexpr int kLogFieldProt = 33;
inline constexpr int kLogFieldCmd = 34;
inline constexpr int kLogFieldMsg = 35;

// One field of a log line: number is used for number fields, text (may be
// null: nothing after "=") for text fields.
struct LogValue {
    int field;
    int number;
    const char *text;
};

// The system-log priority of a level, or -1 outside 0..9.
int LogLevelPriority(int level);

// True when field (0..35) holds a number, false for a text field.
bool LogFieldIsNumber(int field);

// Builds one request-log line, "DATE=... GMT HOST=... PROG=... LVL=..." and
// the fields in order, ending in a line feed. programTag null gives "LANTERN".
// Text values are quoted and cut to 2048 bytes; control characters and double
// quotes inside them become "?" so that a value cannot forge fields or lines.
// The line has no overall limit. 0 with the line, 2 for a level outside 0..9,
// 3 for a field outside 0..35 (line untouched then).
int BuildLogLine(int level, const char *programTag, const std::vector<LogValue> &values,
                 std::string &line);

// Writes the state machine's entry for one request at level "Usage" with the
// tag "LANTERN", when HttpLoggerActiveFlag is set:
//   SRC.IP, SRC.PORT, PROT "HTTP", MSG ("Successful" for 200, else
//   "error code <status>"), STAT <methodName> (only when methodName is given),
//   CMD <the request path, "" when there is none>, then, when handlerRan,
//   DUR 0 and, when withReceived too, CNT.RCVD <content length>.
// The client's address is taken from the socket when it was not recorded.
// Leaving out the 200 and 302 entries under HttpIgnoreErrorsLogger is the
// caller's decision; this function always writes. Never throws.
// The MSG text of a request-log entry: "Successful" for 200, else "error code %d".
std::string ResultText(int status);

void LogRequestResult(WorkObject *work, int status, const char *methodName, bool handlerRan,
                      bool withReceived);

// The line LogRequestResult writes. 0 with the line, 22 for an invalid work object.
int BuildRequestResultLine(WorkObject *work, int status, const char *methodName, bool handlerRan,
                           bool withReceived, std::string &line);

}  // namespace lantern
