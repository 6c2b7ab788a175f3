// Readers of top's batch output and of the kernel's /proc tables, fed with
// captured texts of several shapes (wide id columns, real-time rows, scaled
// sizes, many processors, names holding colons and blanks).
#include <gtest/gtest.h>

#include <string>

#include "sysinfo/sysinfo_parse.h"

namespace zlk::sysinfo {
namespace {

// procps-ng with a 7-wide id column (pid_max above 99999), a real-time row
// printed "rt", scaled sizes and commands with blanks.
constexpr char kTopWide[] =
    "top - 04:23:36 up 9 min,  0 user,  load average: 2.96, 2.02, 1.08\n"
    "Tasks: 103 total,   6 running,  97 sleeping,   0 stopped,   0 zombie\n"
    "%Cpu(s): 40.0 us, 20.0 sy, 40.0 ni,  0.0 id,  0.0 wa,  0.0 hi,  0.0 si,  0.0 st\n"
    "MiB Mem :  24105.0 total,  22705.0 free,    570.2 used,   1084.7 buff/cache\n"
    "\n"
    "    PID USER      PR  NI    VIRT    RES    SHR S  %CPU  %MEM     TIME+ COMMAND\n"
    "4194301 postgres  20   0   20.0t   1.5g  12345 R 312.5  12.3 1234:56.78 postgres: writer "
    "process\n"
    "     17 root      rt   0       0      0      0 S   0.0   0.0   0:00.10 migration/0\n"
    "      1 root      20   0  167404  11812   8500 S   0.0   0.0   0:01.23 systemd\n"
    "    350 www-data  -51   5  5.2m  3000k      0 D   4.0   0.4  16,05 kworker/u4:2-events\n"
    "      0 root      20   0       0      0      0 S   0.0   0.0   0:00.00 idle\n"
    "   bad line\n";

TEST(TopOutput, ReadsColumnsByNameWithWideIdsSuffixesAndBlanks) {
    const auto rows = ParseTopOutput(kTopWide);
    ASSERT_EQ(rows.size(), 3u);  // "rt", id 0 and the unreadable line left out
    const ProcessRow &pg = rows[0];
    EXPECT_EQ(pg.pid, 4194301);
    EXPECT_EQ(pg.owner, "postgres");
    EXPECT_EQ(pg.virtualBytes, 20ull << 40);  // 20.0t is 20 TiB, not 20 KiB
    EXPECT_EQ(pg.residentBytes, (3ull << 30) / 2);
    EXPECT_EQ(pg.sharedBytes, 12345ull * 1024);
    EXPECT_EQ(pg.state, 'R');
    EXPECT_EQ(pg.cpuPercent, 312);
    EXPECT_EQ(pg.memPercent, 12);
    EXPECT_EQ(pg.memTenths, 3);
    EXPECT_EQ(pg.minutes, 1234u);
    EXPECT_EQ(pg.seconds, 56);
    EXPECT_EQ(pg.hundredths, 78);
    EXPECT_EQ(pg.runTime, (1234ull * 60 + 56) * 100 + 78);
    EXPECT_EQ(pg.command, "postgres: writer process");

    EXPECT_EQ(rows[1].pid, 1);
    EXPECT_EQ(rows[1].command, "systemd");
    const ProcessRow &kw = rows[2];
    EXPECT_EQ(kw.priority, -51);
    EXPECT_EQ(kw.nice, 5);
    EXPECT_EQ(kw.virtualBytes, 5452595ull);  // 5.2 MiB
    EXPECT_EQ(kw.residentBytes, 3000ull * 1024);
    EXPECT_EQ(kw.minutes, 16u * 60 + 5);  // "16,05" is hours and minutes
}

TEST(TopOutput, OldFiveWideHeaderUppercaseRtAndNoHeader) {
    const auto rows = ParseTopOutput(
        "  PID USER      PR  NI  VIRT  RES  SHR S %CPU %MEM    TIME+  COMMAND\n"
        "    3 root      RT   0     0    0    0 S    0  0.0   0:00.00 watchdog/0\n"
        " 2301 root      15   0  2048m 1.1g  800 S    7  1.5  10:02.33 java\n");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].pid, 2301);
    EXPECT_EQ(rows[0].virtualBytes, 2048ull << 20);
    EXPECT_EQ(rows[0].cpuPercent, 7);
    EXPECT_TRUE(ParseTopOutput("1 root 20 0 1 1 1 S 0 0 0:00.00 x\n").empty());
}

