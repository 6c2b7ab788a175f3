// The help pages of the process and hardware pages.
#include "sysinfo/sysinfo_internal.h"

namespace zlk::sysinfo {

const HelpRows kProcessListHelp = {
    {"Name", "The command the process runs. Click it for the process's details."},
    {"Owner", "The user the process runs as."},
    {"ID (Status)",
     "The process id and its state: Sleep, Running, Traced, Zombie or the kernel's letter."},
    {"CPU Usage %", "The share of one processor the process used since the last update."},
    {"Priority", "The kernel's scheduling priority."},
    {"Run Time", "Processor time used, as minutes:seconds.hundredths."},
    {"Physical Memory", "Resident memory in bytes and as a share of the machine's memory."},
    {"Virtual Memory", "The size of the process's address space in bytes."},
};
const HelpRows kProcessDetailHelp = {
    {"Command Line", "The arguments the process was started with (the first 128 bytes)."},
    {"Working Directory", "The process's current directory."},
    {"Executable Path", "The program file the process runs."},
    {"Total Memory", "The size of the address space."},
    {"Code Size", "Memory holding program code."},
    {"Data Size", "Memory holding data and stack."},
    {"Library Memory", "Memory holding shared libraries."},
    {"Dirty Pages", "Pages changed and not yet written back."},
    {"Resident Pages", "Pages in physical memory."},
    {"Tasks", "The ids of the process's threads."},
    {"File Descriptors", "Open files from descriptor 3 on, with what they refer to."},
    {"SIGTERM", "Asks the process to end."},
    {"SIGKILL", "Ends the process at once."},
    {"SIGHUP", "Many services read their configuration again on this signal."},
};
const HelpRows kInterruptHelp = {
    {"Interrupt", "The interrupt line or the kind of interrupt."},
    {"CPU", "How many interrupts each processor handled."},
    {"Route-Trigger Method", "The interrupt controller and how the line triggers."},
    {"Device", "The drivers that use the line."},
};
const HelpRows kIoMemHelp = {
    {"Memory Address", "The range of physical addresses."},
    {"Device Description", "What the range is used for."},
};
const HelpRows kIoPortHelp = {
    {"IO Address", "The range of I/O ports."},
    {"Device Description", "The device or driver that uses the range."},
};
const HelpRows kPciHelp = {
    {"Bus:", "The PCI bus, device and function numbers."},
    {"Device Type:", "The class of the device."},
    {"Device NAME:", "The maker and model."},
    {"Resource:", "Memory and I/O ranges and capabilities of the device."},
};
const HelpRows kProcessorHelp = {
    {"Processor", "Each logical processor with what the kernel reports about it."},
};
const HelpRows kModuleHelp = {
    {"Name", "The module's name."},
    {"Memory", "The memory the module takes, in bytes."},
    {"Use Count", "How many users the module has."},
    {"Module Users/Configuration Info", "The modules that use this one."},
    {"Live", "The module's state: Live, Loading or Unloading."},
};
const HelpRows kPartitionHelp = {
    {"major", "The major device number (the driver)."},
    {"minor", "The minor device number (the disk or partition)."},
    {"#blocks", "The size in 1 KiB blocks."},
    {"name", "The device name under /dev."},
};

int SendHelpPage(HWORK work, const char *title, const HelpRows &rows) {
    if (HttpSendSuccessfulResponse(work, HttpReturnString(5)) != 0 ||
        BuildAndSendHelpHeader(work, T(title), 0) != 0) {
        HttpSendErrorResponse(work, 500);
        return 500;
    }
    std::string out = "<DL>\n";
    for (const auto &[term, text] : rows) {
        out += "<DT><B>" + Html(T(term)) + "</B></DT>";
        if (*text) out += "<DD>" + Html(T(text)) + "</DD>";
        out += "\n";
    }
    SendRaw(work, out + "</DL>\n");
    EndPage(work);
    HttpEndDataResponse(work);
    return 200;
}

int ProcessHelpMethod(HWORK work) {
    return SendHelpPage(work, "Process Information", kProcessListHelp);
}

int ProcessesHelpMethod(HWORK work) {
    return SendHelpPage(work, "Process Information", kProcessDetailHelp);
}

}  // namespace zlk::sysinfo
