// The older kernels' /proc/pci as one block per device.
#include "sysinfo/sysinfo_internal.h"
#include "sysinfo/sysinfo_parse.h"

namespace zlk::sysinfo {

void WritePciTable(HWORK work) {
    std::string text;
    const auto devices =
        ReadKernelFile("/proc/pci", text) ? ParseProcPci(text) : std::vector<PciDevice>();
    std::string out = "<TABLE CELLSPACING=0 CELLPADDING=3 BORDER=0>\n";
    for (const PciDevice &d : devices) {
        char head[160];
        snprintf(head, sizeof head, " %s %u, %s %u, %s %u", T("Bus:"), d.bus, T("Device:"),
                 d.device, T("Function:"), d.function);
        out += "<TR CLASS=tablehead><TD COLSPAN=2>" + Html(head) + "</TD></TR>\n";
        size_t index = 0;
        auto row = [&](const char *label, const std::string &value) {
            out += std::string("<TR ") + Stripe(index++) + "><TD CLASS=tablecol>" + Html(T(label)) +
                   "</TD><TD CLASS=tablecol>" + Html(value) + "</TD></TR>\n";
        };
        row("Device Type:", d.type);
        row("Device NAME:", d.name);
        for (const std::string &r : d.resources) row("Resource:", r);
    }
    out += "</TABLE>\n";
    SendRaw(work, out);
}

}  // namespace zlk::sysinfo
