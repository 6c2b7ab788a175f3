// "main.html": the console's home page, the server's mounted file systems with
// their free space.
#include <dirent.h>
#include <dlfcn.h>

#include <atomic>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "frame_pages.h"
#include "pagekit/command_runner.h"
#include "pagekit/module_globals.h"
#include "pagekit/page_helpers.h"

namespace {

using zlk::HtmlEscape;

struct Mount {
    std::string device;
    std::string point;
    std::string type;
};

// /proc/mounts writes blanks, tabs, newlines and backslashes as octal escapes.
std::string Unescape(const std::string &field) {
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() + 0 && field[i + 1] >= '0' &&
            field[i + 1] <= '3') {
            out.push_back(static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                                            (field[i + 3] - '0')));
            i += 3;
        } else {
            out.push_back(field[i]);
        }
    }
    return out;
}

std::vector<Mount> ReadMounts() {
    std::vector<Mount> mounts;
    FILE *stream = nullptr;
    char line[8192];
    while (getNextLineFromFile(&stream, "/proc/mounts", line, sizeof line)) {
        std::istringstream in(line);
        Mount m;
        if (in >> m.device >> m.point >> m.type)
            mounts.push_back({Unescape(m.device), Unescape(m.point), m.type});
    }
    return mounts;
}

// Use percentage by mount point, from one run of df for all local mounts.
std::map<std::string, int> FreeSpace() {
    std::map<std::string, int> used;
    std::vector<std::string> lines;
    int status = 0;
    zlk::RunCommand(
        {"df", "-hlPT"}, zlk::RunAs::ThreadIdentity,
        [&lines](std::string_view line) {
            lines.emplace_back(line);
            return true;
        },
        &status);
    for (size_t i = 1; i < lines.size(); ++i) {  // after the heading
        const std::string &line = lines[i];
        // Filesystem Type Size Used Avail Use% Mounted-on (the mount point may hold blanks)
        std::istringstream fields(line);
        std::string device, type, size, usedSize, available, percent;
        if (!(fields >> device >> type >> size >> usedSize >> available >> percent)) continue;
        std::string point;
        std::getline(fields >> std::ws, point);
        if (point.empty() || percent.empty() || percent.back() != '%') continue;
        used[point] = AsciiToInt(percent.c_str());
    }
    return used;
}

bool CanOpen(const std::string &point) {
    const std::string probe = point.rfind("/media", 0) == 0 ? "/media" : point;
    DIR *dir = opendir(probe.c_str());
    if (!dir) return false;
    closedir(dir);
    return true;
}

using SiblingHook = void (*)(HWORK);

SiblingHook Hook(void *handle, const char *name, std::atomic<SiblingHook> &cache,
                 std::atomic<bool> &looked) {
    if (!looked.load()) {
        cache.store(handle ? reinterpret_cast<SiblingHook>(dlsym(handle, name)) : nullptr);
        looked.store(handle != nullptr);
    }
    return cache.load();
}

std::atomic<SiblingHook> hbxHook{nullptr}, sambaHook{nullptr};
std::atomic<bool> hbxLooked{false}, sambaLooked{false};

}  // namespace

extern "C" int mainPageMethod(HWORK work, const char *, int, uint32_t rights) {
    if (zlk::IsNotice(rights)) return 0;
    if (int rc = zlk::StartFramePage(work)) return rc;
    const char *title = lnxMSG("File System Management");
    BuildAndSendHeader(work, title, title, 0, 0, 4, nullptr, nullptr, "MainHelp");

    std::string page = "<H3 CLASS=section>" + HtmlEscape(lnxMSG("File Systems")) + "</H3>\n";
    page += "<TABLE CLASS=listing CELLSPACING=0 CELLPADDING=4>\n<TR " +
            std::string(pzSTRIPE_HEADER) + "><TH>" + HtmlEscape(lnxMSG("Mounted Device")) +
            "</TH><TH COLSPAN=2>" + HtmlEscape(lnxMSG("Mount Location")) + "</TH></TR>\n";
    const auto used = FreeSpace();
    bool dark = true;
    for (const auto &mount : ReadMounts()) {
        page += std::string("<TR ") + (dark ? pzSTRIPE_DARK : pzSTRIPE_LIGHT) + ">";
        dark = !dark;
        const std::string device = HtmlEscape(mount.device);
        const std::string point = HtmlEscape(mount.point);
        if (!CanOpen(mount.point)) {
            page += "<TD>&nbsp;&nbsp;&nbsp;&nbsp;" + device + "</TD><TD>" + point +
                    "</TD><TD></TD></TR>\n";
            continue;
        }
        const auto found = used.find(mount.point);
        page += "<TD>";
        if (found != used.end()) {
            page += "<A HREF=\"/" + std::string(pzFSMountsService) + "/FSINFO" +
                    HtmlEscape(zlk::UrlPath(mount.point)) +
                    "\"><IMG SRC=\"/sys/login/info2.png\" ALT=\"" +
                    HtmlEscape(lnxMSG("File System Information")) + "\" TITLE=\"" +
                    HtmlEscape(lnxMSG("File System Information")) +
                    "\" WIDTH=16 HEIGHT=16 BORDER=0></A>&nbsp;";
        } else {
            page += "&nbsp;&nbsp;&nbsp;&nbsp;";
        }
        const std::string href = mount.point == "/" ? "/fSrOoT" : zlk::UrlPath(mount.point);
        page += device + "</TD><TD><A HREF=\"" + HtmlEscape(href) + "\">" + point + "</A></TD><TD>";
        if (found != used.end())
            page += "&nbsp;(" + std::to_string(100 - found->second) + "% " +
                    HtmlEscape(lnxMSG("free")) + ")";
        page += "</TD></TR>\n";
    }
    page += "</TABLE>\n";
    HttpSendDataResponse(work, page.data(), static_cast<int>(page.size()));

    if (rights & 0x1) {
        if (auto hook = Hook(zlk2hbxLoadHandle, "zlk2hbxMainPageHandler", hbxHook, hbxLooked))
            hook(work);
        if (auto hook = Hook(zlkSambaLoadHandle, "zlkSambaMainPageHandler", sambaHook, sambaLooked))
            hook(work);
    }
    page =
        "<HR>\n<DIV CLASS=footlinks><A HREF=\"javascript:PortalHelpPage('/MainHelp', 'HELP')\">" +
        HtmlEscape(lnxMSG("Console Help")) + "</A></DIV>\n<HR>\n</DIV></BODY></HTML>\n";
    HttpSendDataResponse(work, page.data(), static_cast<int>(page.size()));
    HttpEndDataResponse(work);
    return 0;
}
