/*
 * lantern.h - the interface lanternd exports to the modules it loads.
 *
 * A module is a shared library named on a "load" line of lanternd.conf. It is
 * loaded with RTLD_NOW, so every function and data word below is resolved when
 * the module is loaded. Its load-time initialiser registers service methods;
 * the daemon then calls their handlers from its worker threads.
 *
 * Conventions:
 *  - Functions return Linux error numbers (0 = success) unless said otherwise;
 *    registration functions return 1/0 and put the error number in *error.
 *  - Nothing here throws, and no handler may let an exception escape.
 *  - The daemon owns work objects and service records; a module borrows them
 *    for the duration of one call and never frees them.
 */
#ifndef LANTERN_LANTERN_H
#define LANTERN_LANTERN_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define LANTERN_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define LANTERN_PRINTF(fmt, args)
#endif

/* ------------------------------------------------------------------------ */
/* Work objects                                                              */
/* ------------------------------------------------------------------------ */

/* One connection (or one outgoing client request). Opaque to modules. */
typedef struct lantern_work_object *HWORK;

/* Unique, never reused number of a work object; 0 for an invalid object. */
uint32_t HttpGetHandleID(HWORK work);

/* ------------------------------------------------------------------------ */
/* Rights words and service flags                                           */
/* ------------------------------------------------------------------------ */

#define LANTERN_RIGHT_HIGHEST 0x1u        /* first rights level */
#define LANTERN_RIGHT_SECOND 0x2u         /* second rights level */
#define LANTERN_RIGHT_LOGIN 0x4u          /* service: login required; user: logged in */
#define LANTERN_RIGHT_TLS 0x8u            /* user: the connection uses TLS */
#define LANTERN_SERVICE_BASIC_AUTH 0x40u  /* answer 401 + Basic challenge, not a redirect */
#define LANTERN_SERVICE_LARGE_BODY 0x200u /* receive big bodies in 64 KiB fragments */
#define LANTERN_RIGHT_HIDE_KEYWORD 0x400u /* keyword withheld in TOC from such users */
#define LANTERN_SERVICE_TITLE_AS_IS 0x40000u /* title already in the browser charset */
#define LANTERN_TOC_INCLUDE_FLAGS 0x8000000u /* HttpServiceMethodTOC option */
#define LANTERN_RIGHT_GROUP1 0x10000000u
#define LANTERN_RIGHT_GROUP2 0x20000000u

/* Bits of a handler's rights argument that mark a notice instead of a request. */
#define LANTERN_NOTICE_REGISTERED 0x80000000u
#define LANTERN_NOTICE_DEREGISTERED 0x40000000u

/*
 * A service handler. For a request it receives the work object, the text of
 * the URL after the keyword (or NULL) with its length, and the caller's rights
 * word; it returns an HTTP status. It is also called once with
 * (NULL, NULL, 0, LANTERN_NOTICE_REGISTERED) after registration and once with
 * LANTERN_NOTICE_DEREGISTERED at deregistration, and must then return at once.
 */
typedef int (*LanternServiceHandler)(HWORK work, const char *query, int queryLength,
                                     uint32_t rights);

/* ------------------------------------------------------------------------ */
/* Service-method registry                                                   */
/* ------------------------------------------------------------------------ */

typedef struct lantern_service_method *HSERVICE; /* opaque service record */

#define LANTERN_MAX_KEYWORD 32
#define LANTERN_TOC_SLOTS 128
#define LANTERN_FILESYSTEM_DEFAULT_ID 0xFFFFFFFFu

/* Optional navigation (table of contents) placement of a registration. */
typedef struct LanternTOCRequest {
    uint32_t slotNumber; /* 1..128 asks for that slot, 0 for any */
    uint32_t reserved;   /* not read by the registry */
    char title[128];     /* heading; when empty, filled from the node in slotNumber */
} LanternTOCRequest;

