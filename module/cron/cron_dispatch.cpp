// CronMethod: one table of the page's path words.
#include <strings.h>

#include <cctype>
#include <cstring>
#include <optional>

#include "cron/cron_internal.h"
#include "cron/cron_pages.h"
#include "pagekit/page_pieces.h"
#include "pagekit/request_checks.h"
#include "pagekit/rights.h"

namespace zlk::cron {
namespace {

enum class Act { Help, Rebuild, Show, Save, Delete };
struct Word {
    const char *word;
    Act act;
    bool idRequired, idAllowed, post;
};
// Words with an id are followed by it as eight digits; longer words first.
constexpr Word kWords[] = {
    {"HELP", Act::Help, false, false, false},   {"buildList", Act::Rebuild, false, false, false},
    {"formdel", Act::Delete, true, true, true}, {"form", Act::Save, false, true, true},
    {"ID", Act::Show, true, true, false},
};

bool EightDigits(std::string_view text, uint32_t &id) {
    if (text.size() != 8) return false;
    id = 0;
    for (const char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
        id = id * 10 + static_cast<uint32_t>(c - '0');
    }
    return true;
}

// The one path component after the service path ("" for none).
bool Component(HWORK work, std::string &word) {
    std::string path;
    if (!RequestPath(work, path)) return false;
    std::string_view rest(path);
    while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
    const size_t slash = rest.find('/');
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
    word = std::string(rest);
    return true;
}

int Dispatch(HWORK work) {
    std::string component;
    if (!Component(work, component)) {
        HttpSendErrorResponse(work, 400);
        return 400;
    }
    if (component.empty()) return generateCRONDocument(work, "");
    for (const Word &w : kWords) {
        const size_t length = std::strlen(w.word);
        if (component.size() < length || strncasecmp(component.c_str(), w.word, length) != 0)
            continue;
        const std::string_view rest = std::string_view(component).substr(length);
        std::optional<uint32_t> id;
        uint32_t value = 0;
        if (!rest.empty()) {
            if (!w.idAllowed || !EightDigits(rest, value)) continue;
            id = value;
        }
        if (w.idRequired && !id) continue;
        // Actions change files: a GET or another site's page changes nothing.
        if (w.post && !IsPost(work)) return generateCRONDocument(work, "");
        if (w.post && IsCrossSite(work)) {
            static const char kBody[] =
                "<HTML><BODY><H2>Refused</H2><P>Cross-site requests may "
                "not change scheduled commands.</P></BODY></HTML>\n";
            HttpSendErrorPackageResponse(work, 403, kBody, sizeof kBody - 1);
            return 403;
        }
        switch (w.act) {
            case Act::Help:
                return displayCronHelp(work);
            case Act::Rebuild:
                TheList().Clear();
                return generateCRONDocument(work, "");
            case Act::Show:
                return ShowEntryForm(work, *id);
            case Act::Save:
                return CreateOrChange(work, id);
            case Act::Delete:
                return DeleteEntry(work, *id);
        }
    }
    return generateCRONDocument(work, "");
}

}  // namespace
}  // namespace zlk::cron

extern "C" int CronMethod(HWORK work, const char *, int, uint32_t rights) {
    if (zlk::IsNotice(rights)) return 0;
    if (!(rights & (zlk::rights::kConsoleClass | zlk::rights::kLevel1))) {
        HttpSendErrorResponse(work, 401);
        return 401;
    }
    return zlk::cron::Dispatch(work);
}
