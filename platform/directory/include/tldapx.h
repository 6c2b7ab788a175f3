/*
 * tldapx.h - the directory vendor's LDAP extensions (libtldapx).
 *
 * Our build ships a small stand-in: effective rights are read from the
 * object's own zlkTrustee values (schema/zelkova.schema),
 *
 *     zlkTrustee: <user DN>#<entry rights>#<all attributes rights>
 *
 * with the rights as C integers (decimal or 0x hex). No inheritance from
 * containers and no security equivalence: a user not listed has no rights.
 */
#ifndef ZELKOVA_TLDAPX_H
#define ZELKOVA_TLDAPX_H

#include <ldap.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Entry rights bits. */
#define TLDAPX_ENTRY_SUPERVISOR 0x10
/* Attribute rights bits. */
#define TLDAPX_ATTR_SUPERVISOR 0x20

#define TLDAPX_ENTRY_RIGHTS "[Entry Rights]"
#define TLDAPX_ALL_ATTRIBUTES_RIGHTS "[All Attributes Rights]"

/* The rights of userDn on objectDn for attribute (one of the two pseudo-
 * attributes above), read over the bound session ld. 0 with *rights set (0
 * when the user is no trustee), LDAP_UNDEFINED_TYPE for another attribute,
 * LDAP_PARAM_ERROR for a NULL argument, or the search's LDAP result code. */
int ldap_get_effective_privileges(LDAP *ld, const char *objectDn, const char *userDn,
                                  const char *attribute, int *rights);

/* The non-critical request control turnstile attaches to its session (a
 * private OID of ours; servers that do not know it ignore it). */
#define TLDAPX_SESSION_CONTROL_OID "2.25.170502216527229056833838780916012327214.3.1"

#ifdef __cplusplus
}
#endif

#endif
