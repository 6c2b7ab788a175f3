// The server-group services: "GroupOperations" (the word after it chooses
// the page or action), "NewGroup" and "SelectGroup". Every POST must come
// from the console's own pages; actions that change anything take POSTs only.
#include <algorithm>
#include <cstring>

#include "group_internal.h"
#include "health_pages.h"
#include "health_rules.h"
#include "pagekit/escaping.h"
#include "pagekit/module_globals.h"
#include "pagekit/page_pieces.h"
#include "pagekit/request_checks.h"
#include "pagekit/rights.h"

namespace zlk::health {
namespace {

// The request being served by this worker (the routes' run functions take
// the page call only).
thread_local const GroupRequest *t_current = nullptr;

template <int (*Page)(const GroupRequest &)>
int AnyMethod(const PageCall &) {
    return Page(*t_current);
}

template <int (*Action)(const GroupRequest &)>
int PostOnly(const PageCall &call) {
    if (!call.post) return RefuseGroupRequest(call.work, "This action needs a POST.");
    return Action(*t_current);
}

template <int (*Get)(const GroupRequest &), int (*Post)(const GroupRequest &)>
int ByMethod(const PageCall &call) {
    return call.post ? Post(*t_current) : Get(*t_current);
}

int ItemAdd(const GroupRequest &request) {
    return ItemAddAction(request, false);
}
int ItemAddAnyway(const GroupRequest &request) {
    return ItemAddAction(request, true);
}

bool QueryHas(const GroupRequest &request, std::string_view word) {
    return request.Query().find(word) != std::string_view::npos;
}

int ShowDraft(const GroupRequest &request) {
    const Group group = RequestDraft(request);
    return SendGroupPage(request, group,
                         group.settings.fullScreen && !QueryHas(request, "FULL_SCREEN_SWITCH"));
}

int FullScreen(const GroupRequest &request) {
    return SendGroupPage(request, RequestDraft(request), true);
}

// The settings form: new settings, the same items.
int ApplySettings(const GroupRequest &request) {
    Group group = RequestDraft(request);
    group.settings = GroupFromPairs(request.form).settings;
    return SendGroupPage(request, group, false);
}

constexpr WordRoute kRoutes[] = {
    {"ITEM_ADD", Match::PageName, PostOnly<ItemAdd>},
    {"ITEM_EDIT", Match::PageName, PostOnly<ItemEditAction>},
    {"ITEM_NEW", Match::PageName, AnyMethod<ItemNewPage>},
    {"GROUP_CLICK", Match::PageName, AnyMethod<GroupClickAction>},
    {"SELECT_GROUP", Match::PageName, AnyMethod<SelectGroupPage>},
    {"SELECTED_GROUP", Match::PageName, PostOnly<SelectedGroupAction>},
    {"GROUP_FILE", Match::PageName, PostOnly<GroupFileUpload>},
    {"DELETE_GROUP", Match::PageName, PostOnly<DeleteGroupAction>},
    {"FULL_SCREEN_DATA", Match::PageName, AnyMethod<FullScreen>},
    {"REPORTS_WINDOW", Match::PageName, AnyMethod<ReportsPage>},
    {"HEALTH_MONITOR_SAVE_WINDOW", Match::PageName, ByMethod<SaveWindow, generateGroupFile>},
    {"AUTO_POST", Match::PageName, ByMethod<ShowDraft, ApplySettings>},
    {"SAVE_GROUP_TO_DIR_OBJECT", Match::PageName, PostOnly<SaveDirObjectGroup>},
    {"GET_GROUP_FROM_DIR_OBJECT", Match::PageName, PostOnly<LoadDirObjectGroup>},
    {"SELECT_OBJECT", Match::PageName, AnyMethod<SelectObjectPage>},
    {"BAD_CREDENTIALS", Match::PageName, PostOnly<ItemAddAnyway>},
    {"GroupHelp", Match::PageName, AnyMethod<GroupHelpPage>},
    {"SELECT_METHOD_HELP", Match::PageName, AnyMethod<SelectMethodHelpPage>},
    {"ERR_GEN_SERVER_FILE_HELP", Match::PageName, AnyMethod<ServerFileHelpPage>},
};

// The path's components after the service keyword, each decoded (pluses to
// blanks, %-escapes) from the raw path, so that an encoded "/" stays inside
// its component, where the name checks refuse it.
bool PathWords(HWORK work, std::vector<std::string> &words) {
    char raw[4400];
    if (HttpReturnRawRequest(work, sizeof raw, raw) != 0) return false;
    std::string_view path(raw, strnlen(raw, sizeof raw));
    path = path.substr(0, path.find('?'));
    words.clear();
    size_t at = 0;
    while (at < path.size()) {
        size_t end = path.find('/', at);
        if (end == std::string_view::npos) end = path.size();
        if (end > at) {
            std::string word;
            if (!DecodeFormValue(path.substr(at, end - at), true, word)) return false;
            words.push_back(std::move(word));
        }
        at = end + 1;
    }
    if (!words.empty()) words.erase(words.begin());
    return true;
}

bool ReadBody(HWORK work, std::string &body) {
    char *buffer = nullptr;
    uint32_t length = 0;
    bool tooLarge = false;
    while (HttpReturnPostDataBuffer(work, &buffer, &length) == 0 && buffer) {
        // Keep reading a body that is too large: the connection stays in step.
        if (tooLarge || body.size() + length > kGroupFileMost + 65536) {
            tooLarge = true;
            continue;
        }
        body.append(buffer, length);
    }
    return !tooLarge;
}

std::string LoginName(HWORK work) {
    char name[1024];
    uint32_t size = sizeof name - 1;
    if (serviceGetUserLoginInfo(work, name, &size, nullptr, nullptr, nullptr) != 0) return {};
    return std::string(name, std::min<size_t>(size, sizeof name - 1));
}

int Serve(HWORK work, const char *query, int queryLength, uint32_t rights,
          int (*fixedPage)(const GroupRequest &)) {
    if (IsNotice(rights)) return 0;
    GroupRequest request{{work, query, queryLength, rights, false, {}}, {}, {}, {}, {}};
    uint32_t method = 0;
    if (!HttpReturnRequestMethod(work, &method)) {
        HttpSendErrorResponse(work, 500);
        return 500;
    }
    request.call.post = method == LANTERN_METHOD_POST;
    if (!PathWords(work, request.words)) {
        HttpSendErrorResponse(work, 400);
        return 400;
    }
    if (request.call.post) {
        if (IsCrossSite(work))
            return RefuseGroupRequest(work, "Cross-site requests may not change groups.");
        if (!ReadBody(work, request.body)) {
            HttpSendErrorResponse(work, 413);
            return 413;
        }
        char type[256];
        uint32_t size = sizeof type - 1;
        const bool multipart = HttpQueryInfo(work, HTTP_QUERY_CONTENT_TYPE, type, &size) == 0 &&
                               std::string_view(type, std::min<size_t>(size, sizeof type - 1))
                                       .rfind("multipart/", 0) == 0;
        if (!multipart && !ParseFormPairs(request.body, request.form)) {
            HttpSendErrorResponse(work, 400);
            return 400;
        }
    }
    request.login = LoginName(work);
    request.call.page = request.words.empty() ? std::string_view() : request.words[0];
    t_current = &request;
    struct Clear {
        ~Clear() { t_current = nullptr; }
    } clear;
    if (fixedPage) return fixedPage(request);
    if (const WordRoute *route = FindRoute(kRoutes, request.call)) return route->run(request.call);
    return ShowDraft(request);
}

}  // namespace

std::string GroupRequest::Field(std::string_view name) const {
    for (const auto &[key, value] : form)
        if (key == name) return value;
    return {};
}

std::string_view GroupRequest::Query() const {
    const std::string_view rest(call.query ? call.query : "",
                                call.query && call.queryLength > 0 ? call.queryLength : 0);
    const size_t mark = rest.find('?');
    return mark == std::string_view::npos ? std::string_view() : rest.substr(mark + 1);
}

bool GroupRequest::Has(std::string_view name) const {
    for (const auto &pair : form)
        if (pair.first == name) return true;
    return false;
}

using namespace zlk::rights;

const PageRow kGroupOpsRow{nullptr, &pzGroupOperationsService, kUserPage,
                           Guarded<groupOperationsMethod>, Heading::GroupOperations};
const PageRow kNewGroupRow{"Configure New Group", &pzNewGroupService, kUserPage,
                           Guarded<newGroupMethod>, Heading::GroupOperations};
const PageRow kSelectGroupRow{"Select Group", &pzSelectGroupService, kUserPage,
                              Guarded<selectGroupMethod>, Heading::GroupOperations};

}  // namespace zlk::health

extern "C" int groupOperationsMethod(HWORK work, const char *query, int queryLength,
                                     uint32_t rights) {
    return zlk::health::Serve(work, query, queryLength, rights, nullptr);
}

extern "C" int newGroupMethod(HWORK work, const char *query, int queryLength, uint32_t rights) {
    return zlk::health::Serve(work, query, queryLength, rights, zlk::health::NewGroupPage);
}

extern "C" int selectGroupMethod(HWORK work, const char *query, int queryLength, uint32_t rights) {
    return zlk::health::Serve(work, query, queryLength, rights, zlk::health::SelectGroupPage);
}
