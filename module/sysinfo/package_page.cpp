// The package page: rpm's installed packages, sorted and searched, one
// package's details, and installing and removing (same-site POSTs; names and
// files reach rpm as operands after "--").
#include <sys/wait.h>

#include <algorithm>
#include <cstring>

#include "pagekit/module_paths.h"
#include "sysinfo/sysinfo_internal.h"
#include "sysinfo/system_rules.h"

namespace zlk::sysinfo {
namespace {

constexpr char kPackageTag[] = "Package";

// rpm's first arguments: below LANTERN_ROOT every call names that root.
std::vector<std::string> Rpm() {
    std::vector<std::string> argv{"rpm"};
    std::string root;
    if (SystemPath("/", root) && root != "/" && !root.empty()) {
        argv.push_back("--root");
        argv.push_back(root);
    }
    return argv;
}

ToolRun RunRpm(std::vector<std::string> args) {
    std::vector<std::string> argv = Rpm();
    argv.insert(argv.end(), args.begin(), args.end());
    return RunTool(argv, 600000, RunOptions::Errors::Joined, 16u << 20);
}

std::string StatusText(const ToolRun &r) {
    if (r.result.Succeeded()) return T("rpm succeeded.");
    return std::string(T("rpm failed:")) + " " + r.result.Describe();
}

std::string QueryValue(const char *query, int queryLength, std::string_view name) {
    if (!query || queryLength < 1) return {};
    std::string_view q(query + 1, static_cast<size_t>(queryLength - 1));
    while (!q.empty()) {
        const size_t amp = q.find('&');
        const std::string_view pair = q.substr(0, amp);
        q.remove_prefix(amp == std::string_view::npos ? q.size() : amp + 1);
        if (pair.substr(0, name.size()) == name && pair.size() > name.size() &&
            pair[name.size()] == '=') {
            std::string value;
            if (DecodeFormValue(pair.substr(name.size() + 1), true, value)) return value;
        }
    }
    return {};
}

std::string BodyValue(HWORK work, std::string_view name, bool &hasBody) {
    std::string_view body;
    hasBody = FirstBodyBuffer(work, body);
    if (!hasBody || body.size() > 4096) return {};
    const std::string query = "?" + std::string(body);
    return QueryValue(query.c_str(), static_cast<int>(query.size()), name);
}

int Finish(HWORK work) {
    EndPage(work);
    HttpEndDataResponse(work);
    return 200;
}

int ListPage(HWORK work, const std::string &sortWord, const std::string &search) {
    if (StartPage(work, T("RPM Package Information"), "/Package/PackageHelp1") != 0) {
        HttpSendErrorResponse(work, 500);
        return 500;
    }
    const ToolRun r = RunRpm({"-qa", "--queryformat", kRpmQueryFormat});
    std::vector<Package> packages;
    size_t start = 0;
    while (start < r.output.size()) {
        const size_t end = r.output.find('\n', start);
        Package p;
        if (ParsePackageLine(std::string_view(r.output).substr(start, end - start), p) &&
            (search.empty() || PackageMatches(p, search)))
            packages.push_back(std::move(p));
        start = end == std::string::npos ? r.output.size() : end + 1;
    }
    const int sort = sortWord == "GROUP" ? 1 : sortWord == "VENDOR" ? 2 : 0;
    std::stable_sort(packages.begin(), packages.end(), [sort](const Package &a, const Package &b) {
        const std::string &x = sort == 1 ? a.group : sort == 2 ? a.vendor : a.name;
        const std::string &y = sort == 1 ? b.group : sort == 2 ? b.vendor : b.name;
        return strcasecmp(x.c_str(), y.c_str()) < 0;
    });
    std::string out;
    if (!r.result.Succeeded())
        out += "<P><FONT COLOR=#8b0000>" + HtmlEscape(StatusText(r)) + "</FONT></P>\n";
    out +=
        "<FORM METHOD=GET ACTION=\"/Package/RPMSEARCH\"><INPUT TYPE=text NAME=RPM_SEARCH_STR "
        "ARIA-LABEL=\"" +
        HtmlEscape(T("Search")) + "\" VALUE=\"" + HtmlEscape(search) +
        "\"> <INPUT TYPE=submit VALUE=\"" + HtmlEscape(T("Search")) + "\"> (" +
        HtmlEscape(T("case sensitive")) +
        ")</FORM>\n<FORM METHOD=GET ACTION=\"/Package/GETRPMPATH\"><INPUT TYPE=submit VALUE=\"" +
        HtmlEscape(T("Install")) +
        "\"></FORM>\n<TABLE CELLSPACING=0 CELLPADDING=3 BORDER=0>\n<TR CLASS=tablehead><TD "
        "COLSPAN=5>" +
        HtmlEscape(T("RPM Package Information")) + "</TD></TR>\n<TR CLASS=tablehead>";
    const struct {
        const char *word, *title, *sorted, *unsorted;
    } columns[] = {
        {"FILE", "Name", "Sorted by Package File Name", "Sort By Package File Name"},
        {"GROUP", "Group", "Sorted by Group", "Sort By Group"},
        {nullptr, "Version", nullptr, nullptr},
        {nullptr, "Release", nullptr, nullptr},
        {"VENDOR", "Vendor", "Sorted by Vendor", "Sort By Vendor"},
    };
    for (const auto &c : columns) {
        out += "<TD>";
        if (c.word) {
            const bool current = (sort == 0 && !std::strcmp(c.word, "FILE")) ||
                                 (sort == 1 && !std::strcmp(c.word, "GROUP")) ||
                                 (sort == 2 && !std::strcmp(c.word, "VENDOR"));
            out += std::string("<A HREF=\"/Package/") + c.word + "\">" + HtmlEscape(T(c.title)) +
                   " <IMG SRC=\"/sys/login/" + (current ? "sorted.png" : "sortdown.png") +
                   "\" BORDER=0 ALT=\"" + HtmlEscape(T(current ? c.sorted : c.unsorted)) +
                   "\"></A>";
        } else {
            out += HtmlEscape(T(c.title));
        }
        out += "</TD>";
    }
    out += "</TR>\n";
    size_t row = 0;
    for (const Package &p : packages)
        out += std::string("<TR ") + Stripe(row++) +
               "><TD CLASS=tablecol><A HREF=\"/Package/INFO/" + HtmlEscape(UrlPath(p.name)) +
               "\">" + HtmlEscape(p.name) + "</A></TD><TD CLASS=tablecol>" + HtmlEscape(p.group) +
               "</TD><TD CLASS=tablecol>" + HtmlEscape(p.version) + "</TD><TD CLASS=tablecol>" +
               HtmlEscape(p.release) + "</TD><TD CLASS=tablecol>" + HtmlEscape(p.vendor) +
               "</TD></TR>\n";
    SendRaw(work, out + "</TABLE>\n");
    return Finish(work);
}

int DetailPage(HWORK work, const std::string &name) {
    if (StartPage(work, name, "/Package/PackageHelp2") != 0) return 500;
    std::string out;
    if (!IsPackageOperand(name)) {
        out = "<P>" + HtmlEscape(T("That is not a package name.")) + "</P>\n";
    } else {
        const ToolRun r = RunRpm({"-qi", "--", name});
        std::string_view text(r.output);
        while (!text.empty()) {
            const size_t end = text.find('\n');
            std::string line = HtmlEscape(text.substr(0, std::min<size_t>(end, 1023)));
            std::string spaced;
            for (const char c : line)
                spaced += c == ' ' ? std::string("&nbsp;") : std::string(1, c);
            out += spaced + "<BR>\n";
            text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        }
        out += "<P>" + HtmlEscape(StatusText(r)) + "</P>\n";
        out += "<FORM METHOD=POST ACTION=\"/Package/REMOVE\" onsubmit=\"return confirm('" +
               HtmlEscape(ScriptInAttribute(T("Are you sure you want to remove this package?"))) +
               "')\"><INPUT TYPE=hidden NAME=RPMNAME VALUE=\"" + HtmlEscape(name) +
               "\"><INPUT TYPE=submit VALUE=\"" + HtmlEscape(T("Remove")) + "\"></FORM>\n";
    }
    SendRaw(work, out);
    return Finish(work);
}

int InstallForm(HWORK work) {
    if (StartPage(work, T("Package Installation"), "/Package/PackageHelp1") != 0) return 500;
    SendRaw(work,
            "<FORM METHOD=POST ACTION=\"/Package/INSTALL\" onsubmit=\"return confirm('" +
                HtmlEscape(ScriptInAttribute(T("Are you sure you want to install this package?"))) +
                "')\"><INPUT TYPE=text NAME=RPMPATH ARIA-LABEL=\"" +
                HtmlEscape(T("Package file to install")) +
                "\" SIZE=60 MAXLENGTH=512> <A "
                "HREF=\"/fSrOoT?FSBROWSE\" TARGET=_blank>" +
                HtmlEscape(T("Browse")) + "</A> <INPUT TYPE=submit VALUE=\"" +
                HtmlEscape(T("Install")) + "\"></FORM>\n");
    return Finish(work);
}

int Change(HWORK work, bool install) {
    bool hasBody = false;
    const std::string operand = BodyValue(work, install ? "RPMPATH" : "RPMNAME", hasBody);
    if (!hasBody) {
        HttpSendErrorResponse(work, 400);
        return 400;
    }
    if (StartPage(work, T("RPM Package Information"), "/Package/PackageHelp1") != 0) return 500;
    std::string out;
    if (!IsPackageOperand(operand)) {
        out = "<P><FONT COLOR=#8b0000>" +
              HtmlEscape(install ? T("Give the path of a package file.")
                                 : T("That is not a package name.")) +
              "</FONT></P>\n";
    } else if (install) {
        const ToolRun r = RunRpm({"-ivh", "--", operand});
        AuditRun(work, "package.install", operand, r.result);
        out = "<P>" + HtmlEscape(std::string(T("Installing")) + " " + operand) + "</P><PRE>" +
              HtmlEscape(r.output) + "</PRE><P>" + HtmlEscape(StatusText(r)) + "</P>\n";
    } else {
        const ToolRun r = RunRpm({"-ev", "--", operand});
        AuditRun(work, "package.remove", operand, r.result);
        const ToolRun q = RunRpm({"-q", "--", operand});
        out = "<P>" + HtmlEscape(std::string(T("Removing")) + " " + operand) + "</P><PRE>" +
              HtmlEscape(r.output) + "</PRE><P>" + HtmlEscape(StatusText(r)) + "</P><P>" +
              HtmlEscape(T("Querying package to see if it was removed!")) + "</P><PRE>" +
              HtmlEscape(q.output) + "</PRE>\n";
    }
    SendRaw(work, out + "<P><A HREF=\"/Package\">" + HtmlEscape(T("RPM Package Information")) +
                      "</A></P>\n");
    return Finish(work);
}

}  // namespace

int PackagePage(HWORK work, const char *query, int queryLength) {
    const auto words = PathWords(work);
    const std::string word = words.empty() ? std::string() : words[0];
    if (word == "PackageHelp1")
        return SendHelpPage(work, "RPM Package Information",
                            {{"Name", "The package; click it for its details."},
                             {"Group", "The package's group."},
                             {"Version", "The packaged program's version."},
                             {"Release", "The package's release."},
                             {"Vendor", "Who built the package."},
                             {"case sensitive",
                              "The search keeps packages with the text in any "
                              "column, upper and lower case distinct."}});
    if (word == "PackageHelp2")
        return SendHelpPage(work, "RPM Package Information",
                            {{"Remove", "Removes the package, then asks rpm whether it is gone."}});
    if (word == "GETRPMPATH") return InstallForm(work);
    if (word == "INFO" && words.size() > 1) return DetailPage(work, words[1]);
    if (word == "INSTALL" || word == "REMOVE") {
        // These change the machine: a GET shows the list, another site's page is refused.
        if (!IsPost(work)) return ListPage(work, "FILE", "");
        if (IsCrossSite(work))
            return RefuseAction(work, "Cross-site requests may not change packages.");
        return Change(work, word == "INSTALL");
    }
    if (word == "RPMSEARCH")
        return ListPage(work, "FILE", QueryValue(query, queryLength, "RPM_SEARCH_STR"));
    return ListPage(work, word, "");
}

}  // namespace zlk::sysinfo
