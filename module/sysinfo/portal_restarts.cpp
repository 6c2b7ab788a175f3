// Restarting the daemon or Nagios, and switching the daemon's core files
// (which takes a restart to matter). The restart is started detached, in its
// own session, after the page has gone out: it stops this daemon, and a
// service manager must not stop it together with the daemon.
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "pagekit/module_globals.h"
#include "sysinfo/portal_config.h"
#include "sysinfo/sysinfo_internal.h"

namespace zlk::sysinfo {
namespace {

constexpr char kDaemonControl[] = "/usr/sbin/rctarvek-lanternd";
constexpr char kNagiosControl[] = "/usr/sbin/rcnagios";

struct Restart {
    const char *title;
    const char *text;
    const char *control;
};

Restart RestartOf(RestartTarget target) {
    if (target == RestartTarget::Nagios)
        return {"Nagios Restart",
                "nagios is being restarted with the \"rcnagios restart\" utility.", kNagiosControl};
    return {"Daemon Restart",
            "lanternd is being restarted with the \"rctarvek-lanternd restart\" utility.",
            kDaemonControl};
}

}  // namespace

int RestartPage(HWORK work, RestartTarget target) {
    const Restart restart = RestartOf(target);
    const std::string control = PortalPath(restart.control);
    const bool runnable = access(control.c_str(), X_OK) == 0;
    const int missing = errno;
    if (StartPage(work, T(restart.title), nullptr, nullptr, true) != 0) {
        HttpSendErrorResponse(work, 500);
        return 500;
    }
    const char *action = target == RestartTarget::Nagios ? "nagios.restart" : "daemon.restart";
    if (!runnable) {
        AuditAction(work, action, control, missing);
        // Nothing would restart: say so instead of waiting for a restart.
        SendRaw(work, "<P><FONT COLOR=#8b0000><B>" + Html(control) + ": " +
                          Html(strerror(missing)) + "</B></FONT></P>\n");
        EndPage(work);
        HttpEndDataResponse(work);
        return 200;
    }
    SendRaw(work, "<P>" + Html(T(restart.text)) +
                      "</P>\n<SCRIPT TYPE=\"text/javascript\">\nsetTimeout(function () { "
                      "window.location.href = '/" +
                      pzPortalConfiguration + "'; }, 30000);\n</SCRIPT>\n");
    EndPage(work);
    HttpEndDataResponse(work);
    const int error = StartDetached({control, "restart"}, RunAs::Daemon);
    AuditAction(work, action, control, error);
    if (error)
        fprintf(stderr, "ZLK: %s restart could not be started: %s\n", control.c_str(),
                strerror(error));
    return 200;
}

int SwitchCoreFiles(HWORK work) {
    rlimit limit{};
    if (getrlimit(RLIMIT_CORE, &limit) == 0) {
        // Off when on; as large as allowed when off. The restarted daemon
        // inherits the limit from the restart, which inherits it from here.
        limit.rlim_cur = limit.rlim_cur != 0 ? 0 : limit.rlim_max;
        if (setrlimit(RLIMIT_CORE, &limit) != 0)
            fprintf(stderr, "ZLK: setrlimit(RLIMIT_CORE): %s\n", strerror(errno));
        AuditAction(work, limit.rlim_cur != 0 ? "daemon.corefiles.on" : "daemon.corefiles.off",
                    "RLIMIT_CORE");
    }
    return RestartPage(work, RestartTarget::Daemon);
}

}  // namespace zlk::sysinfo