TEST(TopOutput, SizesAndTimes) {
    struct {
        const char *text;
        bool ok;
        uint64_t bytes;
    } sizes[] = {
        {"0", true, 0},
        {"1", true, 1024},
        {"1.5m", true, 1572864},
        {"2G", true, 2ull << 30},
        {"16e", true, UINT64_MAX},  // 16 EiB does not fit: saturates
        {"999999999e", true, UINT64_MAX},
        {"", false, 0},
        {"m", false, 0},
        {"1.2345g", false, 0},
        {"12x", false, 0},
        {"-1", false, 0},
    };
    for (const auto &c : sizes) {
        uint64_t bytes = 7;
        EXPECT_EQ(ParseTopSize(c.text, bytes), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(bytes, c.bytes) << c.text;
        }
    }
    struct {
        const char *text;
        bool ok;
        uint64_t runTime;
    } times[] = {
        {"0:00.79", true, 79},
        {"3:07", true, (3 * 60 + 7) * 100},
        {"2,30", true, 150 * 6000},
        {"5h", true, 300ull * 6000},
        {"2d", true, 2880ull * 6000},
        {"1w", true, 10080ull * 6000},
        {"1:60.00", false, 0},
        {"x", false, 0},
        {"", false, 0},
    };
    for (const auto &c : times) {
        ProcessRow row;
        EXPECT_EQ(ParseTopTime(c.text, row), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(row.runTime, c.runTime) << c.text;
        }
    }
}

TEST(ProcFiles, StatStatmAndCommandLine) {
    ProcStat st;
    ASSERT_TRUE(ParseProcStat(
        "42 (my (odd) name) S 1 42 42 0 -1 4194560 100 0 0 0 17 5 0 0 20 0 1 0 7 0 0\n", st));
    EXPECT_EQ(st.name, "my (odd) name");
    EXPECT_EQ(st.state, 'S');
    EXPECT_EQ(st.userTime, 17u);
    EXPECT_EQ(st.systemTime, 5u);
    EXPECT_FALSE(ParseProcStat("42 noname S", st));
    uint64_t pages[7];
    ASSERT_TRUE(ParseProcStatm("5000000000 2 3 4 0 6 0\n", pages));
    EXPECT_EQ(pages[0], 5000000000u);
    EXPECT_FALSE(ParseProcStatm("1 2 3", pages));
    EXPECT_EQ(CommandLineText(std::string("sh\0-c\0echo hi\0", 15)), "sh -c echo hi");
}

TEST(ProcTables, InterruptsReadLabelsCountsAndNamesWithColons) {
    const auto table = ParseInterrupts(
        "           CPU0       CPU1       \n"
        "  0:         37          0   IO-APIC   2-edge      timer\n"
        " 24:          1          0  IO-APIC   5-edge      ACPI:Ged\n"
        " 28:          0          0 PCI-MSIX-0000:00:01.0   0-edge      virtio0-config\n"
        " 29:         12        400  IO-APIC-fasteoi   ehci_hcd:usb1, uhci_hcd:usb2\n"
        "NMI:          0          0   Non-maskable interrupts\n"
        "ERR:          3\n");
    EXPECT_EQ(table.processors, 2);
    ASSERT_EQ(table.rows.size(), 6u);
    EXPECT_EQ(table.rows[1].label, "24");
    EXPECT_EQ(table.rows[1].method, "IO-APIC 5-edge");
    EXPECT_EQ(table.rows[1].device, "ACPI:Ged");
    EXPECT_EQ(table.rows[2].method, "PCI-MSIX-0000:00:01.0 0-edge");
    EXPECT_EQ(table.rows[2].device, "virtio0-config");
    EXPECT_EQ(table.rows[3].counts, (std::vector<uint64_t>{12, 400}));
    EXPECT_EQ(table.rows[3].method, "IO-APIC-fasteoi");  // the older kernels' shape
    EXPECT_EQ(table.rows[3].device, "ehci_hcd:usb1, uhci_hcd:usb2");
    EXPECT_EQ(table.rows[4].method, "");
    EXPECT_EQ(table.rows[4].device, "Non-maskable interrupts");
    EXPECT_EQ(table.rows[5].counts, std::vector<uint64_t>{3});
    EXPECT_EQ(table.rows[5].device, "");

    const auto one = ParseInterrupts("   CPU0\n  1:  9  IO-APIC  1-edge  i8042\n");
    EXPECT_EQ(one.processors, 1);
    ASSERT_EQ(one.rows.size(), 1u);
    EXPECT_EQ(one.rows[0].counts.size(), 1u);
}

