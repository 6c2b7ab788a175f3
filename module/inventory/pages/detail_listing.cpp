// The listings of the files behind a report row, a search form or a custom
// filter, each file with a checkbox for the actions, and the custom move
// between a shadow volume's areas.
#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <map>

#include "hbxutil.h"
#include "inventory_internal.h"
#include "pagekit/audit_trail.h"
#include "pagekit/escaping.h"
#include "pagekit/module_globals.h"
#include "pagekit/page_helpers.h"
#include "pagekit/page_pieces.h"
#include "pagekit/request_checks.h"

namespace zlk::inventory {

namespace {

constexpr char kTitle[] = "Inventory Detail Report";
constexpr char kHelp[] = "/hbxdinv/HELP5";

struct Listing {
    std::string path;
    NameMatch match;
    int type = kCustomReport;
    uint32_t index = 0;
    std::string name;
    ScanFilter filter;
    int customType = 0;
    std::string mirror;
    bool descend = true;  // a row's listing covers the whole tree it counted
};

constexpr char kListingScript[] =
    "<SCRIPT>\n"
    "function checkAll(){var f=document.forms['DetailReport'];for(var i=0;i<f.elements.length;"
    "i++){if(f.elements[i].name=='ENTRY_NUMBER')f.elements[i].checked=true;}}\n"
    "function uncheckAll(){var f=document.forms['DetailReport'];for(var i=0;i<f.elements.length;"
    "i++){if(f.elements[i].name=='ENTRY_NUMBER')f.elements[i].checked=false;}}\n"
    "</SCRIPT>\n";

std::string Confirm(const char *question) {
    return " onclick=\"return confirm('" + ScriptInAttribute(T(question)) + "')\"";
}

// Owner names of a listing, looked up once per id.
class OwnerNames {
  public:
    explicit OwnerNames(const std::string &given) : given_(given) {}
    std::string Of(const struct stat &st, const std::string &path) {
        if (!given_.empty()) return given_;
        if (localNoOwnFlag) return "<<unknown>>";
        if (st.st_uid == kNobodyUid) {
            const std::string owner = ResolveNobodyOwner(path.c_str());
            return owner.empty() ? "nobody" : owner;
        }
        auto found = names_.find(st.st_uid);
        if (found == names_.end()) found = names_.emplace(st.st_uid, GetUIDName(st.st_uid)).first;
        return found->second;
    }

