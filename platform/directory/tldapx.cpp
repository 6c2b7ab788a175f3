// Stand-in for the directory vendor's LDAP extensions: effective rights read
// from the object's zlkTrustee values (see include/tldapx.h).
#include "tldapx.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>

namespace {

constexpr int kSearchTimeoutSeconds = 10;

// The DN in one canonical LDAPv3 spelling (spacing, escapes), to compare
// case-insensitively; nullptr when it does not parse. Free with ldap_memfree.
char *CanonicalDn(const char *dn) {
    LDAPDN parsed = nullptr;
    if (ldap_str2dn(dn, &parsed, LDAP_DN_FORMAT_LDAP) != LDAP_SUCCESS) return nullptr;
    char *out = nullptr;
    if (ldap_dn2str(parsed, &out, LDAP_DN_FORMAT_LDAPV3) != LDAP_SUCCESS) out = nullptr;
    ldap_dnfree(parsed);
    return out;
}

bool SameDn(const char *canonicalUser, const char *dn, size_t length) {
    char *copy = strndup(dn, length);
    if (!copy) return false;
    char *canonical = CanonicalDn(copy);
    free(copy);
    const bool same = canonical && strcasecmp(canonical, canonicalUser) == 0;
    ldap_memfree(canonical);
    return same;
}

// "<dn>#<entry>#<attributes>": the rights field asked for, when dn is the
// user's. Split from the right: a DN may itself hold "#".
bool TrusteeRights(const berval &value, const char *canonicalUser, bool entry, int *rights) {
    const char *text = value.bv_val;
    const char *second = static_cast<const char *>(memrchr(text, '#', value.bv_len));
    if (!second) return false;
    const char *first =
        static_cast<const char *>(memrchr(text, '#', static_cast<size_t>(second - text)));
    if (!first) return false;
    if (!SameDn(canonicalUser, text, static_cast<size_t>(first - text))) return false;
    const char *field = entry ? first + 1 : second + 1;
    const char *fieldEnd = entry ? second : text + value.bv_len;
    char number[32];
    const size_t n = static_cast<size_t>(fieldEnd - field);
    if (n == 0 || n >= sizeof number) return false;
    memcpy(number, field, n);
    number[n] = '\0';
    char *end = nullptr;
    const long parsed = strtol(number, &end, 0);
    if (*end != '\0' || parsed < 0 || parsed > 0x7fffffff) return false;
    *rights = static_cast<int>(parsed);
    return true;
}

}  // namespace

extern "C" int ldap_get_effective_privileges(LDAP *ld, const char *objectDn, const char *userDn,
                                             const char *attribute, int *rights) {
    if (!ld || !objectDn || !userDn || !attribute || !rights) return LDAP_PARAM_ERROR;
    *rights = 0;
    bool entry;
    if (strcasecmp(attribute, TLDAPX_ENTRY_RIGHTS) == 0)
        entry = true;
    else if (strcasecmp(attribute, TLDAPX_ALL_ATTRIBUTES_RIGHTS) == 0)
        entry = false;
    else
        return LDAP_UNDEFINED_TYPE;

    char *canonicalUser = CanonicalDn(userDn);
    if (!canonicalUser) return LDAP_INVALID_DN_SYNTAX;
    char *attrs[] = {const_cast<char *>("zlkTrustee"), nullptr};
    timeval limit{kSearchTimeoutSeconds, 0};
    LDAPMessage *res = nullptr;
    int rc = ldap_search_ext_s(ld, objectDn, LDAP_SCOPE_BASE, "(objectClass=*)", attrs, 0, nullptr,
                               nullptr, &limit, 1, &res);
    if (rc == LDAP_SUCCESS) {
        LDAPMessage *e = ldap_first_entry(ld, res);
        berval **values = e ? ldap_get_values_len(ld, e, "zlkTrustee") : nullptr;
        for (int i = 0; values && values[i]; ++i)
            if (TrusteeRights(*values[i], canonicalUser, entry, rights)) break;
        ldap_value_free_len(values);
    }
    ldap_msgfree(res);
    ldap_memfree(canonicalUser);
    return rc;
}
