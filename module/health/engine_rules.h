// Pure rules of the health engine: the health states and their icons, and the
// type definition file that maps a type's command results to states.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lantern/lantern.h"
#include "pagekit/command_runner.h"
#include "pagekit/login_user.h"

extern "C" {

/* The names of the health states, indexed by value (0 to 7). */
extern const char *const healthStatusStringsTable[8];

/* The icon of a state for an item type: "LABEL..." types their label, "GROUP..."
 * types the group icons, others the "ZLK" icons; an unknown state the
 * lost-connection icon. */
const char *GetZLKHealthIcon(const char *type, int state);

/* The value of a state name (exact comparison), or -1. */
int healthStatusStringToValue(const char *name);

/* The state of a "ZLK" item: its traffic light fetched from ipAddress and
 * port (80 when empty); 7 (CANT_CONNECT) when it cannot be had. */
int checkZLKItemHealth(const char *ipAddress, const char *port);

}  // extern "C"

namespace zlk::health {

inline constexpr int kStateUnknown = 4;
inline constexpr int kStateCantConnect = 7;

// One outcome of a type's test command.
struct TypeResult {
    bool negated = false;  // !Value: applies when the result differs
    long value = 0;
    std::string returnValue;  // a state name
    int state = kStateUnknown;
    std::string resultIcon;
    std::string clickCommand;
    std::string clickURL;  // wins over clickCommand
};

struct TypeDefinition {
    std::string typeName, displayName, platform, defaultPort;
    bool dontUsePort = false;
    bool useCredentials = false;
    std::string commandLine;
    std::vector<TypeResult> results;  // at most kMaxResults
};

inline constexpr size_t kMaxResults = 5;
inline constexpr size_t kMinTypesFileSize = 29;

// Completion codes of ParseZLKTypesFile beyond 0: 2 index 0; 3 no such
// definition; 4 to 8 a required element missing (Type_Name, Display_Name,
// Platform, Health_Test, Command_Line); 22 a definition refused (a text over
// its capacity, an unterminated element or definition, a sixth Result, an
// unknown state name, a Value that is not a number).
inline constexpr int kTypeRefused = 22;

// The definition with the 1-based index in the text of a definition file.
// why (optional) gets the reason of a refusal.
int ParseZLKTypesText(std::string_view text, int index, TypeDefinition &out,
                      std::string *why = nullptr);

// Every definition of the text that is not refused, in order; each refusal is
// logged with its index and reason.
std::vector<TypeDefinition> LoadZLKTypesText(std::string_view text);

// The same from "/opt/tarvek/zlk/ZLKGroupHealthInfo": 0, the codes above, or
// 4 (the file cannot be measured or is under 29 bytes), 5 (too large to
// read), 6 (it cannot be opened or read).
int ParseZLKTypesFile(int *index, TypeDefinition *definition);
std::vector<TypeDefinition> LoadZLKTypes();

// ---- items and their commands ----------------------------------------------------

// An item's address: a host name or dotted IPv4 address, optionally followed
// by "/" or "\\" and a path. False (nothing run) for an empty host, one that
// begins with "-", or one with characters no host name has.
bool SplitItemAddress(std::string_view address, std::string &host, std::string &path);
// A port: empty, or a decimal number 1 to 65535.
bool ValidItemPort(std::string_view port);

// A command template expanded for the shell. The template is the
// administrator's and keeps its shell syntax; %ITEM_ADDR and %ITEM_PORT become
// quoted references to ZLK_ITEM_ADDR and ZLK_ITEM_PORT (closing a single-quoted
// stretch around them), whose values go in the environment, so that no item
// text is ever read as shell syntax.
struct ExpandedCommand {
    std::string command;
    std::vector<std::pair<std::string, std::string>> environment;
};
// address: the item's address (its path is dropped); port: the item's port;
// path: appended to the port value when not empty.
ExpandedCommand HECommandInterpreter(std::string_view commandTemplate, std::string_view address,
                                     std::string_view port, std::string_view path);

// A click address template for the browser: %ITEM_ADDR becomes the host,
// %ITEM_PORT the port, both percent-encoded so that no item text changes the
// address's shape.
std::string ExpandClickURL(std::string_view urlTemplate, std::string_view host,
                           std::string_view port);
// Every blank of already escaped text written as "&nbsp;" (command output
// keeps its columns).
std::string BlanksToNbsp(std::string_view html);

// The state of a "ZLK" item from its traffic light's body: "1" GREEN (1), "2"
// YELLOW (3), "3" RED (5), anything else ("10", unknown services, among them)
// UNKNOWN (4).
int TrafficLightToState(std::string_view body);

// Runs command through /bin/sh with its environment; each output line goes to
// onLine. 0 (status: the wait status) or the errno of the failure to start.
int RunItemCommand(const ExpandedCommand &command,
                   const std::function<bool(std::string_view)> &onLine, int *status);
// The same with options (time-out, standard input, identity); the command's
// environment joins options.environment (options is changed so that no
// copy of its standard input is left behind).
RunResult RunItemCommand(const ExpandedCommand &command, RunOptions &options,
                         const std::function<bool(std::string_view)> &onLine);

}  // namespace zlk::health
