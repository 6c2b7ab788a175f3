// The shadow volume table: which primary volume has which shadow area. The
// pairs live as "SHADOW_VOLUME <volume> <shadow root>" lines in the file
// server's configuration (ZlkFileServerConfigPath, a system path); the table
// is the module's copy of them, shared with sibling modules by name.
//
// Every function takes the table's own lock, so sibling modules and request
// threads may call them at any time. Nothing here throws.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    SHADOW_VOLUME_TABLE_SLOTS = 256,
    /* A configuration line holds at most 511 characters, so no token is
     * longer: every token buffer handed to the readers holds this many bytes. */
    SHADOW_CONFIG_TOKEN_SIZE = 512,
    VOLUME_ENABLE_ARCHIVE_BIT = 0x1000,
    VOLUME_INHERIT_POSIX_PERMISSIONS = 0x2000,
};

/* The index-th (from 0) "SHADOW_VOLUME" line of file (a system path; created
 * empty when missing): its volume name into name and, when the buffers are
 * given, the shadow root and tokens 4 and 5 (empty when the line lacks them).
 * Each buffer holds SHADOW_CONFIG_TOKEN_SIZE bytes. Comment lines ("#", ";"),
 * lines of fewer than three words and lines over 511 characters (reported)
 * do not count. 0; 2 the file cannot be opened; 61 no such line; 22 no name
 * buffer. */
int ParseShadowVolumeConfigFileByIndex(const char *file, int index, char *name, char *shadowPath,
                                       char *token4, char *token5);

/* The index-th "VOLUME" line: name, mount path (optional) and *flags
 * (VOLUME_ENABLE_ARCHIVE_BIT, VOLUME_INHERIT_POSIX_PERMISSIONS from words 4
 * and 5). Same buffers and results as above. */
int ReadVolumeConfigFileByIndex(const char *file, int index, char *name, char *mountPath,
                                uint32_t *flags);

/* Rebuilds the table from the configuration file: the first line of each
 * volume (names compared ignoring case), at most 256. 0 when an entry was
 * stored, else the reading's result (2 or 61). */
int BuildShadowVolumeTable(void);
/* Empties the table. 0. */
int FreeShadowVolumeTable(void);

/* Pairs volume with the shadow root path and appends its line to the
 * configuration file. 22, with nothing stored or written, when the name or
 * path is empty, holds white space or the path is not absolute, the volume
 * already has a shadow, verify_shadow_root refuses the path, the path lies
 * inside (or holds) a volume's mount path or another shadow area, the table
 * is full or the line cannot be appended; 12 when memory runs out; else 0. */
int AddShadowVolumeTableEntry(const char *volume, const char *path);
/* Removes the pair (both compared ignoring case) from the table and every
 * "SHADOW_VOLUME" line of the volume from the file. 0; 22 no such pair; 2
 * the file cannot be rewritten (the table is then unchanged). */
int DeleteShadowVolumeTableEntry(const char *volume, const char *path);
/* Removes the volume's entry from the table only. 0; -1 when there is none. */
int RemoveShadowVolumeTableEntry(const char *volume);

/* Lookups. The returned text is a copy owned by the calling thread, valid
 * until that thread's next call of the same lookup (an entry may be deleted
 * by another thread at any time); NULL when nothing matches. */
const char *FindShadowVolumeTableEntry(const char *volume);     /* shadow root by name */
const char *FindShadowVolumeTableEntryByPath(const char *path); /* shadow root, exact */
const char *FindPrimaryVolumeFromShadowPath(const char *path);  /* volume name, exact */
/* 1 when some shadow root equals path ignoring case, else 0. */
int CheckShadowVolumeTableMountPathExists(const char *path);

/* 0 when path (followed through links) is a directory on a file system that
 * may hold a shadow area; 22 when it is not a directory or is on the refused
 * file system type 0x012A783C; else the errno of stat or statfs. */
int verify_shadow_root(const char *path);

#ifdef __cplusplus
}
#endif
