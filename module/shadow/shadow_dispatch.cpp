// hbxShadowMethod: the command after the service path picks the page or the
// action; actions run only for same-site POSTs.

#include <cstdio>
#include <string>

#include "inventory/inventory_threads.h"
#include "pagekit/login_user.h"
#include "pagekit/module_globals.h"
#include "pagekit/page_pieces.h"
#include "pagekit/request_checks.h"
#include "pagekit/rights.h"
#include "shadow_internal.h"
#include "shadow_pages.h"

namespace zlk::shadow {
namespace {

// Bodies longer than this are refused whole rather than read in part.
constexpr size_t kMostBody = 16384;

int Refuse(HWORK work, int status, const char *text) {
    const std::string body =
        std::string("<HTML><BODY><H2>Refused</H2><P>") + text + "</P></BODY></HTML>\n";
    HttpSendErrorPackageResponse(work, status, body.c_str(), static_cast<int>(body.size()));
    return status;
}

struct Route {
    Command command;
    int (*run)(HWORK work, const ShadowCommand &c, std::string_view body);
};
// The one table of the family's commands.
constexpr Route kRoutes[] = {
    {Command::Options, [](HWORK w, const ShadowCommand &,
                          std::string_view) { return ShowOptionsPage(w, "", false); }},
    {Command::Help,
     [](HWORK w, const ShadowCommand &c, std::string_view) { return ShowHelpPage(w, c.helpPage); }},
    {Command::Edit,
     [](HWORK w, const ShadowCommand &c, std::string_view) {
         ShadowPolicy copy;
         bool found = false, running = false;
         {
             std::lock_guard<std::mutex> guard(PolicyListMutex);
             for (const ShadowPolicy &p : scheduledShadowVolumePolicyList)
                 if (p.uniqueID == c.id) {
                     copy = p;
                     found = true;
                 }
             for (const PolicyWorker &worker : activeShadowVolumePolicyList)
                 running = running || worker.uniqueID == c.id;
         }
         return found ? generateShadowCRONForm(w, false, copy, running || copy.processingFlag)
                      : ShowOptionsPage(w, "", false);
     }},
    {Command::New,
     [](HWORK w, const ShadowCommand &, std::string_view) {
         ShadowPolicy fresh;
         {
             std::lock_guard<std::mutex> guard(PolicyListMutex);
             fresh.uniqueID = NewPolicyUniqueID(PolicyClockNow());
         }
         return generateShadowCRONForm(w, true, fresh, false);
     }},
    {Command::Delete,
     [](HWORK w, const ShadowCommand &c, std::string_view) { return DeletePolicy(w, c.id); }},
    {Command::Store,
     [](HWORK w, const ShadowCommand &c, std::string_view b) { return StorePolicy(w, c.id, b); }},
    {Command::Stop,
     [](HWORK w, const ShadowCommand &c, std::string_view) { return StopPolicy(w, c.id, false); }},
    {Command::StopAll,
     [](HWORK w, const ShadowCommand &, std::string_view) { return StopPolicy(w, 0, true); }},
    {Command::Duplicates,
     [](HWORK w, const ShadowCommand &, std::string_view b) { return SetDuplicateOptions(w, b); }},
    {Command::PelluxAutoload,
     [](HWORK w, const ShadowCommand &, std::string_view b) { return SwitchPelluxAutoload(w, b); }},
    {Command::PelluxLoad,
     [](HWORK w, const ShadowCommand &, std::string_view) { return LoadPellux(w); }},
};

int Dispatch(HWORK work) {
    uint32_t method = 0;
    if (!HttpReturnRequestMethod(work, &method) ||
        (method != LANTERN_METHOD_GET && method != LANTERN_METHOD_POST)) {
        HttpSendErrorResponse(work, 405);
        return 405;
    }
    std::string path;
    if (!RequestPath(work, path) || path.empty()) {
        HttpSendErrorResponse(work, 400);
        return 400;
    }
    // The command is what follows "/shadowvol" (any case of the service path).
    const std::string root = ServiceRoot();
    std::string_view rest(path);
    rest.remove_prefix(std::min(rest.size(), root.size()));
    ShadowCommand command = ParseShadowCommand(rest);
    // "/N" shows a form but only for a POST, as the button sends it.
    const bool post = method == LANTERN_METHOD_POST;
    if ((CommandChangesState(command.command) || command.command == Command::New) && !post)
        command = ShadowCommand{};
    if (CommandChangesState(command.command) && IsCrossSite(work))
        return Refuse(work, 403, "Cross-site requests may not change shadow volume policies.");
    std::string_view body;
    if (post && CommandChangesState(command.command)) {
        if (!FirstBodyBuffer(work, body)) body = {};
        if (body.size() > kMostBody)
            return ShowOptionsPage(work, "The form was too large; nothing was changed.", true);
    }
    const bool privileged = PrivilegedLogin(work);
    if (CommandChangesState(command.command) && !privileged)
        return ShowOptionsPage(work,
                               "Only an administrator with root file-system rights may change "
                               "shadow volume policies; nothing was changed.",
                               true);
    PrivilegedLoginIdentity identity(work);
    // The files may have changed by hand or from another request.
    if (privileged) ParsePolicyXMLFiles();
    if (PelluxAutoLoaded < 0) CheckPelluxLoadStatus();
    for (const Route &r : kRoutes)
        if (r.command == command.command) return r.run(work, command, body);
    return ShowOptionsPage(work, "", false);
}

}  // namespace

std::string ServiceRoot() {
    return std::string("/") + pzShadowOptions;
}

}  // namespace zlk::shadow

extern "C" int hbxShadowMethod(HWORK work, const char *, int, uint32_t rights) {
    // The deregistration notice ends the engine with the pages.
    if (rights & LANTERN_NOTICE_DEREGISTERED) {
        ShutdownInventoryAndSVTThreads();
        return 0;
    }
    if (zlk::IsNotice(rights)) return 0;
    if (!(rights & zlk::rights::kVolumes) ||
        !(rights & (zlk::rights::kConsoleClass | zlk::rights::kLevel1))) {
        HttpSendErrorResponse(work, 401);
        return 401;
    }
    return zlk::shadow::Dispatch(work);
}
