// The readers of texts the system pages take from outside programs and files:
// top's output, the /proc tables, cron.d files and the xinetd VNC file. The
// first byte picks the reader; the invariants are the ones pages rely on.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "cron/cron_rules.h"
#include "sysinfo/sysinfo_parse.h"
#include "vnc/xinetd_vnc.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0 || size > 65536) return 0;
    const std::string copy(reinterpret_cast<const char *>(data) + 1, size - 1);
    const std::string_view text(copy);
    using namespace zlk;
    switch (data[0] % 9) {
        case 0:
            for (const auto &row : sysinfo::ParseTopOutput(text)) {
                Check(row.pid > 0 && !row.realTime);
                Check(row.command.find('\n') == std::string::npos);
            }
            break;
        case 1:
            sysinfo::ParseInterrupts(text);
            break;
        case 2:
            sysinfo::ParseResources(text);
            break;
        case 3:
            sysinfo::ParseModules(text);
            break;
        case 4:
            sysinfo::ParsePartitions(text);
            sysinfo::ParseCpuinfo(text);
            break;
        case 5:
            sysinfo::ParseProcPci(text);
            for (const auto &area : sysinfo::ParseSwaps(text)) Check(!area.name.empty());
            break;
        case 6:
            for (const auto &entry : cron::EntriesOfText(text)) {
                Check(entry.line.find('\n') == std::string::npos);
                // What the page would write back reads as the same entry.
                if (entry.readOnly || entry.command.find('\r') != std::string::npos) continue;
                cron::CronEntry again;
                Check(cron::ParseEntryLine(
                    cron::BuildCronEntry(entry.time, entry.owner, entry.command), again));
                Check(again.time == entry.time && again.command == entry.command);
            }
            break;
        case 7: {
            std::string out;
            cron::RewriteEntry(text, 0, text.substr(0, text.find('\n')), "", out);
            Check(out.size() <= text.size());
            break;
        }
        case 8:
            for (const auto &d : vnc::ParseXinetdVnc(text))
                Check(d.width > 0 && d.height > 0 && d.port > 0 && d.port < 65536);
            break;
    }
    return 0;
}
