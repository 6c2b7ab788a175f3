/*
 * kor_misc.h - the directory's account-management library (libkor_misc.so).
 *
 * Our build ships a small stand-in for the directory product's library: it
 * answers from the LDAP server named in
 * /etc/opt/tarvek/Cindrel/conf/kor_misc.conf (below LANTERN_ROOT when set):
 *
 *     uri          ldap://127.0.0.1:389     LDAP server (required)
 *     base         o=zelkova                where user accounts are searched
 *     workstation  cn=host,ou=srv,o=zelkova this server's workstation object
 *     binddn       cn=reader,o=zelkova      identity for lookups (optional;
 *     bindpw       secret                    anonymous without it)
 *     ca           /etc/ssl/ca.pem          CA file for ldaps:// (optional)
 *
 * turnstile loads the library with dlopen and resolves all seven functions.
 * Every function returns 0 on success, else an LDAP result code or an errno
 * number. Buffers named "512" must hold 512 bytes; results are terminated.
 */
#ifndef ZELKOVA_KOR_MISC_H
#define ZELKOVA_KOR_MISC_H

#include <ldap.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KOR_FDN_SIZE 512
#define KOR_MISC_LIBRARY "/usr/lib/libkor_misc.so"

/* DN of the posixAccount whose uid is userName (exactly one must match).
 * password is accepted for the product's signature; lookups use binddn. */
int korGetUserFDN(const char *userName, char *fdn /* 512 */, const char *password);
/* DN of this server's workstation object. */
int korGetFDNforWS(char *fdn /* 512 */);
/* Host name or address of the LDAP server. */
int korGetLDAPServerDNSOrIP(char *host /* 512 */);
/* Port of the LDAP server (389, or 636 for ldaps://, when the URI names none). */
int korGetLDAPServerPort(int *port);
/* Path of the CA file for TLS connections. */
int korGetLDAPServerCA(char *path /* 512 */);
/* A new, unbound LDAPv3 session with the server; the caller unbinds it.
 * flags: reserved, 0. */
int korGetLDAPHandle(LDAP **handle, int flags);
/* DN of the posixAccount with uidNumber uid. */
int korGetUserFDNfromUID(int uid, char *fdn /* 512 */);

typedef int (*korGetUserFDN_t)(const char *, char *, const char *);
typedef int (*korGetFDNforWS_t)(char *);
typedef int (*korGetLDAPServerDNSOrIP_t)(char *);
typedef int (*korGetLDAPServerPort_t)(int *);
typedef int (*korGetLDAPServerCA_t)(char *);
typedef int (*korGetLDAPHandle_t)(LDAP **, int);
typedef int (*korGetUserFDNfromUID_t)(int, char *);

#ifdef __cplusplus
}
#endif

#endif
