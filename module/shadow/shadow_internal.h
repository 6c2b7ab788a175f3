// What the shadow pages' files share beyond pagekit.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "lantern/lantern.h"
#include "shadow_engine.h"
#include "shadow_policy.h"
#include "shadow_rules.h"

namespace zlk::shadow {

inline constexpr char kNotesOk[] = "ok";

// What one request may do: a login with flags 0x20 or 0x40 acts as root on

// "/" + the service path.
std::string ServiceRoot();

// The options page with a notice above it (escaped here; empty for none).
int ShowOptionsPage(HWORK work, const std::string &notice, bool failure);
// The policy form: a new policy (defaults) or the one with that id.
int generateShadowCRONForm(HWORK work, bool isNew, const ShadowPolicy &policy, bool running);
int ShowHelpPage(HWORK work, int page);

// Actions; each answers with the options page and a notice.
int DeletePolicy(HWORK work, uint32_t id);
int StorePolicy(HWORK work, uint32_t id, std::string_view body);
int StopPolicy(HWORK work, uint32_t id, bool all);
int SetDuplicateOptions(HWORK work, std::string_view body);
int SwitchPelluxAutoload(HWORK work, std::string_view body);
int LoadPellux(HWORK work);

// The merged-view file system: -1 unknown, 0 not loaded automatically, 1 loaded
// automatically.
extern std::atomic<int> PelluxAutoLoaded;
void CheckPelluxLoadStatus();

// The file-sharing module's duplicate-file parameters; false when it offers
// no parameter functions or the value cannot be read.
bool GetDuplicateParameter(const char *name, std::string &value);
bool DuplicateParametersOffered();

}  // namespace zlk::shadow
