// The pieces the system pages share.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "sysinfo/sysinfo_internal.h"
#include "sysinfo/system_rules.h"

namespace zlk::sysinfo {

std::vector<std::string> PathWords(HWORK work) {
    std::vector<std::string> words;
    std::string path;
    if (!RequestPath(work, path)) return words;
    std::string_view rest(path);
    bool first = true;
    while (!rest.empty()) {
        const size_t start = rest.find_first_not_of('/');
        if (start == std::string_view::npos) break;
        rest.remove_prefix(start);
        const size_t end = rest.find('/');
        if (!first) words.emplace_back(rest.substr(0, end));
        first = false;
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
    }
    return words;
}

int RedirectLocal(HWORK work, const char *path) {
    const std::string location = std::string("Location: ") + path + "\r\n";
    int rc = HttpOpenResponseHeaderTag(work, 302);
    if (rc == 0) rc = HttpAddResponseHeaderTags(work, pzNoCacheHeader, strlen(pzNoCacheHeader));
    if (rc == 0) rc = HttpAddResponseHeaderTags(work, location.c_str(), location.size());
    if (rc == 0) rc = HttpAddResponseHeaderContentLengthTag(work, 0, 0);
    if (rc == 0) rc = HttpSendResponseHeader(work);
    return rc == 0 ? 302 : 500;
}

int RefuseAction(HWORK work, const char *why) {
    static const char kPage[] = "<HTML><BODY><H2>Refused</H2><P>%s</P></BODY></HTML>\n";
    char body[512];
    const int n = snprintf(body, sizeof body, kPage, why);
    HttpSendErrorPackageResponse(work, 403, body, n);
    return 403;
}

int SendTablePage(HWORK work, const char *title, const std::string &helpUrl,
                  void (*writeTable)(HWORK work)) {
    if (StartPage(work, T(title), helpUrl.c_str()) != 0) {
        HttpSendErrorResponse(work, 500);
        return 500;
    }
    writeTable(work);
    EndPage(work);
    HttpEndDataResponse(work);
    return 200;
}

bool ReadKernelFile(const char *path, std::string &text) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    text.clear();
    char buffer[16384];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0 && text.size() < (4u << 20))
        text.append(buffer, static_cast<size_t>(n));
    close(fd);
    return n >= 0;
}

ToolRun RunTool(const std::vector<std::string> &argv, int timeoutMs, RunOptions::Errors errors,
                size_t mostBytes, std::string input) {
    ToolRun run;
    RunOptions options;
    options.who = RunAs::Daemon;
    options.errors = errors;
    options.timeoutMs = timeoutMs;
    options.input = std::move(input);
    run.result = Run(argv, options, [&](std::string_view line) {
        run.output.append(line).push_back('\n');
        return run.output.size() < mostBytes;
    });
    explicit_bzero(options.input.data(), options.input.size());
    return run;
}

std::string OutcomeHtml(const std::vector<std::string> &argv, const ToolRun &run) {
    std::string command;
    for (const auto &a : argv) command += (command.empty() ? "" : " ") + a;
    std::string out = "<P><CODE>" + HtmlEscape(command) + "</CODE>: ";
    if (run.result.Succeeded()) {
        out += HtmlEscape(T("done."));
    } else {
        out += "<FONT COLOR=#8b0000><B>" + HtmlEscape(T("failed:")) + " " +
               HtmlEscape(run.result.Describe()) + "</B></FONT>";
    }
    out += "</P>\n";
    if (!run.output.empty()) out += "<PRE>" + HtmlEscape(run.output) + "</PRE>\n";
    return out;
}

const char *Stripe(size_t row) {
    return row % 2 == 0 ? kStripeDark : kStripeLight;
}

}  // namespace zlk::sysinfo
