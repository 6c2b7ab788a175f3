// Stand-in for the directory product's account-management library: answers
// from the LDAP server named in kor_misc.conf (see include/kor_misc.h).
#include "kor_misc.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "paths.h"

namespace {

constexpr char kConfFile[] = "/etc/opt/tarvek/Cindrel/conf/kor_misc.conf";
constexpr int kNetworkTimeoutSeconds = 5;
constexpr int kSearchTimeoutSeconds = 10;

// The value of key in kor_misc.conf ("key value", "#" comments), or "".
std::string Setting(const char *key) {
    FILE *f = fopen(lantern::SystemPath(kConfFile).c_str(), "re");
    if (!f) return "";
    std::string value;
    char line[1024];
    const size_t keyLength = strlen(key);
    while (fgets(line, sizeof line, f)) {
        const char *p = line + strspn(line, " \t");
        if (strncmp(p, key, keyLength) != 0 || (p[keyLength] != ' ' && p[keyLength] != '\t'))
            continue;
        p += keyLength;
        p += strspn(p, " \t");
        value.assign(p, strcspn(p, "\r\n"));
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
        break;
    }
    fclose(f);
    return value;
}

int CopyOut(const std::string &value, char *out, size_t size = KOR_FDN_SIZE) {
    if (value.size() >= size) return ERANGE;
    memcpy(out, value.c_str(), value.size() + 1);
    return 0;
}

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

struct Session {
    LDAP *ld = nullptr;
    ~Session() {
        if (ld) ldap_unbind_ext_s(ld, nullptr, nullptr);
    }
};

// Opens a session bound for lookups (the configured identity, or anonymous).
int LookupSession(Session &s) {
    int rc = korGetLDAPHandle(&s.ld, 0);
    if (rc != 0) return rc;
    const std::string dn = Setting("binddn"), pw = Setting("bindpw");
    if (dn.empty()) return 0;
    berval cred{static_cast<ber_len_t>(pw.size()), const_cast<char *>(pw.c_str())};
    return ldap_sasl_bind_s(s.ld, dn.c_str(), LDAP_SASL_SIMPLE, &cred, nullptr, nullptr, nullptr);
}

// DN of the single posixAccount that filter matches below "base".
int FindAccount(const std::string &filter, char *fdn) {
    Session s;
    int rc = LookupSession(s);
    if (rc != 0) return rc;
    char *attrs[] = {const_cast<char *>(LDAP_NO_ATTRS), nullptr};
    timeval limit{kSearchTimeoutSeconds, 0};
    LDAPMessage *res = nullptr;
    rc = ldap_search_ext_s(s.ld, Setting("base").c_str(), LDAP_SCOPE_SUBTREE, filter.c_str(), attrs,
                           0, nullptr, nullptr, &limit, 2, &res);
    if (rc == LDAP_SUCCESS) {
        const int count = ldap_count_entries(s.ld, res);
        if (count == 1) {
            char *dn = ldap_get_dn(s.ld, ldap_first_entry(s.ld, res));
            rc = dn ? CopyOut(dn, fdn) : LDAP_NO_MEMORY;
            ldap_memfree(dn);
        } else {
            rc = LDAP_NO_SUCH_OBJECT;
        }
    }
    ldap_msgfree(res);
    return rc;
}

// Nothing may leave the C interface as an exception (std::string allocates).
template <class F>
int NoThrow(F body) noexcept {
    try {
        return body();
    } catch (...) {
        return ENOMEM;
    }
}

}  // namespace

extern "C" {

int korGetLDAPHandle(LDAP **handle, int /*flags*/) {
    return NoThrow([&]() -> int {
        if (!handle) return EINVAL;
        *handle = nullptr;
        const std::string uri = Setting("uri");
        if (uri.empty()) return ENOENT;
        LDAP *ld = nullptr;
        int rc = ldap_initialize(&ld, uri.c_str());
        if (rc != LDAP_SUCCESS) return rc;
        int version = LDAP_VERSION3;
        timeval network{kNetworkTimeoutSeconds, 0};
        ldap_set_option(ld, LDAP_OPT_PROTOCOL_VERSION, &version);
        ldap_set_option(ld, LDAP_OPT_NETWORK_TIMEOUT, &network);
        ldap_set_option(ld, LDAP_OPT_REFERRALS, LDAP_OPT_OFF);
        const std::string ca = Setting("ca");
        if (!ca.empty()) {
            const std::string path = lantern::SystemPath(ca);
            ldap_set_option(ld, LDAP_OPT_X_TLS_CACERTFILE, path.c_str());
            int fresh = 0;
            ldap_set_option(ld, LDAP_OPT_X_TLS_NEWCTX, &fresh);
        }
        *handle = ld;
        return 0;
    });
}

int korGetFDNforWS(char *fdn) {
    return NoThrow([&]() -> int {
        if (!fdn) return EINVAL;
        fdn[0] = '\0';
        const std::string dn = Setting("workstation");
        return dn.empty() ? ENOENT : CopyOut(dn, fdn);
    });
}

int korGetUserFDN(const char *userName, char *fdn, const char * /*password*/) {
    return NoThrow([&]() -> int {
        if (!userName || !*userName || !fdn) return EINVAL;
        fdn[0] = '\0';
        return FindAccount("(&(objectClass=posixAccount)(uid=" + FilterValue(userName) + "))", fdn);
    });
}

int korGetUserFDNfromUID(int uid, char *fdn) {
    return NoThrow([&]() -> int {
        if (!fdn) return EINVAL;
        fdn[0] = '\0';
        return FindAccount("(&(objectClass=posixAccount)(uidNumber=" + std::to_string(uid) + "))",
                           fdn);
    });
}

int korGetLDAPServerDNSOrIP(char *host) {
    return NoThrow([&]() -> int {
        if (!host) return EINVAL;
        host[0] = '\0';
        LDAPURLDesc *url = nullptr;
        int rc = ldap_url_parse(Setting("uri").c_str(), &url);
        if (rc != LDAP_URL_SUCCESS) return EINVAL;
        rc = CopyOut(url->lud_host ? url->lud_host : "", host);
        ldap_free_urldesc(url);
        return rc;
    });
}

int korGetLDAPServerPort(int *port) {
    return NoThrow([&]() -> int {
        if (!port) return EINVAL;
        LDAPURLDesc *url = nullptr;
        if (ldap_url_parse(Setting("uri").c_str(), &url) != LDAP_URL_SUCCESS) return EINVAL;
        *port = url->lud_port
                    ? url->lud_port
                    : (url->lud_scheme && strcmp(url->lud_scheme, "ldaps") == 0 ? LDAPS_PORT
                                                                                : LDAP_PORT);
        ldap_free_urldesc(url);
        return 0;
    });
}

int korGetLDAPServerCA(char *path) {
    return NoThrow([&]() -> int {
        if (!path) return EINVAL;
        path[0] = '\0';
        const std::string ca = Setting("ca");
        return ca.empty() ? ENOENT : CopyOut(lantern::SystemPath(ca), path);
    });
}

}  // extern "C"