/*
 * Registers keyword (1..32 bytes, matched without regard to case) with its
 * handler. title is the display name; an empty title keeps the service out of
 * the alphabetical list and the TOC. Returns 1, or 0 with *error 22 (bad
 * arguments, duplicate keyword, TOC title taken) or 105 (no memory).
 */
int RegisterServiceMethodEx(const char *title, const char *keyword, int keywordLength,
                            LanternTOCRequest *toc, uint32_t flags, uint32_t reserved,
                            LanternServiceHandler handler, uintptr_t context, int *error);
int RegisterServiceMethod(const char *title, const char *keyword, int keywordLength,
                          LanternServiceHandler handler, uintptr_t context, int *error);

/*
 * Registers one of the two handlers that receive requests whose keyword
 * matches no service. The record whose fileSystemID equals
 * LANTERN_FILESYSTEM_DEFAULT_ID is the one used. 1, or 0 with *error 22.
 */
int RegisterFileSystemServiceMethodEx(LanternServiceHandler handler, uintptr_t context,
                                      int *error, uint32_t fileSystemID, uint32_t flags);

/* Unlinks a service; a request still inside its handler keeps the record alive
 * until it ends. 1, or 0 with *error 22. */
int DeRegisterServiceMethod(const char *title, const char *keyword, int keywordLength,
                            LanternServiceHandler handler, uintptr_t context, int *error);

/* The service for keyword, with its use count raised (the caller must drop it
 * with ReleaseServiceMethod), or NULL. */
HSERVICE FindServiceMethod(const char *keyword, int keywordLength);
void ReleaseServiceMethod(HSERVICE service);

/*
 * Alphabetical list walk. *cursor 0 starts at the first entry; on return it
 * names the next entry, or is 0 after the last. displayName needs 64 bytes,
 * keyword 33 (a length byte followed by the keyword, no terminator).
 * 1 with an entry, 0 at the end.
 */
int ListServiceMethod(uintptr_t *cursor, char *displayName, unsigned char *keyword,
                      HSERVICE *record);

/* Like ListServiceMethod from startCursor; with loginOnly set, only services
 * that require a login. displayName 64 bytes, keyword 33 bytes (zero-terminated). */
int HttpScanServiceMethods(int loginOnly, uintptr_t startCursor, char *displayName,
                           char *keyword, uintptr_t *nextCursor);

/*
 * Describes TOC entry number entry (1-based) for a user with rights into
 * buffer. entry 0xFFFFFFFF writes the number of entries + 1 as a 32-bit word.
 * 0, 22 (no such entry number), 61 (no node), 75 (buffer too small; *needed
 * says how much).
 */
int HttpServiceMethodTOC(uint32_t rights, uint32_t entry, uint32_t size, void *buffer,
                         uint32_t *needed);

/* 1 when a user with rights may use a service with flags, else 0. */
int MethodRightCheck(uint32_t serviceFlags, uint32_t userRights);

/* Passes a file-system request on to the other file-system handler.
 * Its result, 61 when there is none, 22 for a bad work object. */
int TryAlternateFileSystemMethod(HWORK work, const char *query, int queryLength,
                                 uint32_t rights);

/* The registry's keyword hash; upperOut (length bytes) receives the upper-cased name. */
uint32_t httpexpGenerateHash(const char *name, int length, char *upperOut);
uint32_t GenerateHashEx(const char *name);

/* ------------------------------------------------------------------------ */
/* MIME types and character sets                                             */
/* ------------------------------------------------------------------------ */

/* The MIME type for a file extension (without the dot; any case), or
 * "application/octet-stream". *notHtml is 0 for HTML/HTM, else 1. */
const char *returnFileType(const char *extension, int length, int *notHtml);

/* Language identifier (1..16) selecting the page charset META line; 0 = default. */
extern int LanternLanguageID;
const char *GetHTMLCharSetText(void);
int LocalToBrowserCharSet(const char *source, int length, char *destination, int *outLength);

