// The health engine's pages: the monitored item list, the legend of types,
// their help, the reset, an item's registration and the action behind a
// click on an item.
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <string>

#include "health_engine.h"
#include "health_internal.h"
#include "health_rules.h"
#include "pagekit/audit_trail.h"
#include "pagekit/escaping.h"
#include "pagekit/module_globals.h"
#include "pagekit/page_helpers.h"
#include "pagekit/page_pieces.h"
#include "pagekit/request_checks.h"

namespace zlk::health {
namespace {

std::string Html(std::string_view text) {
    return HtmlEscape(text);
}

const char *Stripe(size_t row) {
    return row % 2 ? pzSTRIPE_LIGHT : pzSTRIPE_DARK;
}

int Finish(HWORK work) {
    EndPage(work);
    HttpEndDataResponse(work);
    return 200;
}

// A 403 answer naming why (a fixed text of ours).
int Refuse(HWORK work, const char *why) {
    const std::string body = "<HTML><BODY><H2>" + Html(T("Refused")) + "</H2><P>" + Html(T(why)) +
                             "</P></BODY></HTML>\n";
    HttpSendErrorPackageResponse(work, 403, body.c_str(), static_cast<int>(body.size()));
    return 403;
}

// A page whose script sends the browser to url.
int SendToPage(HWORK work, const std::string &url) {
    if (HttpSendSuccessfulResponse(work, HttpReturnString(5)) != 0) return 500;
    SendRaw(work, "<HTML><HEAD><SCRIPT>\nlocation.href = '" + ScriptEscape(url) +
                      "';\n</SCRIPT></HEAD><BODY></BODY></HTML>\n");
    HttpEndDataResponse(work);
    return 200;
}

std::string EngineURL(const char *word) {
    return std::string("/") + pzHealthEngineService + (word ? std::string("/") + word : "");
}

std::string WallClockOf(int64_t monotonicMs, int64_t nowMs) {
    return LocalTimeText(time(nullptr) - static_cast<time_t>((nowMs - monotonicMs) / 1000));
}

// The form fields of a POST body or of a GET's query ("?WORD&name=value...").
bool RequestFields(const PageCall &call, std::map<std::string, std::string> &fields) {
    if (call.post) {
        std::string_view body;
        if (!FirstBodyBuffer(call.work, body)) body = {};
        return ParseFormFields(body, fields);
    }
    std::string_view query(call.query ? call.query : "", call.query ? call.queryLength : 0);
    if (!query.empty() && query[0] == '?') query.remove_prefix(1);
    return ParseFormFields(query, fields);
}

std::string Field(const std::map<std::string, std::string> &fields, const char *name) {
    const auto it = fields.find(name);
    return it == fields.end() ? std::string() : it->second;
}

}  // namespace

int MonitoredItemsPage(const PageCall &call) {
    const std::vector<ItemCopy> items = CopyItems();
    const std::string help = EngineURL("MONITORED_HELP");
    if (StartPage(call.work, T("ZLK Health Engine Monitored Item List"), help.c_str(), nullptr,
                  true) != 0)
        return 500;
    std::string out;
    if (items.empty()) {
        out = "<P>" +
              Html(T("ZLK Health Engine : There are not any items currently being monitored")) +
              "</P>\n";
    } else {
        const int64_t now = MonotonicMs();
        out = "<TABLE CLASS=items WIDTH=\"100%\" CELLPADDING=3>\n<TR " +
              std::string(pzSTRIPE_HEADER) + ">";
        for (const char *head :
             {"State", "Name", "Type", "Address", "Monitoring Started", "Last Checked"})
            out += "<TH ALIGN=left>" + Html(T(head)) + "</TH>";
        out += "</TR>\n";
        size_t row = 0;
        for (const ItemCopy &item : items) {
            const std::string state =
                item.state >= 0 && item.state < 8 ? healthStatusStringsTable[item.state] : "";
            out += "<TR " + std::string(Stripe(row++)) + "><TD><IMG SRC=\"" + Html(item.icon) +
                   "\" ALT=\"" + Html(state) + "\" TITLE=\"" + Html(state) + "\"></TD><TD>" +
                   Html(item.name) + "</TD><TD>" +
                   Html(item.typeDisplayName.empty() ? item.type : item.typeDisplayName) +
                   "</TD><TD>" + Html(item.address) +
                   (item.port.empty() ? "" : ":" + Html(item.port)) + "</TD><TD>" +
                   Html(LocalTimeText(static_cast<time_t>(item.startWallClock))) + "</TD><TD>" +
                   (item.checked ? Html(WallClockOf(item.lastCheck, now)) : "-") + "</TD></TR>\n";
        }
        out += "</TABLE>\n";
    }
    out += "<FORM METHOD=POST ACTION=\"" + Html(EngineURL("RESET")) +
           "\"><INPUT TYPE=submit NAME=RESET VALUE=\"" + Html(T("Reset Item List")) +
           "\"></FORM>\n";
    SendRaw(call.work, out);
    return Finish(call.work);
}

int ResetItemsAction(const PageCall &call) {
    if (!call.post) return MonitoredItemsPage(call);
    if (IsCrossSite(call.work))
        return Refuse(call.work, "Cross-site requests may not reset the list.");
    ResetItems();
    AuditAction(call.work, "items.reset", "all monitored items");
    return SendToPage(call.work, EngineURL(nullptr));
}

int HealthTypesPage(const PageCall &call) {
    const std::string help = EngineURL("TYPES_HELP");
    if (StartPage(call.work, T("ZLK Health Types"), help.c_str()) != 0) return 500;
    const std::vector<TypeDefinition> types = LoadZLKTypes();
    std::string out;
    if (types.empty()) out += "<P>" + Html(T("No item types are defined.")) + "</P>\n";
    size_t row = 0;
    for (const TypeDefinition &type : types) {
        out += "<TABLE CLASS=types WIDTH=\"100%\" CELLPADDING=3>\n<TR " +
               std::string(pzSTRIPE_HEADER) + "><TH COLSPAN=4 ALIGN=left>" +
               Html(type.displayName) + " (" + Html(type.typeName) + ")</TH></TR>\n";
        auto line = [&](const char *label, const std::string &value) {
            out += "<TR " + std::string(Stripe(row++)) + "><TD>" + Html(T(label)) +
                   "</TD><TD COLSPAN=3>" + Html(value) + "</TD></TR>\n";
        };
        line("Platform", type.platform);
        line("Default Port", type.dontUsePort ? std::string(T("none")) : type.defaultPort);
        line("Test Command", type.commandLine);
        for (const TypeResult &result : type.results) {
            const std::string value = (result.negated ? std::string(T("Not ")) : std::string()) +
                                      std::to_string(result.value);
            const std::string action =
                !result.clickURL.empty() ? result.clickURL : result.clickCommand;
            out += "<TR " + std::string(Stripe(row++)) + "><TD>" + Html(value) + "</TD><TD>" +
                   Html(result.returnValue) + "</TD><TD>" +
                   (result.resultIcon.empty()
                        ? std::string("&nbsp;")
                        : "<IMG SRC=\"" + Html(result.resultIcon) + "\" ALT=\"\">") +
                   "</TD><TD>" + Html(action) + "</TD></TR>\n";
        }
        out += "</TABLE><BR>\n";
    }
    SendRaw(call.work, out);
    return Finish(call.work);
}

int TypesHelpPage(const PageCall &call) {
    if (HttpSendSuccessfulResponse(call.work, HttpReturnString(5)) != 0 ||
        BuildAndSendHelpHeader(call.work, T("ZLK Health Types"), 0) != 0)
        return 500;
    SendRaw(call.work,
            "<P>" +
                Html(T("Each item type is defined in the health information file of the console: "
                       "its name, the platform, the default port, the command that tests an item "
                       "and the results that map the command's exit status to a health state.")) +
                "</P>\n<P>" +
                Html(T("A command's result is its wait status: an exit code of 1 reads as 256. "
                       "When several results apply, the last one decides the state.")) +
                "</P>\n");
    return Finish(call.work);
}

int MonitoredHelpPage(const PageCall &call) {
    if (HttpSendSuccessfulResponse(call.work, HttpReturnString(5)) != 0 ||
        BuildAndSendHelpHeader(call.work, T("ZLK Health Engine Monitored Item List"), 0) != 0)
        return 500;
    SendRaw(call.work,
            "<P>" +
                Html(T("The health engine checks every item that a group page asks about, one "
                       "after another, and drops an item nobody has asked about for three "
                       "minutes.")) +
                "</P>\n<P>" +
                Html(T("Reset Item List empties the list; the group pages add their items again "
                       "at their next refresh.")) +
                "</P>\n");
    return Finish(call.work);
}

int LeftClickAction(const PageCall &call) {
    if (IsCrossSite(call.work))
        return Refuse(call.work, "Cross-site requests may not run item actions.");
    std::map<std::string, std::string> fields;
    if (!RequestFields(call, fields)) return Refuse(call.work, "The item's fields are malformed.");
    const std::string type = Field(fields, "type"), name = Field(fields, "name"),
                      address = Field(fields, "address"), port = Field(fields, "port"),
                      user = Field(fields, "user"), password = Field(fields, "password");
    if (CheckItemFields(type, name, address, port, user, password) != ItemRefusal::None)
        return Refuse(call.work, "The item's fields are not valid.");
    const int state = ItemStateOf(type, name, address, user, password);
    const std::vector<TypeDefinition> types = LoadZLKTypes();
    for (const TypeDefinition &def : types) {
        if (type.rfind(def.typeName, 0) != 0) continue;
        for (const TypeResult &result : def.results) {
            if (result.state != state) continue;
            const std::string ip = ResolveItemAddress(address);
            std::string host, path;
            SplitItemAddress(address, host, path);
            if (!result.clickURL.empty())
                return SendToPage(call.work,
                                  ExpandClickURL(result.clickURL, ip.empty() ? host : ip, port));
            if (result.clickCommand.empty()) break;
            if (StartPage(call.work, name.empty() ? type : name) != 0) return 500;
            const ExpandedCommand command =
                HECommandInterpreter(result.clickCommand, ip.empty() ? host : ip, port, "");
            RunOptions options;
            options.who = RunAs::Daemon;
            options.errors = RunOptions::Errors::Joined;
            options.timeoutMs = static_cast<int>(HealthPollTimeoutSeconds() * 1000);
            std::string out;
            const RunResult run = RunItemCommand(command, options, [&](std::string_view line) {
                out += BlanksToNbsp(HtmlEscape(line)) + "<BR>\n";
                if (out.size() > 16384) {
                    SendRaw(call.work, out);
                    out.clear();
                }
                return true;
            });
            AuditRun(call.work, "item.click", (name.empty() ? type : name) + " " + address, run);
            SendRaw(call.work, out);
            return Finish(call.work);
        }
        break;
    }
    if (StartPage(call.work, name.empty() ? type : name) != 0) return 500;
    SendRaw(call.work,
            "<P>" + Html(T("No action is defined for this item in its present state.")) + "</P>\n");
    return Finish(call.work);
}

int RegisterItemAction(const PageCall &call, const std::string &type, const std::string &name) {
    if (IsCrossSite(call.work))
        return Refuse(call.work, "Cross-site requests may not add monitored items.");
    std::map<std::string, std::string> fields;
    std::string_view body;
    if (!FirstBodyBuffer(call.work, body)) body = {};
    if (!ParseFormFields(body, fields))
        return Refuse(call.work, "The item's fields are malformed.");
    std::string icon;
    long seconds = 0;
    int valid = 0;
    const std::string address = Field(fields, "address"), port = Field(fields, "port"),
                      user = Field(fields, "user"), password = Field(fields, "password");
    if (CheckItemFields(type, name, address, port, user, password) != ItemRefusal::None)
        return Refuse(call.work, "The item's fields are not valid.");
    const int state = CheckItemHealthAt(type, name, address, port, user, password, &icon, &seconds,
                                        &valid, MonotonicMs());
    if (HttpSendSuccessfulResponse(call.work, "Content-type: text/plain\r\n") != 0) return 500;
    HttpSendDataSprintf(call.work, "%d\n%s\n%ld\n%d\n", state, icon.c_str(), seconds, valid);
    HttpEndDataResponse(call.work);
    return 200;
}

}  // namespace zlk::health
