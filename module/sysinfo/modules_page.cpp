// /proc/modules: name, memory, use count, users, state.
#include "sysinfo/sysinfo_internal.h"
#include "sysinfo/sysinfo_parse.h"

namespace zlk::sysinfo {

void WriteModuleTable(HWORK work) {
    std::string text;
    const auto rows =
        ReadKernelFile("/proc/modules", text) ? ParseModules(text) : std::vector<ModuleRow>();
    std::string out = "<TABLE CELLSPACING=0 CELLPADDING=3 BORDER=0>\n<TR CLASS=tablehead>";
    for (const char *title :
         {"Name", "Memory", "Use Count", "Module Users/Configuration Info", "Live"})
        out += "<TD>" + Html(T(title)) + "</TD>";
    out += "</TR>\n";
    size_t index = 0;
    for (const ModuleRow &m : rows)
        out += std::string("<TR ") + Stripe(index++) + "><TD CLASS=tablecol>" + Html(m.name) +
               "</TD><TD CLASS=tablecol>" + std::to_string(m.size) + "</TD><TD CLASS=tablecol>" +
               Html(m.useCount) + "</TD><TD CLASS=tablecol>" + Html(m.users) +
               "</TD><TD CLASS=tablecol>" + Html(m.state) + "</TD></TR>\n";
    out += "</TABLE>\n";
    SendRaw(work, out);
}

}  // namespace zlk::sysinfo
