// Modules named on "load" lines, and the texts of the address-setup page.
#include <dlfcn.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "config_file.h"
#include "core/settings.h"
#include "lantern/lantern.h"
#include "paths.h"

extern "C" {
void *zlk2hbxLoadHandle = nullptr;
void *zlkSambaLoadHandle = nullptr;
int allSnapInsLoaded = 0;
}

namespace lantern {

void LoadModulesFromConfig() {
    ForEachConfigValue("load", [](const std::string &name, int) {
        const std::string file = SystemPath(name);
        // Handles are never closed: the module's pages live as long as the daemon.
        void *handle = dlopen(file.c_str(), RTLD_NOW);
        if (!handle) {
            const char *why = dlerror();
            char text[1024];
            snprintf(text, sizeof text, "dlopen err \"%s\" loading %s\n", why ? why : "",
                     file.c_str());
            fputs(text, stdout);
            fflush(stdout);
            syslog(LOG_USER | LOG_ERR, "%s", text);
            return true;
        }
        if (name.find("zlk2hbx") != std::string::npos) zlk2hbxLoadHandle = handle;
        if (name.find("shareplug") != std::string::npos) zlkSambaLoadHandle = handle;
        return true;
    });
    allSnapInsLoaded = 1;
}

namespace {
char g_localHostName[65];
}

int InitHTTPConfigPage() {
    if (!g_localHostName[0]) {
        gethostname(g_localHostName, 64);
        g_localHostName[64] = '\0';
    }
    return 0;
}

}  // namespace lantern
