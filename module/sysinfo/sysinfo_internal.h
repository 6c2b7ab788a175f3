// What the system pages share: request words, the page pieces they are built
// with, and the pages themselves (one file each).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lantern/lantern.h"
#include "pagekit/audit_trail.h"
#include "pagekit/command_runner.h"
#include "pagekit/escaping.h"
#include "pagekit/form_fields.h"
#include "pagekit/login_user.h"
#include "pagekit/page_helpers.h"
#include "pagekit/page_pieces.h"
#include "pagekit/request_checks.h"
#include "pagekit/rights.h"

namespace zlk::sysinfo {

inline std::string Html(std::string_view text) {
    return HtmlEscape(text);
}

inline constexpr char kProcessTag[] = "ProcessInfo";
inline constexpr char kStripeDark[] = "bgcolor=#e8eae9";
inline constexpr char kStripeLight[] = "bgcolor=#f5f5f5";

// The decoded path's components after the service tag ("/ProcessInfo/NAME"
// gives {"NAME"}).
std::vector<std::string> PathWords(HWORK work);
// 302 to a local path with no-cache. 302, or 500.
int RedirectLocal(HWORK work, const char *path);
// 403 page for a refused cross-site action or a GET of one. Returns 403.
int RefuseAction(HWORK work, const char *why);
// A table page: header, the rows the writer sends, footer. 200 or 500.
int SendTablePage(HWORK work, const char *title, const std::string &helpUrl,
                  void (*writeTable)(HWORK work));
// Reads a kernel file whole (at most 4 MiB). False when it cannot be read.
bool ReadKernelFile(const char *path, std::string &text);
const char *Stripe(size_t row);  // dark first

// An administration tool run with the daemon's identity, its standard error
// joined to its output (kept up to mostBytes), ended after timeoutMs.
struct ToolRun {
    RunResult result;
    std::string output;
};
// input goes to its standard input and is wiped from memory afterwards
// (passwords).
ToolRun RunTool(const std::vector<std::string> &argv, int timeoutMs,
                RunOptions::Errors errors = RunOptions::Errors::Joined, size_t mostBytes = 1 << 20,
                std::string input = {});
// "<command>: done." or its failure (exit status, signal, time-out, start
// error), then its output, as HTML.
std::string OutcomeHtml(const std::vector<std::string> &argv, const ToolRun &run);

// Pages.
int ProcessListPage(HWORK work, int sort, const char *query, int queryLength,
                    const std::string &refreshWord);
int ProcessDetailPage(HWORK work, int64_t pid);
int SendSignalAction(HWORK work, const std::vector<std::string> &words);
int SwapPage(HWORK work);
int DownPage(HWORK work);
int PackagePage(HWORK work, const char *query, int queryLength);
int ProcessHelpMethod(HWORK work);
int ProcessesHelpMethod(HWORK work);
using HelpRows = std::vector<std::pair<const char *, const char *>>;
int SendHelpPage(HWORK work, const char *title, const HelpRows &rows);

// Table writers of the hardware pages (the page around them is the
// dispatcher's).
void WriteInterruptTable(HWORK work);
void WriteIoMemTable(HWORK work);
void WriteIoPortTable(HWORK work);
void WritePciTable(HWORK work);
void WriteProcessorTables(HWORK work);
void WriteModuleTable(HWORK work);
void WritePartitionTable(HWORK work);
// The SMBIOS type list, or one type's dmidecode output.
int SmbiosPage(HWORK work, const char *query, int queryLength);
int SmbiosHelpPage(HWORK work);
// Help rows of each page.
extern const HelpRows kProcessListHelp, kProcessDetailHelp, kInterruptHelp, kIoMemHelp, kIoPortHelp,
    kPciHelp, kProcessorHelp, kModuleHelp, kPartitionHelp;

}  // namespace zlk::sysinfo
