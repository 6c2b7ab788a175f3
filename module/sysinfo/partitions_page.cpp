// /proc/partitions: major, minor, blocks, name.
#include "sysinfo/sysinfo_internal.h"
#include "sysinfo/sysinfo_parse.h"

namespace zlk::sysinfo {

void WritePartitionTable(HWORK work) {
    std::string text;
    const auto rows = ReadKernelFile("/proc/partitions", text) ? ParsePartitions(text)
                                                               : std::vector<PartitionRow>();
    std::string out = "<TABLE CELLSPACING=0 CELLPADDING=3 BORDER=0>\n<TR CLASS=tablehead>";
    for (const char *title : {"major", "minor", "#blocks", "name"})
        out += "<TD>" + Html(T(title)) + "</TD>";
    out += "</TR>\n";
    size_t index = 0;
    for (const PartitionRow &p : rows)
        out += std::string("<TR ") + Stripe(index++) + "><TD CLASS=tablecol>" +
               std::to_string(p.major) + "</TD><TD CLASS=tablecol>" + std::to_string(p.minor) +
               "</TD><TD CLASS=tablecol ALIGN=RIGHT>" + WithCommas(p.blocks) +
               "</TD><TD CLASS=tablecol>" + Html(p.name) + "</TD></TR>\n";
    out += "</TABLE>\n";
    SendRaw(work, out);
}

}  // namespace zlk::sysinfo
