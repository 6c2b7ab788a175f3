// The request log, address queries, debug dumps and message translation.
#include "http/request_log.h"

#include <arpa/inet.h>
#include <libintl.h>
#include <locale.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string_view>

#include "lantern/lantern.h"
#include "paths.h"

extern "C" {
int HttpLoggerActiveFlag = 1;
int HttpIgnoreErrorsLogger = 1;
}

namespace lantern {
namespace {

struct LogLevel {
    const char *name;
    int priority;
};

constexpr LogLevel kLogLevels[kLogLevelCount] = {
    {"Emergency", 0}, {"Alert", 1}, {"Error", 3},  {"Warning", 4},   {"Auth", 5},
    {"Security", 5},  {"Usage", 6}, {"System", 6}, {"Important", 6}, {"Debug", 7},
};

struct LogFieldName {
    const char *name;
    bool number;
};

constexpr LogFieldName kLogFields[kLogFieldCount] = {
    {"LANG", false},      {"DUR", true},       {"PS", true},        {"ID", false},
    {"SRC.IP", false},    {"SRC.FQDN", false}, {"SRC.NAME", false}, {"SRC.PORT", true},
    {"SRC.USR", false},   {"SRC.MAIL", false}, {"DST.IP", false},   {"DST.FQDN", false},
    {"DST.NAME", false},  {"DST.PORT", true},  {"DST.USR", false},  {"DST.MAIL", false},
    {"REL.IP", false},    {"REL.FQDN", false}, {"REL.NAME", false}, {"REL.PORT", true},
    {"REL.USR", false},   {"REL.MAIL", false}, {"VOL", true},       {"VOL.SENT", true},
    {"VOL.RCVD", true},   {"CNT", true},       {"CNT.SENT", true},  {"CNT.RCVD", true},
    {"PROG.FILE", false}, {"PROG.LINE", true}, {"STAT", false},     {"TTY", false},
    {"DOC", false},       {"PROT", false},     {"CMD", false},      {"MSG", false},
};

constexpr const char *kMessageDomain = "lantern";
constexpr std::string_view kLocaleDirectory = "/opt/tarvek/lanternd/locale";
constexpr int kLDumpPiece = 4095;  // what one Dprintf line carries whole
constexpr int kBDumpRow = 32;
constexpr size_t kBDumpOffsetColumn = 74;

const std::string &LocalHostName() {
    static const std::string name = [] {
        char buffer[256];
        if (gethostname(buffer, sizeof buffer) != 0) return std::string();
        buffer[sizeof buffer - 1] = '\0';
        return std::string(buffer);
    }();
    return name;
}

void AppendText(std::string &line, const char *text) {
    line += '"';
    size_t length = strnlen(text, kLogTextMax);
    for (size_t i = 0; i < length; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        line += (c < 0x20 || c == 0x7f || c == '"') ? '?' : static_cast<char>(c);
    }
    line += '"';
}

bool ValidWork(const WorkObject *work) {
    return IsValidWork(work);
}

// Fills the outputs from an address and port in network order.
void ReportAddress(uint32_t address, uint16_t port, uint32_t *addressOut, uint32_t *portOut,
                   char *addressText, char *portText) {
    if (addressOut) *addressOut = address;
    if (portOut) *portOut = ntohs(port);
    if (addressText) {
        const auto *b = reinterpret_cast<const unsigned char *>(&address);
        std::snprintf(addressText, 16, "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
    }
    if (portText) std::snprintf(portText, 6, "%d", ntohs(port));
}

// Takes the address from the socket when it was not recorded at accept time.
void FillFromSocket(const WorkObject *work, bool peer, uint32_t &address, uint16_t &port) {
    if (address != 0 && port != 0) return;
    sockaddr_in sin{};
    socklen_t length = sizeof sin;
    auto *sa = reinterpret_cast<sockaddr *>(&sin);
    int rc = peer ? getpeername(work->socket, sa, &length) : getsockname(work->socket, sa, &length);
    if (rc != 0 || sin.sin_family != AF_INET) return;
    address = sin.sin_addr.s_addr;
    port = sin.sin_port;
}

}  // namespace

int LogLevelPriority(int level) {
    return level >= 0 && level < kLogLevelCount ? kLogLevels[level].priority : -1;
}

bool LogFieldIsNumber(int field) {
    return field >= 0 && field < kLogFieldCount && kLogFields[field].number;
}

int BuildLogLine(int level, const char *programTag, const std::vector<LogValue> &values,
                 std::string &line) {
    if (level < 0 || level >= kLogLevelCount) return ENOENT;
    for (const auto &value : values)
        if (value.field < 0 || value.field >= kLogFieldCount) return 3;

    char date[32];
    time_t now = time(nullptr);
    struct tm tm {};
    gmtime_r(&now, &tm);
    strftime(date, sizeof date, "%Y%m%d%H%M%S", &tm);
    const std::string &host = LocalHostName();

    std::string out;
    out.reserve(256);
    out += "DATE=";
    out += date;
    out += " GMT HOST=";
    out += host.empty() ? "unknown" : host;
    out += " PROG=";
    out += programTag ? programTag : "LANTERN";
    out += " LVL=";
    out += kLogLevels[level].name;
    for (const auto &value : values) {
        out += ' ';
        out += kLogFields[value.field].name;
        out += '=';
        if (kLogFields[value.field].number)
            out += std::to_string(value.number);
        else if (value.text)
            AppendText(out, value.text);
    }
    out += '\n';
    line = std::move(out);
    return 0;
}

std::string ResultText(int status) {
    return status == 200 ? std::string("Successful") : "error code " + std::to_string(status);
}

int BuildRequestResultLine(WorkObject *work, int status, const char *methodName, bool handlerRan,
                           bool withReceived, std::string &line) {
    if (!ValidWork(work)) return EINVAL;
    char address[16] = "";
    char port[6] = "";
    uint32_t portNumber = 0;
    HttpExtractSrcAddress(work, nullptr, &portNumber, address, port);
    const std::string message = ResultText(status);
    std::string path = work->path && work->pathLength > 0
                           ? std::string(work->path, static_cast<size_t>(work->pathLength))
                           : std::string();

    std::vector<LogValue> values = {
        {kLogFieldSrcIp, 0, address},
        {kLogFieldSrcPort, static_cast<int>(portNumber), nullptr},
        {kLogFieldProt, 0, "HTTP"},
        {kLogFieldMsg, 0, message.c_str()},
    };
    if (methodName) values.push_back({kLogFieldStat, 0, methodName});
    values.push_back({kLogFieldCmd, 0, path.c_str()});
    if (handlerRan) {
        values.push_back({kLogFieldDur, 0, nullptr});
        if (withReceived)
            values.push_back({kLogFieldCntRcvd, static_cast<int>(work->contentLength), nullptr});
    }
    return BuildLogLine(LANTERN_LOG_USAGE, "LANTERN", values, line);
}

void LogRequestResult(WorkObject *work, int status, const char *methodName, bool handlerRan,
                      bool withReceived) {
    if (!HttpLoggerActiveFlag) return;
    try {
        std::string line;
        if (BuildRequestResultLine(work, status, methodName, handlerRan, withReceived, line) == 0)
            syslog(LOG_USER | LogLevelPriority(LANTERN_LOG_USAGE), "%s", line.c_str());
    } catch (...) {
        // Out of memory: the entry is lost, the request is not.
    }
}

}  // namespace lantern

using lantern::WorkObject;

extern "C" int HttpLogEntry(void *, int level, int, const char *programTag, int fieldCount,
                            const int *fieldIndexes, ...) {
    using namespace lantern;
    if (level < 0 || level >= kLogLevelCount) return ENOENT;
    try {
        std::vector<LogValue> values;
        va_list args;
        va_start(args, fieldIndexes);
        for (int i = 0; fieldIndexes && i < fieldCount; ++i) {
            int field = fieldIndexes[i];
            if (field < 0 || field >= kLogFieldCount) {
                va_end(args);
                return 3;
            }
            if (LogFieldIsNumber(field))
                values.push_back({field, va_arg(args, int), nullptr});
            else
                values.push_back({field, 0, va_arg(args, const char *)});
        }
        va_end(args);
        std::string line;
        int rc = BuildLogLine(level, programTag, values, line);
        if (rc != 0) return rc;
        syslog(LOG_USER | LogLevelPriority(level), "%s", line.c_str());
    } catch (...) {
        // No memory for the line: nothing is logged, as with any lost entry.
    }
    return 0;
}

extern "C" int HttpExtractSrcAddress(HWORK work, uint32_t *address, uint32_t *port,
                                     char *addressText, char *portText) {
    using namespace lantern;
    if (!IsValidWork(work)) return EINVAL;
    FillFromSocket(work, true, work->clientAddress, work->clientPort);
    ReportAddress(work->clientAddress, work->clientPort, address, port, addressText, portText);
    return 0;
}

extern "C" int HttpExtractDestAddress(HWORK work, uint32_t *address, uint32_t *port,
                                      char *addressText, char *portText) {
    using namespace lantern;
    if (!IsValidWork(work)) return EINVAL;
    FillFromSocket(work, false, work->localAddress, work->localPort);
    ReportAddress(work->localAddress, work->localPort, address, port, addressText, portText);
    return 0;
}

extern "C" void LDump(const char *buffer, int length) {
    if (!buffer) return;
    for (int at = 0; at < length; at += lantern::kLDumpPiece) {
        int piece = length - at < lantern::kLDumpPiece ? length - at : lantern::kLDumpPiece;
        Dprintf("%.*s", piece, buffer + at);
    }
}

extern "C" void BDump(const char *title, const void *buffer, int length) {
    using namespace lantern;
    Dprintf("%s", title ? title : "");
    if (!buffer) return;
    const auto *bytes = static_cast<const unsigned char *>(buffer);
    for (int row = 0; row < length; row += kBDumpRow) {
        char line[128];
        size_t n = 0;
        line[n++] = ' ';
        int end = length - row < kBDumpRow ? length : row + kBDumpRow;
        for (int i = row; i < end; ++i) {
            if (i > row && (i - row) % 4 == 0) line[n++] = ' ';
            n += static_cast<size_t>(std::snprintf(line + n, sizeof line - n, "%02X", bytes[i]));
        }
        while (n < kBDumpOffsetColumn) line[n++] = ' ';
        std::snprintf(line + n, sizeof line - n, "[%08lX]", static_cast<unsigned long>(row));
        Dprintf("%s", line);
    }
}

extern "C" const char *HttpLnxMSG(const char *message) {
    using namespace lantern;
    if (!message) return "";
    static std::once_flag bound;
    try {
        std::call_once(bound, [] {
            // The per-request locale decides the language, not the environment.
            unsetenv("LANGUAGE");
            unsetenv("LANG");
            std::string directory = SystemPath(kLocaleDirectory);
            if (!bindtextdomain(kMessageDomain, directory.c_str()))
                syslog(LOG_ERR, "\nlanternd error binding message domain: %d\n", errno);
        });
    } catch (...) {
        return message;
    }
    return dcgettext(kMessageDomain, message, LC_MESSAGES);
}

extern "C" int OutputToScreenWithAttribute(FILE *stream, int, const char *format, ...) {
    if (!stream || !format) return 0;
    va_list args;
    va_start(args, format);
    std::vfprintf(stream, format, args);
    va_end(args);
    return 0;
}
