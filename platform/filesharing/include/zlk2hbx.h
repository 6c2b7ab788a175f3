/*
 * zlk2hbx.h - the file-sharing module's functions that the console binds by
 * name (dlsym on the daemon's handle of libzlk2hbx.so): the volume list and
 * its details, the shift of a file between a volume's primary and shadow
 * areas, and the duplicate-file parameters.
 *
 * Conventions: nothing throws; strings are zero-terminated; paths are the
 * paths as the configuration file writes them.
 */
#ifndef ZELKOVA_ZLK2HBX_H
#define ZELKOVA_ZLK2HBX_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Volume status bits. */
#define ZLK2HBX_STATUS_AVAILABLE 0x2u /* the mount path is a directory */
#define ZLK2HBX_STATUS_HIDDEN 0x20u
#define ZLK2HBX_STATUS_STORAGE 0x40u
#define ZLK2HBX_STATUS_ADMIN 0x20000000u /* the "_ADMIN" volume */

/* What GetVolumes hands its callback, valid for the call only. */
typedef struct Zlk2hbxVolume {
    uint32_t status;
    const char *name;
} Zlk2hbxVolume;

/* Calls callback once per volume, in configuration order ("_ADMIN" first),
 * with the context given. Returns the number of volumes, or -1 when the
 * configuration cannot be read. */
int GetVolumes(void (*callback)(const Zlk2hbxVolume *volume, void *context), void *context);

/* Details of a volume; levels 2 (paths) and 6 (paths, status and cloud
 * indicator). One block from malloc, freed by the caller with free(); NULL for
 * an unknown volume or level. */
typedef struct Zlk2hbxVolumeInformation {
    uint32_t level;
    uint32_t status;
    uint32_t cloud; /* 1: the volume is cloud tiered */
    char name[256];
    char mountPath[4096];
    char shadowPath[4096]; /* "" without a shadow area */
} Zlk2hbxVolumeInformation;
void *GetVolumeInformation(const char *volumeName, int level);

/*
 * Moves relativePath ("/dir/file") of a volume from its mount path to its
 * shadow path (moveType 0) or back (1). Regular files only, never over an
 * existing target; owner, mode, times and extended attributes are kept; the
 * copy is made under a temporary name and renamed. No link is followed below
 * either root. Returns 0 and sets *result to 0 on success; otherwise both
 * carry -13 (no space in the target area), -16 (the target refuses an
 * extended attribute) or a negative errno, and message explains. A failure
 * leaves the source as it was.
 */
int IPCShiftResource(const char *volumeName, const char *relativePath, int moveType, int reserved,
                     char *message, size_t messageSize, int *result);

/* The duplicate-file parameters "DUPLICATE_SHADOW_FILE_BROADCAST" and
 * "DUPLICATE_SHADOW_FILE_ACTION". Get: 0 and the value, 61 when it is not set,
 * 7 when it does not fit, 22 for another name. Set: 0, 22 for another name or
 * a value with a line break, or the errno of the rewrite. */
int GetSetParameterValue(const char *name, char *value, size_t valueSize);
int SetSetParameterValue(const char *name, const char *value);

#ifdef __cplusplus
}
#endif

#endif
