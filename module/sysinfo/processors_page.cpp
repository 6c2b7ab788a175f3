// /proc/cpuinfo: a table per processor.
#include "sysinfo/sysinfo_internal.h"
#include "sysinfo/sysinfo_parse.h"

namespace zlk::sysinfo {

void WriteProcessorTables(HWORK work) {
    std::string text;
    const auto processors =
        ReadKernelFile("/proc/cpuinfo", text) ? ParseCpuinfo(text) : std::vector<Processor>();
    for (const Processor &p : processors) {
        std::string out =
            "<TABLE CELLSPACING=0 CELLPADDING=3 BORDER=0>\n<TR CLASS=tablehead><TD "
            "COLSPAN=2>" +
            Html(T("Processor")) + " : " + std::to_string(p.number) + "</TD></TR>\n";
        size_t index = 0;
        for (const auto &[label, value] : p.fields)
            out += std::string("<TR ") + Stripe(index++) + "><TD CLASS=tablecol>" + Html(label) +
                   "</TD><TD CLASS=tablecol>" + Html(value) + "</TD></TR>\n";
        out += "</TABLE><BR>\n";
        SendRaw(work, out);
    }
}

}  // namespace zlk::sysinfo
