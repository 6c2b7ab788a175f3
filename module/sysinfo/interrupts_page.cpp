// /proc/interrupts: one count column per processor.
#include "sysinfo/sysinfo_internal.h"
#include "sysinfo/sysinfo_parse.h"

namespace zlk::sysinfo {

void WriteInterruptTable(HWORK work) {
    std::string text;
    const InterruptTable table =
        ReadKernelFile("/proc/interrupts", text) ? ParseInterrupts(text) : InterruptTable();
    std::string out = "<TABLE CELLSPACING=0 CELLPADDING=3 BORDER=0>\n<TR CLASS=tablehead><TD>" +
                      Html(T("Interrupt")) + "</TD>";
    for (int cpu = 0; cpu < table.processors; ++cpu)
        out += "<TD>CPU" + std::to_string(cpu) + "</TD>";
    out +=
        "<TD>" + Html(T("Route-Trigger Method")) + "</TD><TD>" + Html(T("Device")) + "</TD></TR>\n";
    size_t index = 0;
    for (const InterruptRow &row : table.rows) {
        out += std::string("<TR ") + Stripe(index++) + "><TD CLASS=tablecol>" + Html(row.label) +
               "</TD>";
        for (int cpu = 0; cpu < table.processors; ++cpu)
            out += "<TD CLASS=tablecol ALIGN=RIGHT>" +
                   (static_cast<size_t>(cpu) < row.counts.size() ? std::to_string(row.counts[cpu])
                                                                 : std::string()) +
                   "</TD>";
        out += "<TD CLASS=tablecol>" + Html(row.method) + "</TD><TD CLASS=tablecol>" +
               Html(row.device) + "</TD></TR>\n";
    }
    out += "</TABLE>\n";
    SendRaw(work, out);
}

}  // namespace zlk::sysinfo
