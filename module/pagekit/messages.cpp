// The module's message catalogue: every text a user sees passes through here.
#include <libintl.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <string>

#include "module_paths.h"
#include "page_helpers.h"

namespace {

void BindCatalogue() {
    std::string directory;
    if (!zlk::SystemPath("/opt/tarvek/zlk/locale", directory) ||
        !bindtextdomain("zlk", directory.c_str()))
        std::printf("\nZLK error binding message domain: %d\n", errno);
    bind_textdomain_codeset("zlk", "UTF-8");
}

}  // namespace

extern "C" const char *lnxMSG(const char *msgid) {
    // The first call happens in the initialiser, before any worker runs;
    // call_once keeps a late first call from a worker safe as well.
    static std::once_flag bound;
    std::call_once(bound, BindCatalogue);
    return dcgettext("zlk", msgid, LC_MESSAGES);
}