TEST(ProcTables, ResourcesKeepWholeDescriptions) {
    const auto rows = ParseResources(
        "00000000-00000fff : Reserved\n"
        "  000de000-000defff : AMZNC10C:00\n"
        "4000000000-7fffffffff : PCI Bus 0000:00\n"
        "    4000000000-400007ffff : 0000:00:01.0\n"
        "0cf8-0cff : PCI conf1\n"
        "garbage without separator\n");
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[1].range, "000de000-000defff");
    EXPECT_EQ(rows[1].description, "AMZNC10C:00");
    EXPECT_EQ(rows[1].depth, 1);
    EXPECT_EQ(rows[2].description, "PCI Bus 0000:00");
    EXPECT_EQ(rows[3].description, "0000:00:01.0");
    EXPECT_EQ(rows[3].depth, 2);
}

TEST(ProcTables, ModulesPartitionsCpuinfoAndOldPci) {
    const auto modules = ParseModules(
        "ext4 737280 1 - Live 0xffffffffc0a5e000\n"
        "mbcache 16384 1 ext4, Live 0x0000000000000000\n"
        "vboxdrv 512000 2 vboxnetadp,vboxnetflt, Loading 0x0 (OE)\n"
        "short 1\n");
    ASSERT_EQ(modules.size(), 3u);
    EXPECT_EQ(modules[0].users, "");
    EXPECT_EQ(modules[1].users, "ext4");
    EXPECT_EQ(modules[2].users, "vboxnetadp,vboxnetflt");
    EXPECT_EQ(modules[2].state, "Loading");

    const auto parts = ParsePartitions(
        "major minor  #blocks  name\n\n 254        0  268435456 vda\n 259 1 8589934592000 "
        "nvme0n1p1\n");
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[1].blocks, 8589934592000u);
    EXPECT_EQ(parts[1].name, "nvme0n1p1");

    const auto cpus = ParseCpuinfo(
        "processor\t: 0\nvendor_id\t: GenuineIntel\nmodel name\t: Intel(R) Xeon(R) CPU @ "
        "2.20GHz\nflags\t\t: fpu vme de\npower management:\n\n"
        "processor\t: 1\nmodel name\t: AMD EPYC 7B13 64-Core Processor\naddress sizes\t: 48 "
        "bits physical, 48 bits virtual\n");
    ASSERT_EQ(cpus.size(), 2u);
    EXPECT_EQ(cpus[0].number, 0);
    ASSERT_EQ(cpus[0].fields.size(), 4u);
    EXPECT_EQ(cpus[0].fields[1].first, "model name");
    EXPECT_EQ(cpus[0].fields[1].second, "Intel(R) Xeon(R) CPU @ 2.20GHz");
    EXPECT_EQ(cpus[0].fields[2].second, "fpu vme de");
    EXPECT_EQ(cpus[0].fields[3].second, "");
    EXPECT_EQ(cpus[1].fields[1].second, "48 bits physical, 48 bits virtual");

    const auto pci = ParseProcPci(
        "PCI devices found:\n"
        "  Bus  0, device   0, function  0:\n"
        "    Host bridge: Intel Corporation 440BX/ZX - 82443BX/ZX Host bridge (rev 3).\n"
        "      Master Capable.  Latency=64.\n"
        "      Prefetchable 32 bit memory at 0xe8000000 [0xebffffff].\n"
        "  Bus  1, device  31, function  2:\n"
        "    VGA compatible controller: Example: Display (rev 1).\n");
    ASSERT_EQ(pci.size(), 2u);
    EXPECT_EQ(pci[0].type, "Host bridge");
    EXPECT_EQ(pci[0].resources.size(), 2u);
    EXPECT_EQ(pci[1].bus, 1u);
    EXPECT_EQ(pci[1].device, 31u);
    EXPECT_EQ(pci[1].function, 2u);
    EXPECT_EQ(pci[1].name, "Example: Display (rev 1).");
}

TEST(ProcTables, SwapsDecodeEscapedNames) {
    const auto areas = ParseSwaps(
        "Filename\t\t\t\tType\t\tSize\t\tUsed\t\tPriority\n"
        "/dev/sda2                               partition\t8388604\t\t0\t\t-2\n"
        "/srv/my\\040swap\\134file                 file\t\t16380\t\t12\t\t5\n"
        "/broken line\n");
    ASSERT_EQ(areas.size(), 2u);
    EXPECT_EQ(areas[0].type, "partition");
    EXPECT_EQ(areas[0].priority, -2);
    EXPECT_EQ(areas[1].name, "/srv/my swap\\file");
    EXPECT_EQ(areas[1].sizeKiB, 16380u);
    EXPECT_EQ(areas[1].usedKiB, 12u);
    EXPECT_EQ(DecodeOctalEscapes("a\\012b\\9zz\\"), "a\nb\\9zz\\");
}

}  // namespace
}  // namespace zlk::sysinfo