  private:
    std::string given_;
    std::map<uid_t, std::string> names_;
};

// One found file: checkbox (its value the path in URL form, so any name
// round-trips), information link, path link, owner, size and times.
void ZLKAddCandidate(HWORK work, const struct stat &st, const std::string &path,
                     const std::string &owner) {
    const std::string url = UrlPath(path);
    std::string entry =
        "<DT><INPUT TYPE=CHECKBOX NAME=\"ENTRY_NUMBER\" VALUE=\"" + UrlQueryValue(path) +
        "\"> <A HREF=\"" + url + "?INFO\"><IMG SRC=\"/sys/login/file1.png\" ALT=\"" +
        HtmlEscape(T("File & lock information")) + "\" BORDER=0></A> <A HREF=\"" + url + "\">" +
        HtmlEscape(path) + "</A></DT>\n<DD>" + HtmlEscape(T("OWNER")) + " " + HtmlEscape(owner);
    struct stat own;
    if (lstat(path.c_str(), &own) == 0 && S_ISLNK(own.st_mode)) entry += " *** Softlink ***";
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    entry += "<BR>" + HtmlEscape(T("Size:")) + " " + WithCommas(size) + " (" +
             HtmlEscape(SizeText(size)) + ") " + HtmlEscape(T("Modified:")) + " " +
             HtmlEscape(LocalTimeText(st.st_mtime)) + " " + HtmlEscape(T("Accessed:")) + " " +
             HtmlEscape(LocalTimeText(st.st_atime)) + " " + HtmlEscape(T("Changed:")) + " " +
             HtmlEscape(LocalTimeText(st.st_ctime)) + "</DD>\n";
    SendRaw(work, entry);
    HttpSendDataFlush(work);
}

const char *Heading(int type) {
    switch (type) {
        case kExtensionReport:
            return "All files with extension:";
        case kModifiedReport:
            return "All files modified:";
        case kAccessedReport:
            return "All files accessed:";
        case kSizeReport:
            return "All files with size:";
        case kChangedReport:
            return "All files changed:";
        case kOwnerReport:
            return "All files for selected owner:";
        default:
            return "All files matching selected filter:";
    }
}

// Sets the row's criterion; false when the index is past the table.
bool RowCriterion(Listing &listing, std::string &label) {
    const uint32_t i = listing.index;
    switch (listing.type) {
        case kModifiedReport:
        case kAccessedReport:
        case kChangedReport:
            if (i >= kAgeBuckets) return false;
            (listing.type == kModifiedReport   ? listing.filter.modified
             : listing.type == kAccessedReport ? listing.filter.accessed
                                               : listing.filter.changed) = INDEX_TO_RANGE_OPT[i];
            label = AccessTimeStringTable[i];
            return true;
        case kSizeReport:
            if (i >= kSizeBuckets) return false;
            listing.filter.size = INDEX_TO_SIZE_OPT[i];
            label = SizeDataStringTable[i];
            return true;
        case kOwnerReport:
            listing.filter.ownerId = i;
            listing.filter.ownerName = listing.name;
            label = listing.name;
            return true;
        case kExtensionReport:
            label = listing.name.empty() ? T("(No Extension)") : listing.name;
            return true;
        default:
            return true;
    }
}

int DoCustomScan(HWORK work, Listing listing) {
    InventoryRecord records[2];
    InitializeInventoryStructure(records[0], work, listing.path.c_str(), 0, 0, 0, time(nullptr));
    InitializeInventoryStructure(records[1], work, listing.mirror.c_str(), 0, 0, 0, time(nullptr));
    struct Cleanup {
        InventoryRecord *r;
        ~Cleanup() {
            CleanupInventoryStructure(r[0]);
            CleanupInventoryStructure(r[1]);
        }
    } cleanup{records};
    if (StartPage(work, T(kTitle), kHelp, nullptr, true) != 0) return 500;
    std::string page = kListingScript;
    page += "<FORM NAME=\"DetailReport\" METHOD=POST ACTION=\"/hbxdinv/DOIT/" +
            std::to_string(listing.type + 50) + "_" + std::to_string(listing.index) + "_" +
            UrlQueryValue(listing.name) + "\">\n";
    SendRaw(work, page);
    GenerateProgressBar(work, records[0], 1, "Primary Directories");
    if (listing.customType == 3) GenerateProgressBar(work, records[1], 1, "Shadow Directories");
    page = "<H3>" + HtmlEscape(T("Inventory Detail Report for:")) + " " + HtmlEscape(listing.path);
    if (listing.customType == 1) page += " " + HtmlEscape(T("- Primary Volume Tree"));
    if (listing.customType == 2) page += " " + HtmlEscape(T("- Shadow Volume Tree"));
    page += "</H3>\n";
    std::string label;
    if (!RowCriterion(listing, label)) {
        SendRaw(work, page + "</FORM>\n");
        EndPage(work);
        return 200;
    }
    page += "<P><B>" + HtmlEscape(T(Heading(listing.type))) + "</B> " + HtmlEscape(label) +
            "</P>\n<P><INPUT TYPE=BUTTON VALUE=\"" + HtmlEscape(T("Check All")) +
            "\" onclick=\"checkAll()\"> <INPUT TYPE=RESET VALUE=\"" + HtmlEscape(T("Uncheck All")) +
            "\"> <INPUT TYPE=SUBMIT NAME=\"DELETE\" VALUE=\"" +
            HtmlEscape(T("Delete Checked Files")) + "\"" + Confirm("Delete all checked files?") +
            "></P>\n<INPUT TYPE=HIDDEN NAME=\"CUSTOMTYPE\" VALUE=\"" +
            std::to_string(listing.customType) +
            "\">\n<INPUT TYPE=HIDDEN NAME=\"SOURCEPATH\" VALUE=\"" + HtmlEscape(listing.path) +
            "\">\n";
    if (!listing.mirror.empty())
        page += "<INPUT TYPE=HIDDEN NAME=\"MIRRORPATH\" VALUE=\"" + HtmlEscape(listing.mirror) +
                "\">\n";
    if (listing.customType == 1 || listing.customType == 2) {
        page +=
            "<P><INPUT TYPE=SUBMIT NAME=\"SHIFT\" VALUE=\"" +
            HtmlEscape(T(listing.customType == 1 ? "Move Checked Files To Shadow Volume Tree"
                                                 : "Move Checked Files To Primary Volume Tree")) +
            "\"" + Confirm("Move all checked files?") + "></P>\n";
    } else {
        page +=
            "<P><INPUT TYPE=SUBMIT NAME=\"MOVE\" VALUE=\"" +
            HtmlEscape(T("Move Checked Files To:")) + "\"" + Confirm("Move all checked files?") +
            "> <INPUT TYPE=TEXT NAME=\"TARGETDIR\" SIZE=50></P>\n<P><INPUT TYPE=SUBMIT "
            "NAME=\"COPY\" VALUE=\"" +
            HtmlEscape(T("Copy Checked Files To:")) + "\"" + Confirm("Copy all checked files?") +
            "> <INPUT TYPE=TEXT NAME=\"CTARGETDIR\" SIZE=50></P>\n";
    }
    SendRaw(work, page + "<DL>\n");
    HttpSendDataFlush(work);
    OwnerNames owners(listing.type == kOwnerReport ? listing.name : "");
    auto sink = [&](const struct stat &st, const char *, const std::string &path) {
        ZLKAddCandidate(work, st, path, owners.Of(st, path));
    };
    DoSpecificInventoryScan(listing.match, listing.filter, records[0], listing.path.c_str(),
                            listing.descend, sink);
    if (listing.customType == 3)
        DoSpecificInventoryScan(listing.match, listing.filter, records[1], listing.mirror.c_str(),
                                listing.descend, sink);
    const uint64_t found = records[0].otherExtensionFiles + records[1].otherExtensionFiles;
    SendRaw(work, "</DL></FORM>\n<P><B>" + HtmlEscape(T("Entries Found")) + "</B> " +
                      WithCommas(found) + "</P>\n");
    EndPage(work);
    return 200;
}

// Shifts every matching file of the source tree to the mirror tree; the
// files are gathered first so the walk never reads a directory it changes.
int DoCustomMove(HWORK work, const Listing &listing) {
    InventoryRecord record;
    InitializeInventoryStructure(record, work, listing.path.c_str(), 0, 0, 0, time(nullptr));
    struct Cleanup {
        InventoryRecord &r;
        ~Cleanup() { CleanupInventoryStructure(r); }
    } cleanup{record};
    if (StartPage(work, T(kTitle), kHelp, nullptr, true) != 0) return 500;
    SendRaw(work, "<H3>" +
                      HtmlEscape(T(listing.customType == 1
                                       ? "Custom file move from Primary tree to Shadow tree"
                                       : "Custom file move from Shadow tree to Primary tree")) +
                      "</H3>\n<P><B>" + HtmlEscape(T(Heading(kCustomReport))) + "</B></P>\n");
    std::vector<std::string> files;
    DoSpecificInventoryScan(
        listing.match, listing.filter, record, listing.path.c_str(), listing.descend,
        [&](const struct stat &, const char *, const std::string &path) { files.push_back(path); });
    uint64_t moved = 0;
    for (const std::string &file : files) {
        std::string message;
        const int code =
            ZLKShiftFile(listing.customType, file, listing.path, listing.mirror, message);
        if (code == 0) {
            ++moved;
            SendRaw(work, HtmlEscape(T("Moved:")) + " " + HtmlEscape(file) + "<BR>\n");
        } else if (code != -106) {
            SendRaw(work, "<FONT COLOR=red>" + HtmlEscape(message) + "  [" + std::to_string(code) +
                              "] " + HtmlEscape(T("Could not move:")) + " " + HtmlEscape(file) +
                              "</FONT><BR>\n");
        }
        HttpSendDataFlush(work);
    }
    AuditBatch(work,
               listing.customType == 1 ? "inventory.shift.toshadow" : "inventory.shift.toprimary",
               listing.path, moved, files.size());
    SendRaw(work,
            "<P><B>" + HtmlEscape(T("Entries Moved")) + "</B> " + WithCommas(moved) + "</P>\n");
    EndPage(work);
    return 200;
}

// The name rule of a row: an extension row lists exactly the files it
// counted; the other rows list every file of their bucket.
NameMatch RowMatch(int type, const std::string &name) {
    if (type == kExtensionReport) return {NameMatch::Kind::Extension, name};
    return {NameMatch::Kind::Wildcard, "*"};
}

}  // namespace

int FindListingPage(const InventoryRequest &request) {
    const auto row = ParseFindCommand(std::string_view(request.command).substr(6));
    if (!row || request.argument.empty()) return generate_error_page(request.work, 3);
    const FindQuery query = SplitFindQuery(request.argument);
    Listing listing;
    listing.path = query.path;
    listing.customType = query.customType;
    listing.mirror = query.mirrorPath;
    listing.type = row->type;
    listing.index = row->index;
    listing.name = row->name;
    listing.match = RowMatch(row->type, row->name);
    return DoCustomScan(request.work, listing);
}

int SearchListingPage(const InventoryRequest &request) {
    const auto row = ParseFindCommand(std::string(request.command.substr(8)) + "_");
    if (!row || request.argument.empty()) return generate_error_page(request.work, 3);
    CustomRequest form;
    std::string error;
    // "SHADOWPATH" names the second tree of a search over both areas.
    const std::string mirror = FindFormField(request.body, "SHADOWPATH").value_or("");
    Listing listing;
    listing.match = {NameMatch::Kind::Wildcard, HBX_WILD_NO_EXT};
    if (request.body.find("SEARCHSTRING=") != std::string::npos) {
        if (!ParseCustomBody(request.body, form, error))
            return generate_error_page(request.work, 3);
        listing.match.text = form.pattern;
    }
    listing.descend = FindFormField(request.body, "SUBDIRFLAG").has_value();
    const FindQuery query = SplitFindQuery(request.argument);
    listing.path = query.path;
    listing.customType = mirror.empty() ? query.customType : 3;
    listing.mirror = mirror.empty() ? query.mirrorPath : mirror;
    listing.type = row->type;
    listing.index = row->index;
    return DoCustomScan(request.work, listing);
}

int CustomRequestPage(const InventoryRequest &request) {
    HWORK work = request.work;
    if (!request.post) return generate_error_page(work, 1);
    CustomRequest form;
    std::string error;
    if (request.argument.empty() || !ParseCustomBody(request.body, form, error)) {
        if (StartPage(work, T(kTitle), kHelp) != 0) return 500;
        SendRaw(work, "<P><FONT COLOR=red>" + HtmlEscape(T("The form could not be read:")) + " " +
                          HtmlEscape(error) + "</FONT></P>\n");
        EndPage(work);
        return 200;
    }
    Listing listing;
    listing.match = {NameMatch::Kind::Wildcard, form.pattern};
    listing.filter.modified = form.modified;
    listing.filter.accessed = form.accessed;
    listing.filter.changed = form.changed;
    listing.filter.size = form.size;
    listing.filter.ownerId = form.owner;
    listing.filter.ownerName = form.ownerName;
    listing.descend = form.subdirectories;
    listing.type = kCustomReport;
    const auto shadow = DecodeField(std::string_view(request.command).substr(7), false);
    if (!shadow) return generate_error_page(work, 3);
    if (shadow->size() <= 1) {
        listing.path = request.argument;
        return DoCustomScan(work, listing);
    }
    const std::string &primary = request.argument;
    switch (form.operation) {
        case 0:
        case 1:
            // A move changes the volume: only a same-site form may ask for it.
            if (IsCrossSite(work)) return generate_error_page(work, 0);
            listing.customType = form.operation == 0 ? 1 : 2;
            listing.path = form.operation == 0 ? primary : *shadow;
            listing.mirror = form.operation == 0 ? *shadow : primary;
            listing.filter.ownerName.clear();
            return DoCustomMove(work, listing);
        case 2:
        case 3:
            listing.customType = form.operation == 2 ? 1 : 2;
            listing.path = form.operation == 2 ? primary : *shadow;
            listing.mirror = form.operation == 2 ? *shadow : primary;
            return DoCustomScan(work, listing);
        default:
            listing.path = primary;
            return DoCustomScan(work, listing);
    }
}

}  // namespace zlk::inventory
