#include "privileges.h"

#include <dlfcn.h>
#include <ldap.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "credential_token.h"
#include "diagnostics.h"
#include "kor_misc.h"
#include "paths.h"
#include "tldapx.h"

namespace turnstile {
namespace {

constexpr int kBufferSize = KOR_FDN_SIZE;
constexpr int kSearchTimeoutSeconds = 10;

// The seven functions the account-management library must offer; three of
// them are used here.
struct KorLibrary {
    void *handle = nullptr;
    korGetUserFDN_t getUserFDN = nullptr;
    korGetFDNforWS_t getFDNforWS = nullptr;
    korGetLDAPServerDNSOrIP_t getServer = nullptr;
    korGetLDAPServerPort_t getPort = nullptr;
    korGetLDAPServerCA_t getCA = nullptr;
    korGetLDAPHandle_t getLDAPHandle = nullptr;
    korGetUserFDNfromUID_t getUserFDNfromUID = nullptr;

    ~KorLibrary() {
        if (handle) dlclose(handle);
    }

    bool Load(const char *user) {
        const std::string path = lantern::SystemPath(KOR_MISC_LIBRARY);
        handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            Diagnostic("('%s') dlopen(%s) failed", user, path.c_str());
            return false;
        }
        const struct {
            const char *name;
            void **slot;
        } symbols[] = {
            {"korGetUserFDN", reinterpret_cast<void **>(&getUserFDN)},
            {"korGetFDNforWS", reinterpret_cast<void **>(&getFDNforWS)},
            {"korGetLDAPServerDNSOrIP", reinterpret_cast<void **>(&getServer)},
            {"korGetLDAPServerPort", reinterpret_cast<void **>(&getPort)},
            {"korGetLDAPServerCA", reinterpret_cast<void **>(&getCA)},
            {"korGetLDAPHandle", reinterpret_cast<void **>(&getLDAPHandle)},
            {"korGetUserFDNfromUID", reinterpret_cast<void **>(&getUserFDNfromUID)},
        };
        for (const auto &s : symbols) {
            dlerror();
            *s.slot = dlsym(handle, s.name);
            if (!*s.slot) {
                const char *error = dlerror();
                Diagnostic("('%s') Importing KOR symbols. Error: %s", user, error ? error : s.name);
                return false;
            }
        }
        return true;
    }
};

struct Buffer {
    char *data = nullptr;
    ~Buffer() { free(data); }
};

// RFC 4515 escaping of a value placed in a search filter.
std::string FilterValue(const char *text) {
    std::string out;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; ++p) {
        if (*p == '*' || *p == '(' || *p == ')' || *p == '\\' || *p < 0x20) {
            char hex[4];
            snprintf(hex, sizeof hex, "\\%02x", *p);
            out += hex;
        } else {
            out += static_cast<char>(*p);
        }
    }
    return out;
}

struct SearchMessages {
    const char *contextFailure;  // one-level search below the context failed
    const char *rootFailure;     // whole-tree search failed
};

// The DN of the first entry that filter matches: one level below context
// (when there is one), else anywhere in the tree. "" when none is found.
std::string FindObject(LDAP *ld, const char *context, const char *filter,
                       const SearchMessages &messages) {
    char *attrs[] = {const_cast<char *>(LDAP_NO_ATTRS), nullptr};
    timeval limit{kSearchTimeoutSeconds, 0};
    const struct {
        const char *base;
        int scope;
    } attempts[] = {{context, LDAP_SCOPE_ONELEVEL}, {"", LDAP_SCOPE_SUBTREE}};
    for (const auto &a : attempts) {
        if (!a.base) continue;
        LDAPMessage *res = nullptr;
        int rc = ldap_search_ext_s(ld, a.base, a.scope, filter, attrs, 0, nullptr, nullptr, &limit,
                                   1, &res);
        std::string dn;
        if (rc != LDAP_SUCCESS && rc != LDAP_SIZELIMIT_EXCEEDED) {
            if (a.scope == LDAP_SCOPE_ONELEVEL)
                Diagnostic(messages.contextFailure, ldap_err2string(rc), a.base, filter);
            else
                Diagnostic(messages.rootFailure, ldap_err2string(rc));
        } else if (LDAPMessage *e = ldap_first_entry(ld, res)) {
            if (char *found = ldap_get_dn(ld, e)) {
                dn = found;
                ldap_memfree(found);
            }
        }
        ldap_msgfree(res);
        if (!dn.empty()) return dn;
    }
    return "";
}

// A supervisor of the object: entry rights with 0x10, or else all-attributes
// rights with 0x20.
bool IsSupervisorOf(LDAP *ld, const std::string &object, const char *userDn) {
    int rights = 0;
    if (ldap_get_effective_privileges(ld, object.c_str(), userDn, TLDAPX_ENTRY_RIGHTS, &rights) ==
            0 &&
        (rights & TLDAPX_ENTRY_SUPERVISOR))
        return true;
    rights = 0;
    return ldap_get_effective_privileges(ld, object.c_str(), userDn, TLDAPX_ALL_ATTRIBUTES_RIGHTS,
                                         &rights) == 0 &&
           (rights & TLDAPX_ATTR_SUPERVISOR);
}

