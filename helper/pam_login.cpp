#include "pam_login.h"

#include <pwd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "credential_token.h"
#include "diagnostics.h"
#include "paths.h"

namespace turnstile {
namespace {

constexpr char kPamServiceName[] = "lanternd";
constexpr char kPamConfDir[] = "/etc/pam.d";

// The output line of each conversation message type.
struct MessageLine {
    int style;
    const char *prefix;
};
constexpr MessageLine kMessageLines[] = {
    {PAM_PROMPT_ECHO_OFF, "PAM_PROMPT_ECHO_OFF"},
    {PAM_PROMPT_ECHO_ON, "PAM_PROMPT_ECHO_ON"},
    {PAM_ERROR_MSG, "PAM_ERROR_MSG"},
    {PAM_TEXT_INFO, "PAM_TEXT_INFO"},
#ifdef PAM_BINARY_PROMPT
    {PAM_BINARY_PROMPT, "PAM_BINARY_PROMPT"},
#endif
};

const char *LinePrefix(int style) {
    for (const auto &m : kMessageLines)
        if (m.style == style) return m.prefix;
    return nullptr;
}

// A binary prompt is a length-prefixed packet, not text: never print it.
bool IsBinary(int style) {
#ifdef PAM_BINARY_PROMPT
    return style == PAM_BINARY_PROMPT;
#else
    (void)style;
    return false;
#endif
}

void FreeResponses(pam_response *responses, int count) {
    for (int i = 0; i < count; ++i)
        if (responses[i].resp) {
            WipeCredentials(responses[i].resp, strlen(responses[i].resp));
            free(responses[i].resp);
        }
    free(responses);
}

// pam_start, or pam_start_confdir with the service directory below the
// sandbox prefix, so that a sandbox never reads the real /etc/pam.d.
int StartPam(const char *user, const pam_conv *conv, pam_handle_t **handle) {
    if (lantern::SandboxRoot().empty()) return pam_start(kPamServiceName, user, conv, handle);
    const std::string confDir = lantern::SystemPath(kPamConfDir);
    return pam_start_confdir(kPamServiceName, user, conv, confDir.c_str(), handle);
}

}  // namespace

int PAMconvRoutine(int count, const pam_message **messages, pam_response **responses,
                   void *appdata) {
    Diagnostic("PAMconvRoutine num_msg=%d", count);
    if (count <= 0 || count > PAM_MAX_NUM_MSG) return PAM_CONV_ERR;
    auto *reply =
        static_cast<pam_response *>(calloc(static_cast<size_t>(count), sizeof(pam_response)));
    if (!reply) return PAM_CONV_ERR;
    const char *password = static_cast<const char *>(appdata);

    for (int i = 0; i < count; ++i) {
        const pam_message *m = messages[i];
        const char *text = m->msg ? m->msg : "";
        const char *prefix = LinePrefix(m->msg_style);
        if (!prefix) {
            fprintf(stderr, "erroneous conversation (%d)\n", m->msg_style);
            FreeResponses(reply, count);
            return PAM_CONV_ERR;
        }
        Diagnostic("count=%d, %s", i, text);
        if (printf("%s: %s\n", prefix, IsBinary(m->msg_style) ? "" : text) < 0 ||
            fflush(stdout) != 0) {
            FreeResponses(reply, count);
            return PAM_CONV_ERR;
        }
        if (m->msg_style == PAM_PROMPT_ECHO_OFF) {
            reply[i].resp = strdup(password ? password : "");
            if (!reply[i].resp) {
                FreeResponses(reply, count);
                return PAM_CONV_ERR;
            }
        }
    }
    *responses = reply;
    Diagnostic("PAMconvRoutine ok");
    return PAM_SUCCESS;
}

int GetInfoFromPAM(const char *user, const char *password, int *uid, int *gid, int *expired) {
    Diagnostic("GetInfoFromPAM('%s')", user);
    *uid = -1;
    *gid = -1;
    *expired = 0;

    pam_conv conv{PAMconvRoutine, const_cast<char *>(password)};
    pam_handle_t *handle = nullptr;
    int rc = StartPam(user, &conv, &handle);
    if (rc != PAM_SUCCESS) {
        Diagnostic("GetInfoFromPAM('%s') pam_start failed rc=%d", user, rc);
        if (handle) pam_end(handle, rc);
        return rc;
    }
    bool sessionOpen = false;
    if ((rc = pam_authenticate(handle, 0)) != PAM_SUCCESS) {
        Diagnostic("GetInfoFromPAM('%s') pam_authenticate failed rc=%d", user, rc);
    } else if ((rc = pam_acct_mgmt(handle, 0)) != PAM_SUCCESS) {
        Diagnostic("GetInfoFromPAM('%s') pam_acct_mgmt failed rc=%d", user, rc);
    } else {
        rc = pam_open_session(handle, 0);
        if (rc == PAM_NEW_AUTHTOK_REQD) {
            *expired = 1;
            rc = PAM_SUCCESS;
        }
        if (rc != PAM_SUCCESS) {
            Diagnostic("GetInfoFromPAM('%s') pam_open_session failed rc=%d", user, rc);
        } else {
            sessionOpen = true;
            const void *item = nullptr;
            if (pam_get_item(handle, PAM_USER, &item) != PAM_SUCCESS || !item) {
                Diagnostic("GetInfoFromPAM('%s') pam_get_item(PAM_USER) failed", user);
                rc = PAM_PERM_DENIED;
            } else if (const passwd *pw = getpwnam(static_cast<const char *>(item))) {
                *uid = static_cast<int>(pw->pw_uid);
                *gid = static_cast<int>(pw->pw_gid);
            } else {
                Diagnostic("GetInfoFromPAM('%s') getpwnam failed", user);
                rc = PAM_PERM_DENIED;
            }
        }
    }
    if (sessionOpen) pam_close_session(handle, 0);
    pam_end(handle, rc);
    return rc;
}

}  // namespace turnstile
