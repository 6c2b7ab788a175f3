// The inventory pages' rules for what a request carries: command words,
// form bodies and the paths a shift may touch. Pure (no I/O); every parser
// refuses what it cannot read instead of guessing a value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zlk::inventory {

inline constexpr size_t kLongestInfo = 4095;
inline constexpr uint32_t kNoCriterion = 0xFFFFFFFFu;

// Report types (data tables, their row links, listings and actions).
enum ReportType : int {
    kExtensionReport = 0,
    kModifiedReport = 1,
    kAccessedReport = 2,
    kSizeReport = 3,
    kChangedReport = 5,
    kOwnerReport = 6,
    kCustomReport = 11,
};

// "%2B" and "+" (as a blank when plusIsBlank) decoded; nullopt for a bad
// escape or a NUL byte, so a decoded name is exactly the listed file's.
std::optional<std::string> DecodeField(std::string_view text, bool plusIsBlank);

// A hexadecimal criterion of 1 to 8 digits (either case); nullopt otherwise,
// never 0 by default (0 would select root's files).
std::optional<uint32_t> ParseHexCriterion(std::string_view text);
// A decimal number of 1 to 9 digits; nullopt otherwise.
std::optional<uint32_t> ParseDecimal(std::string_view text);

// "/FIND/" type (two digits) "_" index "_" name, and "/DOIT/" (type + 50)
// "_" index "_" name, given the text after the command word and its "/".
struct RowCommand {
    int type = 0;
    uint32_t index = 0;
    std::string name;
};
std::optional<RowCommand> ParseFindCommand(std::string_view rest);
std::optional<RowCommand> ParseDoitCommand(std::string_view rest);

// The query of a detail link: the path up to the first "//", then "P"
// (custom type 1), "S" (2) or another character (0), then the mirror path.
struct FindQuery {
    std::string path;
    int customType = 0;
    std::string mirrorPath;
};
FindQuery SplitFindQuery(std::string_view query);

// "?/progress_" mode "_" slot.
struct ProgressQuery {
    int mode = 0;
    uint32_t slot = 0;
};
std::optional<ProgressQuery> ParseProgressQuery(std::string_view info);

// The decoded value of a form's first field called name ("+" as a blank);
// nullopt when there is none or it does not decode.
std::optional<std::string> FindFormField(std::string_view body, std::string_view name);

// The custom scan form's body.
struct CustomRequest {
    std::string pattern = "*";
    uint32_t operation = 4;
    uint32_t owner = kNoCriterion;
    std::string ownerName;  // for owner 65534: "0000fffe:<name>" in the form
    uint32_t modified = kNoCriterion, accessed = kNoCriterion, changed = kNoCriterion;
    uint32_t size = kNoCriterion;
    bool subdirectories = false;  // "SUBDIRFLAG": a checkbox, sent only when checked
};
// False (and error set to the field) for a field that does not read.
bool ParseCustomBody(std::string_view body, CustomRequest &out, std::string &error);

// The detail listing form's body: the action and every checked path.
enum class FileAction { None, Delete, Move, Copy, Shift };
struct ActionRequest {
    int direction = 0;
    FileAction action = FileAction::None;
    std::string targetDirectory;
    std::string sourcePath, mirrorPath;
    std::vector<std::string> entries;
};
bool ParseActionBody(std::string_view body, ActionRequest &out, std::string &error);

// Where a moved or copied file lands: directory + "/" + the path's last
// component (no second "/" when the directory ends in one).
std::string MoveTarget(std::string_view directory, std::string_view path);

// The part of path below sourceRoot for a shift to mirrorRoot: -101 when the
// root is not shorter than the path, -102 when it is not a whole-component
// prefix of it or the rest holds "." or "..", -103 when the mirror path would
// exceed 4095 characters; 0 with the relative path ("/a/b") otherwise.
int ShiftRelativePath(std::string_view path, std::string_view sourceRoot,
                      std::string_view mirrorRoot, std::string &relative);
// Files a shift leaves alone: the volume's metadata and its saved report.
bool ShiftLeavesAlone(std::string_view relative, std::string_view volumeName);

}  // namespace zlk::inventory
