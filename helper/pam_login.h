// Authentication of the user through PAM under the daemon's service.
#pragma once

#include <security/pam_appl.h>

namespace turnstile {

// Authenticates user with password, checks the account and opens (and
// closes) a session, then looks the user up. 0 with uid, gid and expired
// (1 when the session step reported that a new password is required) set;
// otherwise the PAM result of the step that failed (PAM_PERM_DENIED when
// the user has no entry in the user database).
int GetInfoFromPAM(const char *user, const char *password, int *uid, int *gid, int *expired);

// The conversation: writes each message as its output line; answers hidden
// prompts with the password (appdata). PAM_SUCCESS or PAM_CONV_ERR.
int PAMconvRoutine(int count, const struct pam_message **messages, struct pam_response **responses,
                   void *appdata);

}  // namespace turnstile
