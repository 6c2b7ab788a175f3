// What the inventory pages share beyond the page library and the engine.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "inventory_rules.h"
#include "inventory_scan.h"
#include "lantern/lantern.h"

namespace zlk::inventory {

// A request of either inventory method after the entry checks.
struct InventoryRequest {
    HWORK work = nullptr;
    uint32_t rights = 0;
    bool post = false;
    const char *prefix = "hbxdinv";
    std::string command;   // the undecoded path after the prefix ("/FIND/01_2_x")
    std::string argument;  // the decoded query without its "?"
    std::string body;      // a POST's body
};

// ---- pages -----------------------------------------------------------------------

int VolumeListPage(const InventoryRequest &request);
// "HELP1" ... "THELP"; 404 for another key.
int InventoryHelpPage(HWORK work, std::string_view key);
// "HTTP Failure" with the kind's sentence (0 unauthorized, 1 bad method,
// 2 missing data, 4 internal failure, other: bad request).
int generate_error_page(HWORK work, int kind);
// The value of a progress slot as plain text.
int ProgressValuePage(const InventoryRequest &request);
// The report of one tree; saved beside a listed volume's root.
int DoInventoryScan(HWORK work, const std::string &path, bool withTrend);
int GenerateShadowVolumeInventory(HWORK work, const std::string &primary,
                                  const std::string &shadow);
// "/TSCAN" and "/TSHADOW": the trustees of a tree, saved as "_Trustee.html".
int DoTrusteeScan(HWORK work, const std::string &path);
int GenerateShadowVolumeTrusteeReport(HWORK work, const std::string &primary,
                                      const std::string &shadow);
// "hbxdinv2": a directory's subdirectories and the form to inventory one.
int GeneralInventoryPage(const InventoryRequest &request);
// "/DOIT2": the report of the posted directory.
int GeneralInventoryScan(const InventoryRequest &request);
// "/FIND", "/FSFIND", "/CUSTOM": listings and custom moves.
int FindListingPage(const InventoryRequest &request);
int SearchListingPage(const InventoryRequest &request);
int CustomRequestPage(const InventoryRequest &request);
// "/DOIT": the actions on the checked files of a listing.
int HandleSpecificPostBuffer(const InventoryRequest &request);

// ---- report pieces ---------------------------------------------------------------

// The live bar of a scan's count, refreshed from the page's own origin.
void GenerateProgressBar(HWORK work, InventoryRecord &record, uint32_t mode, const char *title);
// A section title and a horizontal bar chart; labels are raw texts.
void GenerateCommonChartHeader(HWORK work, const char *title);
void GenerateChart(HWORK work, const char *chartClass, const std::vector<std::string> &labels,
                   const std::vector<uint64_t> &series);
// The six chart pairs of a record (none without extension entries).
void GenerateAllCharts(HWORK work, InventoryRecord &record);
// The available-space line chart of a trend file; -1 when it cannot be read.
int BuildTrendGraph(HWORK work, const std::string &trendFile, bool titled);
void BuildCustomScanForm(HWORK work, const InventoryRecord &record, const InventoryRecord *shadow);
// "calculateSize" text of a byte count.
std::string SizeText(uint64_t bytes);

// ---- files -----------------------------------------------------------------------

// Copies a regular file to a new target (never over an existing one), with
// its extended attributes, owner, mode and times; 0 or a negative code. A
// failure after the target was made removes it.
int ZLKCopyFile(const char *target, const char *source);
// Shifts path between a volume's primary and shadow areas through the
// file-sharing module; 0 or a negative code.
int ZLKShiftFile(int direction, const std::string &path, const std::string &sourceRoot,
                 const std::string &mirrorRoot, std::string &message);

// A saved copy of the page being written, made beside a listed volume's root
// under a temporary name and renamed over "<mount>/<volume>_Inventory.html"
// only when the page was completed.
class SavedReport {
  public:
    SavedReport(HWORK work, const std::string &mountPath, const char *suffix = "_Inventory.html");
    ~SavedReport();  // an unfinished capture is removed
    SavedReport(const SavedReport &) = delete;
    SavedReport &operator=(const SavedReport &) = delete;
    void Pause(bool pause);
    // Ends the capture and puts the report in place.
    void Complete();

  private:
    HWORK work_;
    int directory_ = -1;
    int descriptor_ = -1;
    std::string temporary_, final_;
};

}  // namespace zlk::inventory
