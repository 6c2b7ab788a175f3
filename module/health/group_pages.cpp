// The group page: the group's items drawn over its map with the state the
// health engine reports, refreshing itself; the editor forms beside it, the
// reports window and the full-screen view. The group being built is the
// draft of the group data cookie.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine_items.h"
#include "engine_rules.h"
#include "group_internal.h"
#include "health_engine.h"
#include "health_internal.h"
#include "pagekit/audit_trail.h"
#include "pagekit/escaping.h"
#include "pagekit/module_globals.h"
#include "pagekit/page_helpers.h"
#include "pagekit/page_pieces.h"

namespace zlk::health {
namespace {

std::string Html(std::string_view text) {
    return HtmlEscape(text);
}

const char *Stripe(size_t row) {
    return row % 2 ? pzSTRIPE_LIGHT : pzSTRIPE_DARK;
}

// What a page's HEAD gets beyond the common one (the writer has no context).
thread_local std::string t_extraHead;
void WriteExtraHead(HWORK work) {
    SendRaw(work, t_extraHead);
}

// 200 with the draft's cookie, then the common page head.
int StartGroupPage(const GroupRequest &request, const Group *draft, const std::string &title,
                   const std::string &refreshURL, int refreshSeconds, bool bare) {
    HWORK work = request.call.work;
    int rc = HttpOpenResponseHeaderTag(work, 200);
    if (rc == 0) rc = HttpAddResponseHeaderStringContentType(work, HttpReturnString(5));
    if (rc == 0)
        rc = HttpAddResponseHeaderTags(work, pzNoCacheHeader,
                                       static_cast<int>(std::strlen(pzNoCacheHeader)));
    if (rc == 0 && draft) {
        const std::string cookie =
            std::string(kGroupCookie) + "=" +
            DraftCookieValue(request.login, EncodeFormPairs(PairsFromGroup(*draft))) +
            "; path=/; SameSite=Strict";
        rc = HttpAddResponseHeaderSetCookieTag(work, cookie.c_str(),
                                               static_cast<int>(cookie.size()));
    }
    if (rc == 0) rc = HttpSendResponseHeader(work);
    if (rc != 0) return rc;
    t_extraHead.clear();
    if (!refreshURL.empty())
        t_extraHead = "<META HTTP-EQUIV=\"Refresh\" CONTENT=\"" + std::to_string(refreshSeconds) +
                      ";URL=" + Html(refreshURL) + "\">\n";
    t_extraHead +=
        "<STYLE>.groupmap{position:relative;border:1px solid #999;overflow:auto}"
        ".groupitem{position:absolute;text-align:center;font-size:small;padding:2px}"
        ".groupitem img{border:0}</STYLE>\n";
    const std::string help = GroupURL("GroupHelp");
    return BuildAndSendHeader(work, title.c_str(), title.c_str(), 0, 0, bare ? 2 : 0,
                              WriteExtraHead, nullptr, bare ? nullptr : help.c_str());
}

int Finish(HWORK work) {
    EndPage(work);
    HttpEndDataResponse(work);
    return 200;
}

std::string Input(const char *type, const char *name, const std::string &value,
                  const char *extra = "") {
    return std::string("<INPUT TYPE=") + type + " NAME=" + name + " VALUE=\"" + Html(value) + "\"" +
           extra + ">";
}

// field with every control in it named after its row's label, for screen
// readers (a row may hold several controls and words between them).
std::string Named(const char *label, const std::string &field) {
    const std::string name = AriaLabel(label);
    std::string out;
    size_t from = 0;
    for (size_t at; (at = field.find('<', from)) != std::string::npos; from = at + 1) {
        out.append(field, from, at + 1 - from);
        for (const char *tag : {"INPUT", "SELECT"})
            if (field.compare(at + 1, std::strlen(tag), tag) == 0) {
                out += tag + name;
                at += std::strlen(tag);
            }
    }
    return out + field.substr(from);
}

std::string Checkbox(const char *name, bool on) {
    return std::string("<INPUT TYPE=checkbox NAME=") + name + (on ? " CHECKED" : "") + ">";
}

// The item types offered: the engine's own and every defined one.
std::vector<std::pair<std::string, std::string>> ItemTypes() {
    std::vector<std::pair<std::string, std::string>> types = {
        {"ZLK", "ZLK Agent"}, {"GROUP", "ZLK Group"}, {"LABEL", "Label"}};
    for (const TypeDefinition &def : LoadZLKTypes())
        types.emplace_back(def.typeName, def.displayName);
    return types;
}

std::string TypeSelect(const std::string &chosen) {
    std::string out = "<SELECT NAME=MONITOR_TYPE>";
    for (const auto &[type, display] : ItemTypes())
        out += "<OPTION VALUE=\"" + Html(type) + "\"" + (type == chosen ? " SELECTED" : "") + ">" +
               Html(display) + "</OPTION>";
    return out + "</SELECT>";
}

// The item editor's fields (no password: it is never sent back).
std::string ItemFields(const GroupItem &item) {
    std::string out = "<TABLE CELLPADDING=2>\n";
    auto row = [&](const char *label, const std::string &field) {
        out += "<TR><TD>" + Html(T(label)) + "</TD><TD>" + Named(label, field) + "</TD></TR>\n";
    };
    auto number = [](int value) { return value >= 0 ? std::to_string(value) : std::string(); };
    row("Name", Input("text", "MONITOR_NAME", item.name, " SIZE=30 MAXLENGTH=255"));
    row("Type", TypeSelect(item.type));
    row("Address", Input("text", "MONITOR_ADDRESS", item.address, " SIZE=30 MAXLENGTH=1023"));
    row("Port", Input("text", "MONITOR_PORT", item.port, " SIZE=6 MAXLENGTH=5"));
    row("User", Input("text", "USER_NAME", item.user, " SIZE=20 MAXLENGTH=255"));
    row("Password",
        "<INPUT TYPE=password NAME=PASSWORD SIZE=20 MAXLENGTH=255 "
        "AUTOCOMPLETE=new-password>");
    row("Use my own credentials", Checkbox("SINGLE_SIGN_ON_CREDENTIALS_FLAG", item.singleSignOn));
    row("Position (x, y)", Input("text", "MONITOR_LOCX", number(item.x), " SIZE=5") + " " +
                               Input("text", "MONITOR_LOCY", number(item.y), " SIZE=5"));
    row("Hide when normal", Checkbox("HIDE_NORMAL_STATUS", item.hideNormal));
    row("Text colour", Input("text", "TEXT_COLOR", item.textColor, " SIZE=8 MAXLENGTH=20"));
    row("Text background",
        Input("text", "TEXT_BACKGROUND", item.textBackground, " SIZE=8 MAXLENGTH=20"));
    return out + "</TABLE>\n";
}

// Where an item without a position goes: a grid in the order of the items.
void PlaceOf(const GroupItem &item, size_t index, int &x, int &y) {
    x = item.x >= 0 ? item.x : 20 + static_cast<int>(index % 6) * 140;
    y = item.y >= 0 ? item.y : 20 + static_cast<int>(index / 6) * 100;
}

std::string ClickURL(const GroupItem &item) {
    if (item.type.rfind("GROUP", 0) == 0)
        return GroupURL("GROUP_CLICK") +
               "?GROUP_NAME=" + UrlQueryValue(item.address.empty() ? item.name : item.address);
    return "/" + std::string(pzHealthEngineService) +
           "/LEFT_CLICK?type=" + UrlQueryValue(item.type) + "&name=" + UrlQueryValue(item.name) +
           "&address=" + UrlQueryValue(item.address) + "&port=" + UrlQueryValue(item.port) +
           "&user=" + UrlQueryValue(item.user);
}

// The drawing: every item at its place with its state's icon; items asked
// about now, so the engine keeps them monitored; mail when it is due.
std::string DrawGroup(const GroupRequest &request, const Group &group) {
    const int64_t now = MonotonicMs();
    int width = 800, height = 200;
    std::string items;
    for (size_t i = 0; i < group.items.size(); ++i) {
        const GroupItem &item = group.items[i];
        const ItemHealth health = getItemHealth(request.call.work, request.login, item);
        if (item.type.rfind("GROUP", 0) != 0 && item.type.rfind("LABEL", 0) != 0)
            DoMailNotification(group.settings, item, health.state, health.changedAtMs, now);
        if (item.hideNormal && health.state <= 1) continue;
        int x = 0, y = 0;
        PlaceOf(item, i, x, y);
        width = std::max(width, x + 160);
        height = std::max(height, y + 100);
        const std::string state = health.state >= 0 && health.state < 8
                                      ? healthStatusStringsTable[health.state]
                                      : "HEALTH_STATUS_CANT_CONNECT";
        std::string style = "left:" + std::to_string(x) + "px;top:" + std::to_string(y) + "px";
        if (!item.textColor.empty()) style += ";color:" + item.textColor;
        if (!item.textBackground.empty()) style += ";background:" + item.textBackground;
        items += "<DIV CLASS=groupitem STYLE=\"" + Html(style) + "\"><A HREF=\"" +
                 Html(ClickURL(item)) + "\" TARGET=_blank><IMG SRC=\"" + Html(health.icon) +
                 "\" ALT=\"" + Html(state) + "\" TITLE=\"" + Html(state) + "\" DATA-STATE=\"" +
                 std::to_string(health.state) + "\"></A><BR>" + Html(item.name) + "</DIV>\n";
    }
    std::string style =
        "width:" + std::to_string(width) + "px;height:" + std::to_string(height) + "px";
    if (!group.settings.background.empty())
        style += ";background-image:url('/sys/login/ZLKGroupMaps/" +
                 UrlPath(group.settings.background) + "')";
    return "<DIV CLASS=groupmap ID=groupmap STYLE=\"" + Html(style) + "\">\n" + items + "</DIV>\n";
}

std::string SettingsForm(const GroupSettings &s) {
    std::string out =
        "<FORM METHOD=POST ACTION=\"" + Html(GroupURL("AUTO_POST")) + "\"><TABLE CELLPADDING=2>\n";
    auto row = [&](const char *label, const std::string &field) {
        out += "<TR><TD>" + Html(T(label)) + "</TD><TD>" + Named(label, field) + "</TD></TR>\n";
    };
    row("Page title", Input("text", "HEALTH_MONITOR_PAGE_TITLE", s.title, " SIZE=40"));
    row("Refresh (seconds)",
        Input("text", "HEALTH_MONITOR_REFRESH_RATE", std::to_string(s.refreshSeconds), " SIZE=5"));
    row("Full screen", Checkbox("HEALTH_MONITOR_FULL_SCREEN", s.fullScreen));
    row("Background map", Input("text", "BACKGROUND_GIF", s.background, " SIZE=30"));
    row("Mail when suspect", Checkbox("HEALTH_MONITOR_SUSPECT_NOTIFY", s.suspectNotify) + " " +
                                 Html(T("after")) + " " +
                                 Input("text", "HEALTH_MONITOR_NOTIFY_FIRST_TIME_SUSPECT",
                                       std::to_string(s.firstSuspect), " SIZE=4") +
                                 " " + Html(T("minutes, then every")) + " " +
                                 Input("text", "HEALTH_MONITOR_NOTIFY_OTHER_TIME_SUSPECT",
                                       std::to_string(s.otherSuspect), " SIZE=4") +
                                 " " + Html(T("minutes")));
    row("Mail when critical", Checkbox("HEALTH_MONITOR_CRITICAL_NOTIFY", s.criticalNotify) + " " +
                                  Html(T("after")) + " " +
                                  Input("text", "HEALTH_MONITOR_NOTIFY_FIRST_TIME_CRITICAL",
                                        std::to_string(s.firstCritical), " SIZE=4") +
                                  " " + Html(T("minutes, then every")) + " " +
                                  Input("text", "HEALTH_MONITOR_NOTIFY_OTHER_TIME_CRITICAL",
                                        std::to_string(s.otherCritical), " SIZE=4") +
                                  " " + Html(T("minutes")));
    out +=
        "</TABLE><INPUT TYPE=hidden NAME=MONITOR_OPTION VALUE=SETTINGS><INPUT TYPE=submit "
        "VALUE=\"" +
        Html(T("Apply Settings")) + "\"></FORM>\n";
    return out;
}

std::string ItemList(const Group &group) {
    if (group.items.empty()) return "<P>" + Html(T("The group has no items yet.")) + "</P>\n";
    std::string out =
        "<TABLE CLASS=groupitems CELLPADDING=3>\n<TR " + std::string(pzSTRIPE_HEADER) + ">";
    for (const char *head : {"Name", "Type", "Address", "Port", "User", ""})
        out += "<TH ALIGN=left>" + Html(T(head)) + "</TH>";
    out += "</TR>\n";
    for (size_t i = 0; i < group.items.size(); ++i) {
        const GroupItem &item = group.items[i];
        out +=
            "<TR " + std::string(Stripe(i)) + "><TD>" + Html(item.name) + "</TD><TD>" +
            Html(item.type) + "</TD><TD>" + Html(item.address) + "</TD><TD>" + Html(item.port) +
            "</TD><TD>" + Html(item.user) + "</TD><TD><FORM METHOD=POST " + "ACTION=\"" +
            Html(GroupURL("ITEM_EDIT")) +
            "\" STYLE=\"margin:0\"><INPUT TYPE=hidden NAME=EDIT_FLAG VALUE=" + std::to_string(i) +
            "><INPUT TYPE=submit NAME=MONITOR_OPTION VALUE=\"" + Html(T("Remove")) +
            "\"></FORM></TD></TR>\n";
    }
    return out + "</TABLE>\n";
}

// An item's fields as hidden inputs (no password: it never leaves here).
std::string HiddenItemFields(const GroupItem &item) {
    std::string out;
    for (const auto &[name, value] : PairsFromGroup(Group{{}, {item}}))
        if (name.rfind("HEALTH_MONITOR", 0) != 0)
            out += "<INPUT TYPE=hidden NAME=\"" + Html(name) + "\" VALUE=\"" + Html(value) + "\">";
    return out;
}

std::string GroupTitle(const Group &group) {
    return group.settings.title.empty() ? std::string(T("ZLK Group Health Monitor"))
                                        : group.settings.title;
}

}  // namespace

std::string GroupURL(const char *word) {
    return std::string("/") + pzGroupOperationsService + (word ? std::string("/") + word : "");
}

int RefuseGroupRequest(HWORK work, const char *why) {
    const std::string body = "<HTML><BODY><H2>" + Html(T("Refused")) + "</H2><P>" + Html(T(why)) +
                             "</P></BODY></HTML>\n";
    HttpSendErrorPackageResponse(work, 403, body.c_str(), static_cast<int>(body.size()));
    return 403;
}

int SendGroupPage(const GroupRequest &request, const Group &group, bool fullScreen,
                  const std::string &notice) {
    const int refresh = ScaledRefreshSeconds(group.settings);
    const std::string refreshURL =
        fullScreen ? GroupURL("FULL_SCREEN_DATA") : GroupURL("AUTO_POST") + "?FULL_SCREEN_SWITCH";
    if (StartGroupPage(request, &group, GroupTitle(group), refreshURL, refresh, fullScreen) != 0)
        return 500;
    HWORK work = request.call.work;
    std::string out;
    if (!notice.empty()) out += "<P CLASS=notice><B>" + Html(notice) + "</B></P>\n";
    if (fullScreen) {
        out += DrawGroup(request, group);
        out += "<P><A HREF=\"" + Html(GroupURL("AUTO_POST") + "?FULL_SCREEN_SWITCH") + "\">" +
               Html(T("Leave full screen")) + "</A></P>\n";
        SendRaw(work, out);
        return Finish(work);
    }
    out += "<P><A HREF=\"" + Html(GroupURL("FULL_SCREEN_DATA")) + "\">" + Html(T("Full Screen")) +
           "</A> | <A HREF=\"" + Html(GroupURL("REPORTS_WINDOW")) + "\" TARGET=_blank>" +
           Html(T("Reports")) + "</A> | <A HREF=\"" + Html(GroupURL("HEALTH_MONITOR_SAVE_WINDOW")) +
           "\">" + Html(T("Save Group")) + "</A> | <A HREF=\"/" +
           Html(std::string(pzSelectGroupService)) + "\">" + Html(T("Select Group")) + "</A></P>\n";
    SendRaw(work, out);
    SendRaw(work, DrawGroup(request, group));
    out = "<H3>" + Html(T("Items")) + "</H3>\n" + ItemList(group);
    out += "<H3>" + Html(T("Add an Item")) + "</H3>\n<FORM METHOD=POST ACTION=\"" +
           Html(GroupURL("ITEM_ADD")) + "\">\n" + ItemFields(GroupItem{}) +
           "<INPUT TYPE=submit VALUE=\"" + Html(T("Add Item")) + "\"></FORM>\n";
    out += "<H3>" + Html(T("Group Settings")) + "</H3>\n" + SettingsForm(group.settings);
    out += "<H3>" + Html(T("Store in the Directory")) + "</H3>\n<FORM METHOD=POST ACTION=\"" +
           Html(GroupURL("SAVE_GROUP_TO_DIR_OBJECT")) + "\"><LABEL FOR=OBJECT_NAME>" +
           Html(T("Object: ")) +
           "</LABEL><INPUT TYPE=text NAME=OBJECT_NAME ID=OBJECT_NAME SIZE=50> <INPUT TYPE=submit "
           "VALUE=\"" +
           Html(T("Store")) + "\"></FORM>\n";
    SendRaw(work, out);
    return Finish(work);
}

int ItemAddAction(const GroupRequest &request, bool credentialsRefused) {
    Group group = RequestDraft(request);
    const GroupItem item = ItemFromPairs(request.form);
    const std::string password = request.Field("PASSWORD");
    if (CheckItemFields(item.type, item.name, item.address, item.port, item.user, password) !=
            ItemRefusal::None ||
        item.type.empty() || item.name.empty())
        return SendGroupPage(request, group, false,
                             T("The item was not added: its name, type, address, port or "
                               "credentials are not valid."));
    if (group.items.size() >= kGroupItemsMost)
        return SendGroupPage(request, group, false, T("The group holds as many items as it can."));
    if (!item.singleSignOn && !password.empty()) KeepItemPassword(request.login, item, password);

    // An item that logs in to another console is checked before it joins:
    // a page says so and posts the item again (without its password, which
    // stays here) to run the check.
    const bool logsIn = item.type == "ZLK" && (item.singleSignOn || !item.user.empty());
    if (logsIn && !credentialsRefused) {
        if (!request.Has("VALIDATE")) {
            if (StartGroupPage(request, nullptr, T("Validating item credentials"), "", 0, false) !=
                0)
                return 500;
            SendRaw(request.call.work,
                    "<P>" + Html(T("Validating item credentials, please wait... ")) +
                        "</P>\n<FORM METHOD=POST ACTION=\"" + Html(GroupURL("ITEM_ADD")) +
                        "\" ID=validate>" + HiddenItemFields(item) +
                        "<INPUT TYPE=hidden NAME=VALIDATE VALUE=1></FORM>\n<SCRIPT>"
                        "document.getElementById('validate').submit();</SCRIPT>\n");
            return Finish(request.call.work);
        }
        std::string user, secret;
        ItemCredentials(request.call.work, request.login, item, user, secret);
        const int rc =
            checkItemCredentials(item.type.c_str(), item.name.c_str(), item.address.c_str(),
                                 item.port.c_str(), user.c_str(), secret.c_str());
        if (!secret.empty()) explicit_bzero(secret.data(), secret.size());
        if (rc != 0) {
            if (StartGroupPage(request, nullptr, T("Validating item credentials"), "", 0, false) !=
                0)
                return 500;
            SendRaw(request.call.work,
                    "<P><B>" + Html(T("Unable to authenticate with these credentials.")) +
                        "</B></P>\n<FORM METHOD=POST ACTION=\"" +
                        Html(GroupURL("BAD_CREDENTIALS")) + "\">" + HiddenItemFields(item) +
                        Html(T("Continue Anyway?")) + " <INPUT TYPE=submit VALUE=\"" +
                        Html(T("Yes")) + "\"> <A HREF=\"" + Html(GroupURL("AUTO_POST")) + "\">" +
                        Html(T("No")) + "</A></FORM>\n");
            return Finish(request.call.work);
        }
    }
    group.items.push_back(item);
    return SendGroupPage(request, group, false);
}

int ItemEditAction(const GroupRequest &request) {
    Group group = RequestDraft(request);
    const std::string index = request.Field("EDIT_FLAG");
    char *end = nullptr;
    const long at = std::strtol(index.c_str(), &end, 10);
    if (index.empty() || *end != '\0' || at < 0 || static_cast<size_t>(at) >= group.items.size())
        return SendGroupPage(request, group, false, T("No such item in the group."));
    group.items.erase(group.items.begin() + at);
    return SendGroupPage(request, group, false);
}

int ItemNewPage(const GroupRequest &request) {
    // Filled in from the discovery page's fields (posted by its new item
    // window, or in the query); nothing changes until the form is posted.
    FormPairs fields = request.form;
    if (fields.empty() && !ParseFormPairs(request.Query(), fields)) fields.clear();
    const GroupItem item = ItemFromPairs(fields);
    if (StartGroupPage(request, nullptr, T("New Monitored Item"), "", 0, false) != 0) return 500;
    SendRaw(request.call.work, "<FORM METHOD=POST ACTION=\"" + Html(GroupURL("ITEM_ADD")) +
                                   "\">\n" + ItemFields(item) + "<INPUT TYPE=submit VALUE=\"" +
                                   Html(T("Add Item")) + "\"></FORM>\n");
    return Finish(request.call.work);
}

int ReportsPage(const GroupRequest &request) {
    const Group group = RequestDraft(request);
    if (StartGroupPage(request, nullptr, T("Group Report"), "", 0, false) != 0) return 500;
    std::string out =
        "<TABLE CLASS=groupreport CELLPADDING=3>\n<TR " + std::string(pzSTRIPE_HEADER) + ">";
    for (const char *head : {"Name", "Type", "Address", "State", "In this state (seconds)"})
        out += "<TH ALIGN=left>" + Html(T(head)) + "</TH>";
    out += "</TR>\n";
    for (size_t i = 0; i < group.items.size(); ++i) {
        const GroupItem &item = group.items[i];
        const ItemHealth health = getItemHealth(request.call.work, request.login, item);
        const char *state = health.state >= 0 && health.state < 8
                                ? healthStatusStringsTable[health.state]
                                : healthStatusStringsTable[7];
        out += "<TR " + std::string(Stripe(i)) + "><TD>" + Html(item.name) + "</TD><TD>" +
               Html(item.type) + "</TD><TD>" + Html(item.address) + "</TD><TD><IMG SRC=\"" +
               Html(health.icon) + "\" ALT=\"\"> " + Html(state) + "</TD><TD>" +
               std::to_string(health.seconds) + "</TD></TR>\n";
    }
    SendRaw(request.call.work, out + "</TABLE>\n");
    return Finish(request.call.work);
}

int SaveWindow(const GroupRequest &request) {
    if (StartGroupPage(request, nullptr, T("Save Group"), "", 0, false) != 0) return 500;
    SendRaw(request.call.work,
            "<FORM METHOD=POST ACTION=\"" + Html(GroupURL("HEALTH_MONITOR_SAVE_WINDOW")) + "\">" +
                Html(T("Group name: ")) +
                "<INPUT TYPE=text NAME=GROUP_NAME SIZE=40 MAXLENGTH=255>"
                "<INPUT TYPE=hidden NAME=HEALTH_MONITOR_SAVE_OPTIONS VALUE=FILE> "
                "<INPUT TYPE=submit VALUE=\"" +
                Html(T("Save")) + "\"></FORM>\n");
    return Finish(request.call.work);
}

int generateGroupFile(const GroupRequest &request) {
    const Group group = RequestDraft(request);
    const std::string name = request.Field("GROUP_NAME");
    if (!ValidGroupName(name))
        return SendGroupPage(request, group, false,
                             T("A group name is one file name: no \"/\" and no \"..\"."));
    const int rc = WriteGroupFile(request.call.work, name, GroupFileText(PairsFromGroup(group)));
    AuditAction(request.call.work, "group.save", name, rc);
    if (rc != 0) {
        if (StartGroupPage(request, nullptr, T("ZLK Group File"), "", 0, false) != 0) return 500;
        SendRaw(request.call.work,
                "<P>" + Html(T("The following group file could not be generated:")) + "<BR>" +
                    Html(GroupDirectory() + "/" + name) + "<BR>" +
                    Html(T("The error returned was")) + " " + std::to_string(rc) + " (" +
                    Html(std::strerror(rc)) + ")</P>\n");
        return Finish(request.call.work);
    }
    return SendGroupPage(request, group, false, std::string(T("Saved the group ")) + name + ".");
}

int SelectedGroupAction(const GroupRequest &request) {
    const std::string name = request.Field("GROUP_NAME");
    std::string text;
    const int status = ReadGroupFile(request.call.work, name, text);
    if (status != 0) {
        HttpSendErrorResponse(request.call.work, status);
        return status;
    }
    FormPairs pairs;
    if (!ParseFormPairs(GroupFileToForm(text), pairs)) {
        HttpSendErrorResponse(request.call.work, 500);
        return 500;
    }
    const Group group = GroupFromPairs(pairs);
    return SendGroupPage(request, group, group.settings.fullScreen);
}

int GroupClickAction(const GroupRequest &request) {
    FormPairs fields;
    if (!ParseFormPairs(request.Query(), fields)) fields.clear();
    GroupRequest opened = request;
    opened.form = fields;
    return SelectedGroupAction(opened);
}

}  // namespace zlk::health
