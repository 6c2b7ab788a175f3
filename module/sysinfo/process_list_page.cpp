// The process list: one batch run of top, sorted by the chosen column.
#include <strings.h>
#include <sys/wait.h>

#include <algorithm>
#include <charconv>
#include <cinttypes>
#include <cstring>

#include "sysinfo/sysinfo_internal.h"
#include "sysinfo/sysinfo_parse.h"
#include "sysinfo/system_rules.h"

namespace zlk::sysinfo {
namespace {

struct Column {
    const char *word, *title, *sortedText, *sortText;
};
constexpr Column kColumns[] = {
    {"NAME", "Name", "Sorted by Process Name", "Sort By Process Name"},
    {"OWNER", "Owner", "Sorted by Process Owner", "Sort By Process Owner"},
    {"ID", "ID (Status)", "Sorted by Process ID", "Sort By Process ID"},
    {"CPU", "CPU Usage %", "Sorted by CPU Usage", "Sort By CPU Usage"},
    {"PRIORITY", "Priority", "Sorted by Priority", "Sort By Priority"},
    {"RUN_TIME", "Run Time", "Sorted by Process Run Time", "Sort By Process Run Time"},
    {"MEM", "Physical Memory", "Sorted by Physical Memory Usage", "Sort By Physical Memory Usage"},
    {"VIRT", "Virtual Memory", "Sorted by Virtual Memory Usage", "Sort by Virtual Memory Usage"},
};

std::vector<ProcessRow> ReadProcesses(std::string &failure) {
    std::string output;
    output.reserve(256 * 1024);  // a busy host's list, without regrowing
    int status = 0;
    const int error = RunCommand(
        {"top", "-b", "-n1", "-w", "512"}, RunAs::Daemon,
        [&](std::string_view line) {
            output.append(line).push_back('\n');
            return output.size() < (64u << 20);
        },
        &status);
    if (error != 0)
        failure = std::string("top could not be started: ") + strerror(error);
    else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        failure =
            "top ended with status " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    return ParseTopOutput(output);
}

// Text keys keep the order read; numeric keys put the later-read row first
// among equals. Pointers are sorted, so no row's strings move.
std::vector<const ProcessRow *> SortRows(const std::vector<ProcessRow> &rows, int sort) {
    std::vector<const ProcessRow *> order;
    order.reserve(rows.size());
    for (const ProcessRow &r : rows) order.push_back(&r);
    auto text = [](const std::string &a, const std::string &b) {
        return strcasecmp(a.c_str(), b.c_str()) < 0;
    };
    if (sort == 0) {
        std::stable_sort(order.begin(), order.end(), [&](const auto *a, const auto *b) {
            return text(a->command, b->command);
        });
        return order;
    }
    if (sort == 1) {
        std::stable_sort(order.begin(), order.end(),
                         [&](const auto *a, const auto *b) { return text(a->owner, b->owner); });
        return order;
    }
    std::reverse(order.begin(), order.end());
    std::stable_sort(order.begin(), order.end(), [sort](const ProcessRow *a, const ProcessRow *b) {
        switch (sort) {
            case 2:
                return a->pid < b->pid;
            case 3:
                return a->cpuPercent > b->cpuPercent;
            case 4:
                return a->priority < b->priority;
            case 5:
                return a->runTime > b->runTime;
            case 6:
                return a->residentBytes > b->residentBytes;
            default:
                return a->virtualBytes > b->virtualBytes;
        }
    });
    return order;
}

void SendHead(HWORK work, int sort) {
    std::string out =
        "<TABLE WIDTH=\"100%\" CELLSPACING=0 CELLPADDING=3 BORDER=0>\n<TR CLASS=tablehead>"
        "<TD COLSPAN=8><B>" +
        Html(T("Process Information")) + "</B></TD></TR>\n<TR CLASS=tablehead>";
    for (int i = 0; i < 8; ++i) {
        const Column &c = kColumns[i];
        const bool current = i == sort;
        out += std::string("<TD><A HREF=\"/") + kProcessTag + "/" + c.word + "\">" +
               Html(T(c.title)) + " <IMG SRC=\"/sys/login/" +
               (current ? "sorted.png" : "sortdown.png") + "\" BORDER=0 ALT=\"" +
               Html(T(current ? c.sortedText : c.sortText)) + "\"></A>";
        if (i == 2) out += " " + Html(T("Status"));
        out += "</TD>";
    }
    out += "</TR>\n";
    SendRaw(work, out);
}

// Rows are built into one buffer handed on in large blocks: a send per row
// made the page cost thousands of small socket writes on a busy host.
constexpr size_t kRowBlock = 64 * 1024;

void AppendNumber(std::string &out, uint64_t value, int width = 0) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    for (int pad = width - static_cast<int>(end - digits); pad > 0; --pad) out += '0';
    out.append(digits, end);
}

void AppendRow(std::string &out, const ProcessRow &r, size_t index) {
    out += "<TR ";
    out += index % 2 ? kStripeDark : kStripeLight;
    out += "><TD CLASS=tablecol><A HREF=\"/";
    out += kProcessTag;
    out += '/';
    AppendNumber(out, static_cast<uint64_t>(r.pid));
    out += "\"><IMG SRC=\"/sys/login/info2.png\" BORDER=0 ALT=\"\"> ";
    out += Html(r.command);
    out += "</A></TD><TD CLASS=tablecol>";
    out += Html(r.owner);
    out += "</TD><TD CLASS=tablecol>";
    AppendNumber(out, static_cast<uint64_t>(r.pid));
    out += " (";
    if (r.state == 'R' || r.state == 'S' || r.state == 'Z' || r.state == 'T')
        out += StateText(r.state, true);
    else
        out += Html(std::string_view(&r.state, 1));
    out += ")</TD><TD CLASS=tablecol>";
    out += std::to_string(r.cpuPercent);
    out += "%</TD><TD CLASS=tablecol>";
    out += Html(r.priorityText);
    out += "</TD><TD CLASS=tablecol>";
    AppendNumber(out, r.minutes);
    out += ':';
    AppendNumber(out, static_cast<uint64_t>(r.seconds), 2);
    out += '.';
    AppendNumber(out, static_cast<uint64_t>(r.hundredths), 2);
    out += "</TD><TD CLASS=tablecol>";
    out += WithCommas(r.residentBytes);
    out += " (";
    out += std::to_string(r.memPercent);
    out += '.';
    out += std::to_string(r.memTenths);
    out += "%)</TD><TD CLASS=tablecol>";
    out += WithCommas(r.virtualBytes);
    out += "</TD></TR>\n";
}

void SendRows(HWORK work, const std::vector<const ProcessRow *> &rows) {
    std::string out;
    out.reserve(kRowBlock + 4096);
    for (size_t i = 0; i < rows.size(); ++i) {
        AppendRow(out, *rows[i], i);
        if (out.size() >= kRowBlock) {
            SendRaw(work, out);
            out.clear();
        }
    }
    SendRaw(work, out);
}

}  // namespace