int CheckPrivileges(const char *user, const char *password) {
    char host[65] = {};
    gethostname(host, sizeof host - 1);

    Buffer wsCtx, userFDN, localBuf;
    if (!(wsCtx.data = static_cast<char *>(calloc(1, kBufferSize)))) {
        Diagnostic("DoPrivilegesChecks('%s') malloc(wsCtx) failed rc=%d", user, ENOBUFS);
        return 0;
    }
    if (!(userFDN.data = static_cast<char *>(calloc(1, kBufferSize)))) {
        Diagnostic("DoPrivilegesChecks('%s') malloc(userFDN) failed rc=%d", user, ENOBUFS);
        return 0;
    }
    if (!(localBuf.data = static_cast<char *>(calloc(1, kBufferSize)))) {
        Diagnostic("DoPrivilegesChecks('%s') malloc(localBuf) failed rc=%d", user, ENOBUFS);
        return 0;
    }

    KorLibrary kor;
    if (!kor.Load(user)) return 0;

    // The vendor's session control; non-critical, so other servers ignore it.
    LDAPControl control{const_cast<char *>(TLDAPX_SESSION_CONTROL_OID), {0, nullptr}, 0};
    LDAPControl *controls[] = {&control, nullptr};

    const char *context = nullptr;
    int rc = kor.getFDNforWS(wsCtx.data);
    if (rc != 0) {
        Diagnostic("*(korGetFDNforWS)() failed for User %s. err = %d", user, rc);
    } else if (const char *comma = strchr(wsCtx.data, ',')) {
        context = comma + 1;
    }

    rc = kor.getUserFDN(user, userFDN.data, password);
    if (rc != 0) {
        Diagnostic("*(korGetUserFDN)() failed for User %s. err = %d", user, rc);
        snprintf(userFDN.data, kBufferSize, "%s", user);
    } else {
        ConvertToDotFormat(userFDN.data, localBuf.data);
        Diagnostic("DoPrivilegesChecks('%s') user %s (%s)", user, userFDN.data, localBuf.data);
    }

    LDAP *ld = nullptr;
    rc = kor.getLDAPHandle(&ld, 0);
    if (rc != 0 || !ld) {
        Diagnostic("*(korGetLDAPHandle)() failed for User %s. err = %d", user, rc);
        return 0;
    }
    struct Unbind {
        LDAP *ld;
        ~Unbind() { ldap_unbind_ext_s(ld, nullptr, nullptr); }
    } unbind{ld};

    ldap_set_option(ld, LDAP_OPT_SERVER_CONTROLS, controls);
    // An empty password would make a simple bind anonymous, not the user's.
    if (!password || !*password) {
        Diagnostic("ldap_simple_bind_s('%s'): %s", userFDN.data,
                   ldap_err2string(LDAP_INAPPROPRIATE_AUTH));
        return 0;
    }
    berval cred{static_cast<ber_len_t>(strlen(password)), const_cast<char *>(password)};
    rc = ldap_sasl_bind_s(ld, userFDN.data, LDAP_SASL_SIMPLE, &cred, nullptr, nullptr, nullptr);
    if (rc != LDAP_SUCCESS) {
        Diagnostic("ldap_simple_bind_s('%s'): %s", userFDN.data, ldap_err2string(rc));
        return 0;
    }

    const std::string hostValue = FilterValue(host);
    snprintf(localBuf.data, kBufferSize, "(&(objectclass=uamPosixWorkstation)(cn=*%s))",
             hostValue.c_str());
    const std::string workstation =
        FindObject(ld, context, localBuf.data,
                   {"Searching for UNIX WS Object with ldap_search_ext_s(YARL context) search "
                    "failure: %s %s %s",
                    "UNIX Work Station ldap_search_ext_s: %s"});
    snprintf(localBuf.data, kBufferSize, "(&(objectclass=hbxServer)(cn=*%s*))", hostValue.c_str());
    const std::string server = FindObject(
        ld, context, localBuf.data,
        {"Searching for HBX Object with ldap_search_ext_s(YARL context) search failure: %s %s %s",
         "Work Station HBX ldap_search_ext_s: %s"});

    if (!workstation.empty() && IsSupervisorOf(ld, workstation, userFDN.data)) return 1;
    if (!server.empty() && IsSupervisorOf(ld, server, userFDN.data)) return 1;
    if (workstation.empty() && server.empty())
        Diagnostic(
            "DoPrivilegesChecks('%s') found no workstation or server object to check rights "
            "against",
            user);
    return 0;
}

}  // namespace

int DoPrivilegesChecks(const char *user, const char *password) {
    Diagnostic("DoPrivilegesChecks('%s')", user);
    try {
        return CheckPrivileges(user, password);
    } catch (...) {
        Diagnostic("DoPrivilegesChecks('%s') failed: out of memory", user);
        return 0;
    }
}

}  // namespace turnstile
