// The module's message catalogue: every text a user sees passes through here.
#include <libintl.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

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

namespace zlk {

std::string HtmlStartTag() {
    // The catalogue's header (the translation of "") names its language.
    std::string language = "en";
    const std::string_view header = lnxMSG("");
    const size_t at = header.find("Language: ");
    if (at != std::string_view::npos) {
        std::string found;
        for (size_t i = at + 10; i < header.size() && header[i] != '\n'; ++i) {
            const char c = header[i];
            if (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_')
                found += c == '_' ? '-' : c;
            else if (c != ' ' && c != '\r')
                return "<HTML LANG=\"en\">";  // not a language tag
        }
        if (!found.empty()) language = found;
    }
    return "<HTML LANG=\"" + language + "\">";
}

}  // namespace zlk

extern "C" const char *lnxMSG(const char *msgid) {
    // The first call happens in the initialiser, before any worker runs;
    // call_once keeps a late first call from a worker safe as well.
    static std::once_flag bound;
    std::call_once(bound, BindCatalogue);
    return dcgettext("zlk", msgid, LC_MESSAGES);
}
