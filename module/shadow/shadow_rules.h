// The pure rules of the shadow pages: which command a path names, and the
// policy form's values, checked. Outside input only ever reaches a policy
// through these.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "shadow_policy.h"

extern "C" {

/* The decoded value of field name in an urlencoded body: "+" as a blank and
 * %XX as one byte, up to the next "&". 0 and the value in out (at most
 * maximum bytes); 61 the field is absent; 7 the value is longer than maximum
 * (never cut); 22 the value holds a NUL, CR, LF or another control byte. */
int GetStringFromPostDataBuffer(const char *body, size_t bodyLength, const char *name,
                                size_t maximum, char *out, size_t outSize);

}  // extern "C"

namespace zlk::shadow {

enum class Command {
    Options,
    Delete,          // "/D" + id, POST
    Edit,            // "/E" + id
    Store,           // "/F" + id, POST
    Stop,            // "/X" + id, POST
    New,             // "/N", POST
    StopAll,         // "/T", POST
    Duplicates,      // "/A", POST
    PelluxAutoload,  // "/SFSAutoload", POST
    PelluxLoad,      // "/SFSLoad", POST
    Help,            // "/HELP7" to "/HELP9"
};
struct ShadowCommand {
    Command command = Command::Options;
    uint32_t id = 0;   // the policy of "/D", "/E", "/F", "/X"
    int helpPage = 0;  // 7 to 9
};
// rest is the path after the service path ("/E0001A2B3"); anything else is
// the options page.
ShadowCommand ParseShadowCommand(std::string_view rest);
// Whether the command changes state (only a same-site POST may run it).
bool CommandChangesState(Command command);

// "Sunday" to "Saturday" then "*"; "*" then "January" to "December".
extern const char *const dayTable[8];
extern const char *const monthTable[13];
extern const char *const kFrequencyLabels[5];
inline constexpr char kGreaterThan[] = "'>' Greater than";
inline constexpr char kLessThan[] = "'<' Less than";

// What a submitted policy form said.
struct PolicyForm {
    bool submission = false;  // a name that is not only blanks
    uint32_t uniqueID = 0;    // UNIQUEID
    std::string error;        // empty when every value is acceptable
};
// Applies the form's values to policy (which holds the previous values: an
// unknown weekday, month or frequency leaves them). A value out of range,
// too long, with a control byte or ".." in a subdirectory, or subdirectories
// together over 2047 bytes give an error and leave the policy half applied:
// the caller stores nothing then. allVolumesLabel is the translated "All
// Shadowed Volumes" the form offered.
PolicyForm ParseShadowPostData(std::string_view body, ShadowPolicy &policy,
                               std::string_view allVolumesLabel);

// The duplicate-file options: BROADCAST "1" or "0", RESOLUTION "0" to "4"
// (empty when not sent). False for a RESOLUTION out of range.
bool ParseDuplicateOptions(std::string_view body, std::string &broadcast, std::string &resolution);

}  // namespace zlk::shadow
