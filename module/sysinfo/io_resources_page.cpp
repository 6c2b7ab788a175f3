// /proc/iomem and /proc/ioports: address range and description.
#include "sysinfo/sysinfo_internal.h"
#include "sysinfo/sysinfo_parse.h"

namespace zlk::sysinfo {
namespace {

void WriteResourceTable(HWORK work, const char *path, const char *addressTitle) {
    std::string text;
    const auto rows =
        ReadKernelFile(path, text) ? ParseResources(text) : std::vector<ResourceRow>();
    std::string out = "<TABLE CELLSPACING=0 CELLPADDING=3 BORDER=0>\n<TR CLASS=tablehead><TD>" +
                      Html(T(addressTitle)) + "</TD><TD>" + Html(T("Device Description")) +
                      "</TD></TR>\n";
    size_t index = 0;
    for (const ResourceRow &row : rows)
        out += std::string("<TR ") + Stripe(index++) + "><TD CLASS=tablecol>" + Html(row.range) +
               "</TD><TD CLASS=tablecol>" + Html(row.description) + "</TD></TR>\n";
    out += "</TABLE>\n";
    SendRaw(work, out);
}

}  // namespace

void WriteIoMemTable(HWORK work) {
    WriteResourceTable(work, "/proc/iomem", "Memory Address");
}

void WriteIoPortTable(HWORK work) {
    WriteResourceTable(work, "/proc/ioports", "IO Address");
}

}  // namespace zlk::sysinfo
