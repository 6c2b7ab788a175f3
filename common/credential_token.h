/*
 * The credential token shared by lanternd and turnstile: base64 of the
 * AES-128-CBC encryption of "user:password", keyed by the directory tree name.
 * Both programs must be built from this one source so that each reads the
 * other's tokens.
 */
#ifndef LANTERN_CREDENTIAL_TOKEN_H
#define LANTERN_CREDENTIAL_TOKEN_H

#ifdef __cplusplus
extern "C" {
#endif

/* Reads the tree name ("t9v.base.tree-name=..." in the directory's kvs.conf,
 * below LANTERN_ROOT). 0 on success, 1 on failure (logged). */
int GetTreeName(void);
/* Builds the key (tree name + padding constant, with its byte exchanges) and
 * reads the initialisation vector and padding constant settings
 * ("CredentialIV", "CredentialPadding" in lanternd.conf: exactly 16
 * characters each, else the default is kept). 0, or nonzero when the tree
 * name cannot be read. */
int PrepForAuthentication(void);
/* Sets the key material directly, as PrepForAuthentication would from the
 * given tree name (at most 63 characters), initialisation vector and padding
 * constant (16 characters each). For tools and tests. 0, or 22. */
int SetCredentialKeyMaterial(const char *treeName, const char *initVector, const char *padding);

/* In place: text (at most 255 bytes) to cipher text. 0, or -1 with *outLength 0. */
int encryptData(unsigned char *buffer, int length, int *outLength);
/* In place: cipher text to terminated text. 0, or -1 with *outLength 0. */
int decryptData(unsigned char *buffer, int length, int *outLength);

/* Encrypts length (<= 255) bytes and base64-encodes them into output (at
 * least 4 * 256 / 3 + 4 bytes); the token length, or 0 with output empty. */
int uuencode(const unsigned char *bytes, int length, char *output);
/* Decodes and decrypts a token into output (at least length bytes + 1); the
 * text length, or 0 with output empty. Only tokens that uuencode can make are
 * read: one that decodes to more than 256 bytes, that does not decrypt, or
 * whose text holds a NUL gives 0. */
int uudecode(const char *token, int length, char *output);

/* Appends "." and the value of every component of a distinguished name:
 * "cn=admin,o=org" gives ".admin.org". The appended text is at most
 * strlen(dn) + 1 characters (plus the terminator). Returns 0. */
int ConvertToDotFormat(const char *dn, char *output);

/* Overwrites memory the compiler may not optimise away (credentials). */
void WipeCredentials(void *buffer, unsigned long length);

#ifdef __cplusplus
}
#endif

#endif
