// The "XMLAdmin" document: the server's general information, polled by other
// servers' consoles.
#include "xml_admin.h"

#include <glob.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "frame_pages.h"
#include "pagekit/rights.h"

namespace zlk {

namespace {

constexpr size_t kDocumentSize = 8192;
constexpr uint32_t kRequiredRights = zlk::rights::kAdministrator;

// Reads a whole line however long it is, without its line end.
bool ReadLine(FILE *file, std::string &line) {
    line.clear();
    int c;
    while ((c = std::fgetc(file)) != EOF && c != '\n') line.push_back(static_cast<char>(c));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return c != EOF || !line.empty();
}

// "name<tab>: value" -> value, when the line's key is exactly name.
bool ValueOf(const std::string &line, std::string_view name, std::string &value) {
    if (line.compare(0, name.size(), name) != 0) return false;
    size_t p = name.size();
    while (p < line.size() && (line[p] == ' ' || line[p] == '\t')) ++p;
    if (p >= line.size() || line[p] != ':') return false;
    ++p;
    if (p < line.size() && line[p] == ' ') ++p;
    value = line.substr(p);
    return true;
}

// The distribution's own release file, else the generic one.
std::string PlatformLine() {
    char etc[4096];
    if (lanternSystemPath("/etc", etc, sizeof etc) != 0) return {};
    std::string pattern = std::string(etc) + "/*-release";
    glob_t found{};
    std::string line;
    if (glob(pattern.c_str(), 0, nullptr, &found) == 0) {
        for (size_t i = 0; i < found.gl_pathc && line.empty(); ++i) {
            std::string_view path = found.gl_pathv[i];
            if (path.ends_with("/os-release") || path.ends_with("/lsb-release")) continue;
            line = FirstLine(found.gl_pathv[i]);
        }
    }
    globfree(&found);
    if (line.empty()) line = FirstLine((std::string(etc) + "/os-release").c_str());
    return line;
}

int Send(HWORK work, const XML_OUTPUT *out) {
    int notHtml = 1;
    int rc = HttpOpenResponseHeaderTag(work, 200);
    if (rc == 0) rc = HttpAddResponseHeaderContentTypeTag(work, "XML", 3, &notHtml);
    if (rc == 0) rc = HttpSendResponseHeader(work);
    if (rc == 0)
        rc = HttpSendDataResponseNoCopy(work, out->start, static_cast<int>(XML_OutputLength(out)));
    if (rc == 0) rc = HttpEndDataResponse(work);
    return rc;
}

}  // namespace

std::string FormatUpTime(long seconds) {
    if (seconds < 0) seconds = 0;
    char text[64];
    std::snprintf(text, sizeof text, "%0ld:%02ld:%02ld:%02ld", seconds / 86400, seconds / 3600 % 24,
                  seconds / 60 % 60, seconds % 60);
    return text;
}

std::string FirstLine(const char *path) {
    std::string line;
    if (FILE *file = std::fopen(path, "re")) {
        ReadLine(file, line);
        std::fclose(file);
    }
    return line;
}

void ReadProcessorFacts(const char *cpuinfoPath, GeneralInformation &info) {
    FILE *file = std::fopen(cpuinfoPath, "re");
    if (!file) return;
    bool haveId = false, haveSpeed = false;
    std::string line, value;
    while (ReadLine(file, line)) {
        if (ValueOf(line, "processor", value)) ++info.processorCount;
        if (!haveId && ValueOf(line, "vendor_id", value)) {
            info.processorId = value;
            haveId = true;
        }
        if (!haveSpeed && ValueOf(line, "cpu MHz", value)) {
            info.processorSpeed = value;
            haveSpeed = true;
        }
    }
    std::fclose(file);
}

void CollectGeneralInformation(GeneralInformation &info) {
    struct utsname names {};
    if (uname(&names) == 0) info.serverName = names.nodename;
    struct sysinfo system {};
    if (sysinfo(&system) == 0) info.upTime = FormatUpTime(system.uptime);
    // Kernel interfaces are never below the sandbox prefix.
    info.serverVersion = FirstLine("/proc/version");
    ReadProcessorFacts("/proc/cpuinfo", info);
    info.platform = PlatformLine();
}

int BuildGeneralInformation(const GeneralInformation &info, XML_OUTPUT *out) {
    if (!out) return EINVAL;
    char count[16], version[32];
    std::snprintf(count, sizeof count, "%u", info.processorCount);
    std::snprintf(version, sizeof version, "%d.%d", 1, 0);
    const std::string speed = info.processorSpeed + " MHZ";
    int rc = XML_AddResultData(out, "<?xml version=\"1.0\" standalone=\"yes\"?>\n");
    auto element = [&](const char *name, const std::string &value) {
        if (rc == 0) rc = XML_AddResultElementEscaped(out, name, value.c_str(), 1);
    };
    auto tag = [&](const char *name, int end) {
        if (rc == 0) rc = XML_AddResultTag(out, name, end, 1);
    };
    tag("ZLK_Reply", 0);
    element("Server_Name", info.serverName);
    element("Server_Up_Time", info.upTime);
    element("Server_Version", info.serverVersion);
    element("KVS_Tree_Name", "");
    element("Zelkova_XML_Version", version);
    tag("Processor_Information", 0);
    element("Processor_Count", count);
    element("Processor_ID", info.processorId);
    element("Processor_Speed", speed);
    tag("Processor_Information", 1);
    element("ZLK_Platform", info.platform);
    tag("ZLK_Reply", 1);
    return rc;
}

}  // namespace zlk

extern "C" int XMLAdminInfoMethod(HWORK work, const char *, int, uint32_t rights) {
    if (zlk::IsNotice(rights)) return 0;
    try {
        if (!(rights & zlk::kRequiredRights)) {
            HttpSendErrorResponse(work, 401);
            return 401;
        }
        // The keyword may arrive in any case; what follows it must be exact.
        char *decoded = nullptr;
        uint32_t size = 0;
        if (HttpReturnPathBuffers(work, &size, &decoded, nullptr) != 0 || !decoded) {
            HttpSendErrorResponse(work, 500);
            return 500;
        }
        std::string_view path(decoded, strnlen(decoded, size));
        constexpr std::string_view kKeyword = "/XMLAdmin";
        std::string_view rest =
            path.size() >= kKeyword.size() ? path.substr(kKeyword.size()) : std::string_view{};
        if (rest != zlk::kGeneralInformationPath) {
            HttpSendErrorResponse(work, 400);
            return 400;
        }
        zlk::GeneralInformation info;
        zlk::CollectGeneralInformation(info);
        char *text = nullptr;
        XML_OUTPUT *raw = nullptr;
        if (XML_OutputInit(zlk::kDocumentSize, &text, &raw) != 0) {
            HttpSendErrorResponse(work, 500);
            return 500;
        }
        std::unique_ptr<XML_OUTPUT, decltype(&XML_OutputFree)> out(raw, XML_OutputFree);
        // A document that does not fit is refused, never sent cut short.
        if (zlk::BuildGeneralInformation(info, out.get()) != 0) {
            HttpSendErrorResponse(work, 500);
            return 500;
        }
        zlk::Send(work, out.get());
        return 0;
    } catch (...) {
        return 500;  // nothing may cross into the daemon's worker
    }
}
