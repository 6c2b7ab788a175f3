// The merged-view file system's state and switches, and the file-sharing
// module's duplicate-file options.
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>

#include "lantern/lantern.h"
#include "pagekit/command_runner.h"
#include "pagekit/module_paths.h"
#include "pagekit/page_pieces.h"
#include "shadow_internal.h"

namespace zlk::shadow {

std::atomic<int> PelluxAutoLoaded{-1};

namespace {

constexpr int kScriptTimeoutMs = 30000;

std::string Interpreter() {
    return access("/usr/bin/python", X_OK) == 0 ? "/usr/bin/python" : "/usr/bin/python3";
}

// Runs the configuration script with one argument; its exit code, or -1.
int RunScript(const char *argument) {
    std::string script;
    if (!SystemPath("/opt/tarvek/hbxserv/sbin/pelluxConfig.py", script)) return -1;
    RunOptions options;
    options.who = RunAs::Daemon;
    options.timeoutMs = kScriptTimeoutMs;
    const RunResult result = Run({Interpreter(), script, argument}, options, nullptr);
    return result.Exited() ? result.ExitCode() : -1;
}

using GetParameter = int (*)(const char *, char *, size_t);
using SetParameter = int (*)(const char *, const char *);

template <typename F>
F Bind(const char *name) {
    return zlk2hbxLoadHandle ? reinterpret_cast<F>(dlsym(zlk2hbxLoadHandle, name)) : nullptr;
}

}  // namespace

void CheckPelluxLoadStatus() {
    switch (RunScript("check")) {
        case 0:
        case 2:
            PelluxAutoLoaded = 0;
            break;
        case 3:
            PelluxAutoLoaded = 1;
            break;
        default:
            break;
    }
}

bool DuplicateParametersOffered() {
    return Bind<GetParameter>("GetSetParameterValue") && Bind<SetParameter>("SetSetParameterValue");
}

bool GetDuplicateParameter(const char *name, std::string &value) {
    GetParameter get = Bind<GetParameter>("GetSetParameterValue");
    char text[256] = "";
    if (!get || get(name, text, sizeof text) != 0) return false;
    value = text;
    return true;
}

int SetDuplicateOptions(HWORK work, std::string_view body) {
    SetParameter set = Bind<SetParameter>("SetSetParameterValue");
    if (!set || !DuplicateParametersOffered()) return ShowOptionsPage(work, "", false);
    std::string broadcast, resolution;
    if (!ParseDuplicateOptions(body, broadcast, resolution))
        return ShowOptionsPage(
            work, "The action must be one of the five offered; nothing was changed.", true);
    int error = set("DUPLICATE_SHADOW_FILE_BROADCAST", broadcast.c_str());
    if (error == 0 && !resolution.empty())
        error = set("DUPLICATE_SHADOW_FILE_ACTION", resolution.c_str());
    if (error != 0)
        return ShowOptionsPage(work, "The duplicate file options could not be stored.", true);
    return ShowOptionsPage(work, "The duplicate file options were stored.", false);
}

int SwitchPelluxAutoload(HWORK work, std::string_view body) {
    const bool off = body.compare(0, 12, "BoxUnclicked") == 0;
    if (PelluxAutoLoaded < 0) CheckPelluxLoadStatus();
    if (off && PelluxAutoLoaded == 1) {
        if (RunScript("autoLoadOff") == 0) PelluxAutoLoaded = 0;
    } else if (!off && PelluxAutoLoaded == 0) {
        if (RunScript("autoLoadOn") == 0) PelluxAutoLoaded = 1;
    }
    const bool done = PelluxAutoLoaded == (off ? 0 : 1);
    return ShowOptionsPage(
        work,
        done ? "The automatic loading was set." : "The automatic loading could not be changed.",
        !done);
}

int LoadPellux(HWORK work) {
    std::string service;
    if (!SystemPath("/etc/init.d/tarvek-pellux", service))
        return ShowOptionsPage(work, "The merged-view file system could not be started.", true);
    RunOptions options;
    options.who = RunAs::Daemon;
    options.timeoutMs = kScriptTimeoutMs;
    const RunResult result = Run({service, "start"}, options, nullptr);
    return ShowOptionsPage(work,
                           result.Succeeded() ? "The merged-view file system was started."
                                              : "The merged-view file system could not be started.",
                           !result.Succeeded());
}

}  // namespace zlk::shadow
