// The two inventory methods: the entry checks every request passes, then one
// table of command words.
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "inventory_internal.h"
#include "inventory_pages.h"
#include "inventory_threads.h"
#include "pagekit/login_user.h"
#include "pagekit/module_globals.h"
#include "pagekit/page_pieces.h"
#include "pagekit/rights.h"
#include "pagekit/word_table.h"

namespace zlk::inventory {

namespace {

// The request being served on this worker thread, for the routes.
thread_local const InventoryRequest *current = nullptr;

int InvalidRequest(HWORK work) {
    if (StartPage(work, T("Volume Inventory")) != 0) return 500;
    SendRaw(work, "<p>Invalid Request</p>\n");
    EndPage(work);
    return 200;
}

// Commands by their first word; the rest of the command is read by the page.
constexpr WordRoute kRoutes[] = {
    {"", Match::PageName, [](const PageCall &) { return VolumeListPage(*current); }},
    {"SCAN", Match::PageName,
     [](const PageCall &c) {
         if (current->argument.rfind("/progress_", 0) == 0) return ProgressValuePage(*current);
         return DoInventoryScan(c.work, current->argument, true);
     }},
    {"SHADOW", Match::PageName,
     [](const PageCall &c) {
         auto shadow = DecodeField(std::string_view(current->command).substr(7), false);
         if (!shadow || shadow->size() < 2) return InvalidRequest(c.work);
         return GenerateShadowVolumeInventory(c.work, current->argument, *shadow);
     }},
    {"TSCAN", Match::PageName,
     [](const PageCall &c) { return DoTrusteeScan(c.work, current->argument); }},
    {"TSHADOW", Match::PageName,
     [](const PageCall &c) {
         auto shadow = DecodeField(std::string_view(current->command).substr(8), false);
         if (!shadow || shadow->size() < 2) return InvalidRequest(c.work);
         return GenerateShadowVolumeTrusteeReport(c.work, current->argument, *shadow);
     }},
    {"DOIT2", Match::PageName, [](const PageCall &) { return GeneralInventoryScan(*current); }},
    {"DOIT", Match::PageName, [](const PageCall &) { return HandleSpecificPostBuffer(*current); }},
    {"CUSTOM", Match::PageName, [](const PageCall &) { return CustomRequestPage(*current); }},
    {"FIND", Match::PageName, [](const PageCall &) { return FindListingPage(*current); }},
    {"FSFIND", Match::PageName, [](const PageCall &) { return SearchListingPage(*current); }},
};

// "/SHADOW/x/y" -> "SHADOW"; "/HELP3" stays whole for the help pages.
std::string_view CommandWord(std::string_view command) {
    if (command.empty()) return command;
    command.remove_prefix(1);
    return command.substr(0, command.find('/'));
}

bool ReadBody(HWORK work, std::string &body) {
    constexpr size_t kLongestBody = 4u << 20;
    char *buffer = nullptr;
    uint32_t length = 0;
    while (HttpReturnPostDataBuffer(work, &buffer, &length) == 0) {
        if (buffer == nullptr) break;
        if (body.size() + length > kLongestBody) return false;
        body.append(buffer, length);
    }
    return true;
}

int Serve(HWORK work, const char *query, int queryLength, uint32_t rights, bool general) {
    if ((rights & rights::kVolumes) == 0) return generate_error_page(work, 0);
    PrivilegedLoginIdentity identity(work);
    InventoryRequest request;
    request.work = work;
    request.rights = rights;
    uint32_t method = 0;
    if (!HttpReturnRequestMethod(work, &method)) return generate_error_page(work, 3);
    request.post = method == LANTERN_METHOD_POST;
    if (method != LANTERN_METHOD_GET && !request.post) return generate_error_page(work, 3);
    if (request.post && !ReadBody(work, request.body)) return generate_error_page(work, 3);

    char raw[4400];
    if (HttpReturnRawRequest(work, sizeof raw, raw) != 0) return InvalidRequest(work);
    std::string_view path(raw, strnlen(raw, sizeof raw));
    path = path.substr(0, path.find('?'));
    const std::string_view prefix = general ? "/hbxdinv2" : "/hbxdinv";
    if (path.substr(0, prefix.size()) != prefix) return generate_error_page(work, 3);
    request.command = std::string(path.substr(prefix.size()));
    if (!request.command.empty() && request.command[0] != '/') return generate_error_page(work, 3);

    std::string_view info(query ? query : "", query && queryLength > 0 ? queryLength : 0);
    if (!info.empty() && info[0] == '?') info.remove_prefix(1);
    if (info.size() > kLongestInfo) return InvalidRequest(work);
    const auto argument = DecodeField(info, false);
    if (!argument) return InvalidRequest(work);
    request.argument = *argument;

    current = &request;
    struct Reset {
        ~Reset() { current = nullptr; }
    } reset;
    const std::string_view word = CommandWord(request.command);
    if (general && word.empty()) {
        request.prefix = "hbxdinv2";
        if (request.argument.empty()) request.argument.assign(1, '/');
        return GeneralInventoryPage(request);
    }
    if ((word.rfind("HELP", 0) == 0 && word.size() == 5) || word == "THELP")
        return InventoryHelpPage(work, word);
    const PageCall call{work, query, queryLength, rights, request.post, word};
    if (const WordRoute *route = FindRoute(kRoutes, call)) return route->run(call);
    return generate_error_page(work, 3);
}

}  // namespace

}  // namespace zlk::inventory

extern "C" int hbxinvMethod(HWORK work, const char *query, int queryLength, uint32_t rights) {
    // The extension limit is read when the threads start, after the last
    // registration.
    if (rights & LANTERN_NOTICE_REGISTERED) return 0;
    if (rights & LANTERN_NOTICE_DEREGISTERED) {
        if (localInvDebugFlag)
            std::printf("Returning %ld Inventory WTD Threads\r\n",
                        static_cast<long>(zlk::inventory::IdleInventoryWorkers()));
        ShutdownInventoryAndSVTThreads();
        return 0;
    }
    return zlk::inventory::Serve(work, query, queryLength, rights, false);
}

extern "C" int hbxinvMethod2(HWORK work, const char *query, int queryLength, uint32_t rights) {
    if (zlk::IsNotice(rights)) return 0;
    return zlk::inventory::Serve(work, query, queryLength, rights, true);
}
