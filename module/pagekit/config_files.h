// Word-per-line configuration files: "key word word ..." lines, "#" or ";"
// comments. Paths are system paths (taken below LANTERN_ROOT when it is set).
// Results: 0, 2 (file cannot be opened), 22 (missing argument), 61 (no such
// key), 90 (value does not fit; *size then holds the length needed).
#pragma once

extern "C" {

/* The file of the file-sharing server: shadow volumes and its own name. */
extern const char *const ZlkFileServerConfigPath;  // "/etc/opt/tarvek/hbxserv.conf"

/* Sets *exists to 1 and returns 0 when path opens for update, else 2. */
int ConfigFileExists(const char *path, int *exists);

/* Second word of the first line whose first word is key (case-sensitive),
 * copied into value (*size bytes). Creates a missing file empty. Without a
 * match: defaultValue, or 61 when that is null. */
int ReadConfigFileValue(const char *path, const char *key, char *value, int *size,
                        const char *defaultValue);

/* Fifth word of the "HBX FILE SERVER NAME name" line (words 1-4
 * case-insensitive) of the file server's configuration. context is unused. */
int ReadConfigFileServerNameValue(void *context, char *value, int *size);

/* Removes every "HBX FILE SERVER NAME ..." line of that file. */
int DeleteConfigFileServerNameValue(void);

/* Removes every non-comment line whose first word begins with key and, when
 * value is given, whose second word begins with value followed by white space
 * (both case-insensitive). */
int DeleteConfigFileValue(const char *path, const char *key, const char *value);

/* Append "key w1 [w2 [w3 [w4]]]\n". 22 without key or w1, 2 when the file
 * cannot be opened, 1 when the write fails. */
int WriteConfigFileValue(const char *path, const char *key, const char *value);
int WriteConfigFileValue2(const char *path, const char *key, const char *w1, const char *w2);
int WriteConfigFileValue3(const char *path, const char *key, const char *w1, const char *w2,
                          const char *w3);
int WriteConfigFileValue4(const char *path, const char *key, const char *w1, const char *w2,
                          const char *w3, const char *w4);

}  // extern "C"