/* ------------------------------------------------------------------------ */
/* Configuration                                                             */
/* ------------------------------------------------------------------------ */

/*
 * Looks key up in lanternd.conf. lineBuffer: at least 512 bytes of scratch.
 * *valueLength: capacity of value in, needed length on 90. lineCursor: NULL
 * for the first occurrence, or a line count walked across calls (-1 at end).
 * 0 found, 2 file cannot be opened, 22 key NULL, 61 no (further) occurrence,
 * 90 value does not fit.
 */
int lanternReadConfigureValue(char *lineBuffer, const char *key, char *value, int *valueLength,
                              int *lineCursor);
/* Appends "key value". 0, 22 (NULL argument), 2 (cannot open), 1 (write failed). */
int lanternWriteConfigureValue(const char *key, const char *value);

/* The real location of one of the system's fixed absolute paths: below the
 * LANTERN_ROOT sandbox prefix when that is set. 0, 22 (NULL), 90 (too small). */
int lanternSystemPath(const char *path, char *out, size_t outSize);

int HttpOnlyFlag(void);
int InventoryResolveNonYarlOwnerName(void);
void InitInventoryResolveNonYarlOwnerNameValue(void);

extern int allowSSLV2Certs;
extern int SupervisorOnlyFlag;
extern int allSnapInsLoaded;
extern void *zlk2hbxLoadHandle;
extern void *zlkSambaLoadHandle;

/* ------------------------------------------------------------------------ */
/* Diagnostics and debug flags                                               */
/* ------------------------------------------------------------------------ */

/* Debug line (only when debugging): console and, with DaemonDebugFlags, syslog. */
void Dprintf(const char *format, ...) LANTERN_PRINTF(1, 2);
/* Error line: always. */
void Eprintf(const char *format, ...) LANTERN_PRINTF(1, 2);
/* Writes to stream (if any) and always to the system log. Returns 0. */
int localOutputToScreen(FILE *stream, const char *format, ...) LANTERN_PRINTF(2, 3);

extern int lanterndDebug, InvDebugFlag, DBGFlag, DBGReportFlag, SHDBGFlag, SHDDBGFlag, PDBGFlag,
    MDBGFlag, THDBGFlag, NoOwnFlag, procDBGFlag, PAMFlag, ReqDbgFlag, listenDBGFlag, mailDBGFlag,
    sfcbDBGFlag, FileOffFlag, DebugDaemonFlag, GoingDownFlag, LANTERNInitializing;
extern int MethodDebug, WorkerDebug, PostDebug, PutDebug, ReplyDebug;

int GetLanternDebugFlag(void);
int GetInvDebugFlag(void);
int GetDBGFlag(void);
int GetDBGReportFlag(void);
int GetSHDBGFlag(void);
int GetSHDDBGFlag(void);
int GetPDBGFlag(void);
int GetMDBGFlag(void);
int GetTHDBGFlag(void);
int GetNoOwnFlag(void);
int GetProcDBGFlag(void);
int GetDbgSFCB(void);
int GetDebugDaemonFlag(void);

/* ------------------------------------------------------------------------ */
/* Listeners                                                                 */
/* ------------------------------------------------------------------------ */

#define LANTERN_BIND_TLS 0x8u

/* Binds address (network order) on port, or on the three default ports when
 * port is 0. Messages go to stream when given. 0, 22, 105 or the bind error. */
int HttpBind(uint32_t address, int port, uint32_t flags, const char *keyFile,
             const char *certFile, FILE *stream);
/* "a.b.c.d[:port]" to a host-order address; *port is 0 without one. 0 or 22. */
int HttpConvertStringToIPv4Address(const char *text, uint32_t *address, uint32_t *port);

extern const char *pzDeniedByFilter;

#ifdef __cplusplus
}
#endif

#endif /* LANTERN_LANTERN_H */
