// Whether the user holds supervisory rights on this server's directory objects.
#pragma once

namespace turnstile {

// Binds to the directory as the user (with password), finds this server's
// workstation object and its file-server object, and asks for the user's
// effective rights on them. 1 when the user is a supervisor of either, else
// 0 (also when the check cannot be completed).
int DoPrivilegesChecks(const char *user, const char *password);

}  // namespace turnstile
