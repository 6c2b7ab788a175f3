// The list of volumes the file-sharing module reports, each linking to its
// report (or to its shadow report when it has a shadow area).
#include "inventory_internal.h"
#include "pagekit/escaping.h"
#include "pagekit/page_helpers.h"
#include "pagekit/page_pieces.h"
#include "volume_list.h"

namespace zlk::inventory {

int VolumeListPage(const InventoryRequest &request) {
    HWORK work = request.work;
    if (StartPage(work, T("Volume Inventory"), "/hbxdinv/HELP4") != 0) return 500;
    std::string page = "<TABLE WIDTH=\"100%\" CELLSPACING=0 CELLPADDING=3 BORDER=0>\n<TR " +
                       std::string(pzSTRIPE_HEADER) + "><TD COLSPAN=2><B>" +
                       HtmlEscape(T("HBX Volumes Available for Inventory")) +
                       "</B></TD></TR>\n<TR " + pzSTRIPE_HEADER + "><TD><B>" +
                       HtmlEscape(T("Volume")) + "</B></TD><TD><B>" + HtmlEscape(T("Mount Point")) +
                       "</B></TD></TR>\n";
    bool dark = true;
    for (const VolumeListEntry &volume : RefreshVolumeList(zlk2hbxLoadHandle)) {
        // The storage system's administration volume is no place for a report.
        if (!volume.present || (volume.status & kVolumeAdmin) != 0) continue;
        const std::string link =
            volume.shadowPath.empty()
                ? "/hbxdinv/SCAN?" + UrlPath(volume.mountPath)
                : "/hbxdinv/SHADOW" + UrlPath(volume.shadowPath) + "?" + UrlPath(volume.mountPath);
        page += "<TR " + std::string(dark ? pzSTRIPE_DARK : pzSTRIPE_LIGHT) +
                "><TD CLASS=\"tablecol\"><A HREF=\"" + link + "\">" + HtmlEscape(volume.name) +
                "</A></TD><TD CLASS=\"tablecol\">(" + HtmlEscape(volume.mountPath) +
                ")</TD></TR>\n";
        dark = !dark;
    }
    page += "</TABLE>\n";
    SendRaw(work, page);
    EndPage(work);
    return 200;
}

}  // namespace zlk::inventory