int ProcessListPage(HWORK work, int sort, const char *query, int queryLength,
                    const std::string &refreshWord) {
    if (sort < 0 || sort > 7) sort = 0;
    const std::string servicePath = std::string(kProcessTag) + "/" + kColumns[sort].word;
    const std::string help = std::string("/") + kProcessTag + "/ProcessHelp";
    // A path word UPDATE<n> or NOUPDATE stands for the refresh control's query.
    std::string refreshQuery;
    if (refreshWord == "NOUPDATE") {
        refreshQuery = "?noupdate";
    } else if (refreshWord.rfind("UPDATE", 0) == 0) {
        refreshQuery = "?update=" + refreshWord.substr(6);
    }
    if (!refreshQuery.empty()) {
        query = refreshQuery.c_str();
        queryLength = static_cast<int>(refreshQuery.size());
    }
    if (HttpSendSuccessfulResponseNoCache(work, HttpReturnString(5)) != 0) {
        HttpSendErrorResponse(work, 500);
        return 500;
    }
    const int rc = BuildAndSendUpdateHeader(work, query, queryLength, T("Process Information"),
                                            T("Process Information"), 1, 5, 0, nullptr, nullptr,
                                            servicePath.c_str(), help.c_str());
    if (rc == 400) return 400;
    std::string failure;
    const std::vector<ProcessRow> rows = ReadProcesses(failure);
    const std::vector<const ProcessRow *> order = SortRows(rows, sort);
    if (!failure.empty())
        SendRaw(work, "<P><FONT COLOR=#8b0000>" + Html(failure) + "</FONT></P>\n");
    SendHead(work, sort);
    SendRows(work, order);
    SendRaw(work, "</TABLE>\n");
    EndPage(work);
    HttpEndDataResponse(work);
    return 200;
}

}  // namespace zlk::sysinfo
