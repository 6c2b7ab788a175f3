// Creating, changing and deleting entries: same-site POSTs, files written by
// temporary file and rename, as root only for privileged directory logins.
#include <pwd.h>
#include <sys/fsuid.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "cron/cron_internal.h"
#include "cron/cron_pages.h"
#include "pagekit/audit_trail.h"
#include "pagekit/escaping.h"
#include "pagekit/login_user.h"
#include "pagekit/page_pieces.h"

namespace zlk::cron {
namespace {

constexpr size_t kMostBody = 4096;

std::string Notice(const std::string &text, bool failure) {
    return std::string("<P><FONT COLOR=") + (failure ? "#8b0000" : "#006400") + "><B>" +
           HtmlEscape(text) + "</B></FONT></P>\n";
}

bool ParseBody(std::string_view body, FormValues &form) {
    while (!body.empty()) {
        const size_t amp = body.find('&');
        const std::string_view pair = body.substr(0, amp);
        body.remove_prefix(amp == std::string_view::npos ? body.size() : amp + 1);
        const size_t eq = pair.find('=');
        if (eq == std::string_view::npos) continue;
        const std::string_view name = pair.substr(0, eq);
        std::string value;
        if (!DecodeFormValue(pair.substr(eq + 1), true, value)) return false;
        if (name == "name")
            form.name = value;
        else if (name == "command")
            form.command = value;
        else if (name == "hour")
            form.hour = value;
        else if (name == "minutes")
            form.minutes = value;
        else if (name == "weekday")
            form.weekday = value;
        else if (name == "month")
            form.month = value;
        else if (name == "day")
            form.day = value;
    }
    return true;
}

bool KnownUser(const std::string &name) {
    passwd pw, *found = nullptr;
    char buffer[4096];
    return getpwnam_r(name.c_str(), &pw, buffer, sizeof buffer, &found) == 0 && found;
}

}  // namespace

int CreateOrChange(HWORK work, std::optional<uint32_t> id) {
    std::string_view body;
    if (!FirstBodyBuffer(work, body)) {
        HttpSendErrorResponse(work, 400);
        return 400;
    }
    FormValues form;
    if (body.size() > kMostBody || !ParseBody(body, form))
        return generateCRONDocument(work, Notice(T("The form could not be read."), true));
    TheList().Ensure(work, false);
    std::optional<ScheduledCommand> old;
    if (id) {
        old = TheList().Find(*id);
        if (!old)
            return generateCRONDocument(work, Notice(T("That entry is no longer listed."), true));
        if (old->entry.readOnly)
            return generateCRONDocument(work,
                                        Notice(T("This entry cannot be changed here."), true));
    }
    // A later entry of a file keeps its listed name ("name[1]"), which is no
    // file name of its own: it is checked as its file's name.
    FormValues checked = form;
    if (old && form.name == old->name) checked.name = old->file;
    CronTime time;
    const std::string problem = CheckForm(checked, MonthNames(), DayNames(), time);
    if (!problem.empty()) return generateCRONDocument(work, Notice(T(problem.c_str()), true));
    // A changed entry keeps its owner; a new one is the login's.
    std::string owner = old ? old->entry.owner : std::string();
    if (!old) {
        char *name = nullptr, *password = nullptr;
        if (GetZLKAuthenticatedUser(work, &name, &password) == 0) {
            owner = name;
            explicit_bzero(password, 256);
        }
        free(name);
        free(password);
    }
    if (owner.empty() || !IsValidOwner(owner) || !KnownUser(owner))
        return generateCRONDocument(
            work, Notice(std::string(T("Scheduled command creator unknown")) + ": " +
                             T("nothing was written."),
                         true));
    const bool rename = old && form.name != old->name;
    if ((!old || rename) && TheList().NameInUse(form.name, old ? old->id : 0))
        return generateCRONDocument(
            work, Notice(std::string(T("Name already in use:")) + " " + form.name, true));
    if (!PrivilegedLogin(work))
        return generateCRONDocument(
            work, Notice(T("Only a directory administrator may write scheduled commands; nothing "
                           "was written."),
                         true));

    const std::string line = BuildCronEntry(time, owner, form.command);
    const std::string directory = CronDirectory();
    int error = 0;
    if (!old) {
        error = AsCronIdentity(work, [&] { return AppendEntryToFile(directory, form.name, line); });
    } else if (old->entry.readOnly) {
        error = EINVAL;
    } else {
        // A new name moves the entry: written to its new file first, then
        // taken out of the old one.
        if (old->file == form.name || !rename) {
            error = AsCronIdentity(work, [&] {
                return RewriteEntryInFile(directory, old->file, old->index, old->entry.line, line);
            });
        } else {
            error =
                AsCronIdentity(work, [&] { return AppendEntryToFile(directory, form.name, line); });
            if (!error)
                error = AsCronIdentity(work, [&] {
                    return RewriteEntryInFile(directory, old->file, old->index, old->entry.line,
                                              "");
                });
        }
    }
    TheList().Ensure(work, true);
    AuditAction(work, old ? "cron.change" : "cron.create", form.name, error);
    if (error == ESTALE)
        return generateCRONDocument(
            work, Notice(T("INVALID entry trying to be modified: the file changed since it was "
                           "listed; nothing was written."),
                         true));
    if (error)
        return generateCRONDocument(
            work,
            Notice(std::string(T("The scheduled command was not written:")) + " " + strerror(error),
                   true));
    return generateCRONDocument(work, Notice(T("The scheduled command was saved."), false));
}

int DeleteEntry(HWORK work, uint32_t id) {
    TheList().Ensure(work, false);
    const auto old = TheList().Find(id);
    if (!old) return generateCRONDocument(work, Notice(T("That entry is no longer listed."), true));
    const std::string directory = CronDirectory();
    const int error = AsCronIdentity(work, [&] {
        return RewriteEntryInFile(directory, old->file, old->index, old->entry.line, "");
    });
    TheList().Ensure(work, true);
    AuditAction(work, "cron.delete", old->name, error);
    if (error)
        return generateCRONDocument(
            work, Notice(std::string(T("The scheduled command was not deleted:")) + " " +
                             (error == ESTALE ? T("the file changed since it was listed.")
                                              : strerror(error)),
                         true));
    return generateCRONDocument(work, Notice(T("The scheduled command was deleted."), false));
}

}  // namespace zlk::cron
