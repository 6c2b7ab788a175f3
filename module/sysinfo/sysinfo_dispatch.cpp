// The system pages' handlers: one table of path words for the process page,
// one table of the hardware pages.
#include <strings.h>

#include <charconv>
#include <cstring>

#include "sysinfo/sysinfo_internal.h"
#include "sysinfo/sysinfo_pages.h"

namespace zlk::sysinfo {
namespace {

// The process page's words, in the order they are tried. Sort words carry
// their sort number; the signal word acts only on a same-site POST.
enum class Act { Signal, Sort, ListHelp, DetailHelp };
struct Word {
    const char *word;
    Act act;
    int sort;
};
constexpr Word kProcessWords[] = {
    {"SIGKILL", Act::Signal, 0},
    {"NAME", Act::Sort, 0},
    {"OWNER", Act::Sort, 1},
    {"ID", Act::Sort, 2},
    {"CPU", Act::Sort, 3},
    {"PRIORITY", Act::Sort, 4},
    {"RUN_TIME", Act::Sort, 5},
    {"MEM", Act::Sort, 6},
    {"VIRT", Act::Sort, 7},
    {"ProcessHelp", Act::ListHelp, 0},
    {"ProcessesHelp", Act::DetailHelp, 0},
};

bool ProcessId(const std::string &text, int64_t &pid) {
    if (text.empty() || text.size() > 10) return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), pid);
    return ec == std::errc() && end == text.data() + text.size() && pid > 0;
}

int ProcessInfo(HWORK work, const char *query, int queryLength) {
    const std::vector<std::string> words = PathWords(work);
    std::string refresh;
    for (const std::string &w : words)
        if (w.rfind("UPDATE", 0) == 0 || w == "NOUPDATE") refresh = w;
    if (!words.empty()) {
        for (const Word &w : kProcessWords) {
            if (words[0] != w.word) continue;
            switch (w.act) {
                case Act::Signal:
                    return SendSignalAction(work, words);
                case Act::Sort:
                    return ProcessListPage(work, w.sort, query, queryLength, refresh);
                case Act::ListHelp:
                    return ProcessHelpMethod(work);
                case Act::DetailHelp:
                    return ProcessesHelpMethod(work);
            }
        }
        int64_t pid = 0;
        if (words.size() == 1 && ProcessId(words[0], pid)) return ProcessDetailPage(work, pid);
    }
    return ProcessListPage(work, 0, query, queryLength, refresh);
}

struct HardwarePage {
    const char *tag, *title, *helpWord;
    void (*table)(HWORK);
    const HelpRows *help;
};
constexpr HardwarePage kHardwarePages[] = {
    {"InterruptInfo", "Interrupts", "InterruptHelp", WriteInterruptTable, &kInterruptHelp},
    {"IoMemInfo", "I/O Memory Information", "IoMemHelp", WriteIoMemTable, &kIoMemHelp},
    {"IoPortInfo", "I/O Port Information", "IoPortHelp", WriteIoPortTable, &kIoPortHelp},
    {"PciInfo", "PCI Information", "PCIHelp", WritePciTable, &kPciHelp},
    {"Processors", "Processor Information", "ProcessorHelp", WriteProcessorTables, &kProcessorHelp},
    {"ModuleList", "Kernel Module Listing", "Help", WriteModuleTable, &kModuleHelp},
    {"BWPartition", "Partition Information", "Help", WritePartitionTable, &kPartitionHelp},
};

int ServeHardware(HWORK work, const char *tag, uint32_t rights) {
    if (IsNotice(rights)) return 0;
    for (const HardwarePage &page : kHardwarePages) {
        if (std::strcmp(page.tag, tag) != 0) continue;
        const auto words = PathWords(work);
        if (!words.empty() && strcasecmp(words[0].c_str(), page.helpWord) == 0)
            return SendHelpPage(work, page.title, *page.help);
        return SendTablePage(work, page.title, std::string("/") + page.tag + "/" + page.helpWord,
                             page.table);
    }
    return 404;
}

}  // namespace
}  // namespace zlk::sysinfo

using namespace zlk::sysinfo;

extern "C" int processInfoMethod(HWORK work, const char *query, int queryLength, uint32_t rights) {
    if (zlk::IsNotice(rights)) return 0;
    return ProcessInfo(work, query, queryLength);
}

extern "C" int swapMethod(HWORK work, const char *, int, uint32_t rights) {
    if (zlk::IsNotice(rights)) return 0;
    return SwapPage(work);
}

extern "C" int packageInfoMethod(HWORK work, const char *query, int queryLength, uint32_t rights) {
    if (zlk::IsNotice(rights)) return 0;
    return PackagePage(work, query, queryLength);
}

extern "C" int downMethod(HWORK work, const char *, int, uint32_t rights) {
    if (zlk::IsNotice(rights)) return 0;
    return DownPage(work);
}

extern "C" int interruptUsageMethod(HWORK work, const char *, int, uint32_t rights) {
    return ServeHardware(work, "InterruptInfo", rights);
}
extern "C" int ioMemUsageMethod(HWORK work, const char *, int, uint32_t rights) {
    return ServeHardware(work, "IoMemInfo", rights);
}
extern "C" int ioPortUsageMethod(HWORK work, const char *, int, uint32_t rights) {
    return ServeHardware(work, "IoPortInfo", rights);
}
extern "C" int pciUsageMethod(HWORK work, const char *, int, uint32_t rights) {
    return ServeHardware(work, "PciInfo", rights);
}
extern "C" int processorInfoMethod(HWORK work, const char *, int, uint32_t rights) {
    return ServeHardware(work, "Processors", rights);
}
extern "C" int moduleListingMethod(HWORK work, const char *, int, uint32_t rights) {
    return ServeHardware(work, "ModuleList", rights);
}
extern "C" int partitionInfoMethod(HWORK work, const char *, int, uint32_t rights) {
    return ServeHardware(work, "BWPartition", rights);
}
extern "C" int SMBIOSInformationMethod(HWORK work, const char *query, int queryLength,
                                       uint32_t rights) {
    if (zlk::IsNotice(rights)) return 0;
    std::string path;
    if (zlk::RequestPath(work, path) && path.find("/HELP") != std::string::npos)
        return SmbiosHelpPage(work);
    return SmbiosPage(work, query, queryLength);
}
