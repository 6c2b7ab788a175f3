// The pieces of the "XMLAdmin" document that do not need a request, so that
// they can be tested without a running daemon.
#ifndef ZLK_FRAME_XML_ADMIN_H
#define ZLK_FRAME_XML_ADMIN_H

#include <string>
#include <string_view>

#include "pagekit/xml.h"

namespace zlk {

struct GeneralInformation {
    std::string serverName;
    std::string upTime;  // days:hh:mm:ss
    std::string serverVersion;
    unsigned processorCount = 0;
    std::string processorId;
    std::string processorSpeed;  // MHz, as the kernel prints it
    std::string platform;
};

// The only document under the service path.
constexpr std::string_view kGeneralInformationPath = "/Tarvek/ZLK/ZLKGenInformation.xml";

std::string FormatUpTime(long seconds);
// The first line of a file, without its line end; empty when unreadable.
std::string FirstLine(const char *path);
// Counts "processor" lines and takes the first "vendor_id" and "cpu MHz" values.
void ReadProcessorFacts(const char *cpuinfoPath, GeneralInformation &info);
// Fills info from uname, sysinfo, /proc and the release file.
void CollectGeneralInformation(GeneralInformation &info);
// The whole document; every value escaped. 0 or 34 when it does not fit.
int BuildGeneralInformation(const GeneralInformation &info, XML_OUTPUT *out);

}  // namespace zlk

#endif
