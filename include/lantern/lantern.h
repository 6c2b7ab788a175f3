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
 *    The numbers below are <errno.h>'s: 2 ENOENT, 12 ENOMEM, 13 EACCES,
 *    22 EINVAL, 61 ENODATA (no more data), 75 EOVERFLOW (buffer too small),
 *    90 EMSGSIZE, 98 EADDRINUSE, 105 ENOBUFS, 108 ESHUTDOWN, 114 EALREADY.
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

#define LANTERN_RIGHT_HIGHEST 0x1u           /* first rights level */
#define LANTERN_RIGHT_SECOND 0x2u            /* second rights level */
#define LANTERN_RIGHT_LOGIN 0x4u             /* service: login required; user: logged in */
#define LANTERN_RIGHT_TLS 0x8u               /* user: the connection uses TLS */
#define LANTERN_SERVICE_BASIC_AUTH 0x40u     /* answer 401 + Basic challenge, not a redirect */
#define LANTERN_SERVICE_LARGE_BODY 0x200u    /* receive big bodies in 64 KiB fragments */
#define LANTERN_RIGHT_HIDE_KEYWORD 0x400u    /* keyword withheld in TOC from such users */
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
int RegisterFileSystemServiceMethodEx(LanternServiceHandler handler, uintptr_t context, int *error,
                                      uint32_t fileSystemID, uint32_t flags);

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
int HttpScanServiceMethods(int loginOnly, uintptr_t startCursor, char *displayName, char *keyword,
                           uintptr_t *nextCursor);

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
int TryAlternateFileSystemMethod(HWORK work, const char *query, int queryLength, uint32_t rights);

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

/* Generates an RSA key of keySize bits (at least 2048; fewer are raised) and
 * a self-signed SHA-256 certificate valid for days, written to keyPath (mode
 * 0400) and certPath. Empty locality, unit, commonName and email are left
 * out of the subject; commonName is also the certificate's subjectAltName.
 * 0, -2 (no key path), -3 (no certificate path), -4 (country, state or
 * organization empty), or -1 when generation or writing fails. */
int lanternd_GenerateOpenSSLCertificate(int keySize, int days, const char *certPath,
                                        const char *keyPath, const char *country, const char *state,
                                        const char *locality, const char *organization,
                                        const char *unit, const char *commonName,
                                        const char *email);

int HttpOnlyFlag(void);
int InventoryResolveNonYarlOwnerName(void);
void InitInventoryResolveNonYarlOwnerNameValue(void);

extern int allowSSLV2Certs;
extern int SupervisorOnlyFlag;
extern int allSnapInsLoaded;
extern void *zlk2hbxLoadHandle;
extern void *zlkSambaLoadHandle;

/* ------------------------------------------------------------------------ */
/* Credential tokens                                                         */
/* ------------------------------------------------------------------------ */

/*
 * The daemon's login cookie holds a credential token: base64 (no line breaks)
 * of the AES-128-CBC encryption of "user:password" under this machine's key.
 *
 * uuencode: encrypts length bytes (at most 255) and encodes them into output,
 * which must hold 345 bytes. Returns the token length with output terminated,
 * or 0 with output empty.
 * uudecode: skips leading blanks and tabs, decodes and decrypts length
 * characters of token into output, which must hold length + 1 bytes. Returns
 * the text length with output terminated, or 0 with output empty when the
 * token was not made by this machine's uuencode.
 */
int uuencode(const unsigned char *bytes, int length, char *output);
int uudecode(const char *token, int length, char *output);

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

/* GoingDownFlag is set once by the shutdown and polled by every thread, the
 * daemon's and the modules': read it through this (an atomic load). */
static inline int LanternGoingDown(void) {
    return __atomic_load_n(&GoingDownFlag, __ATOMIC_RELAXED);
}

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
/* The request: parsed head and query functions                              */
/* ------------------------------------------------------------------------ */

/* Query-info types for HttpQueryInfo (0..67). */
#define HTTP_QUERY_CONTENT_TYPE 1
#define HTTP_QUERY_CONTENT_LENGTH 5
#define HTTP_QUERY_VERSION 18
#define HTTP_QUERY_RAW_HEADERS 22
#define HTTP_QUERY_CONNECTION 23
#define HTTP_QUERY_ACCEPT_LANGUAGE 27
#define HTTP_QUERY_AUTHORIZATION 28
#define HTTP_QUERY_IF_MODIFIED_SINCE 32
#define HTTP_QUERY_REFERER 35
#define HTTP_QUERY_USER_AGENT 39
#define HTTP_QUERY_COOKIE 44
#define HTTP_QUERY_REQUEST_METHOD 45
#define HTTP_QUERY_HOST 55
#define HTTP_QUERY_TRANSFER_ENCODING 63
#define HTTP_QUERY_MAX 67

/* Method indexes returned by HttpReturnRequestMethod. */
#define LANTERN_METHOD_GET 0
#define LANTERN_METHOD_HEAD 1
#define LANTERN_METHOD_POST 2
#define LANTERN_METHOD_PUT 3

/*
 * Copies the value of request item type into buffer. *size: capacity in,
 * value length out (a terminator is added only when it fits). 0, 61 (not
 * present), 75 (too small; *size = length needed), 22 (bad handle or type).
 */
int HttpQueryInfo(HWORK work, uint32_t type, void *buffer, uint32_t *size);
int HttpReturnRequestMethod(HWORK work, uint32_t *methodIndex);            /* 1 or 0 */
int HttpReturnHeaderVersion(HWORK work, uint32_t *major, uint32_t *minor); /* 1 or 0 */
const char *HttpReturnLocaleString(HWORK work);
/* The decoded path (2048 bytes) and a per-request scratch area of 2084 bytes. 0 or 22. */
int HttpReturnPathBuffers(HWORK work, uint32_t *size, char **decodedPath, char **scratch);
/* The undecoded URL path, terminated. 0, 75, 22. */
int HttpReturnRawRequest(HWORK work, uint32_t size, char *buffer);
const char *HttpReturnHttpString(HWORK work); /* "https" or "http" */
int HttpSetContext(HWORK work, uintptr_t value);
int HttpGetContext(HWORK work, uintptr_t *value);
/* The daemon's local addresses and alternate port. 1 and the count, or 0. */
int HttpStackIpInformation(uint32_t reserved, void *ignored, uint32_t *count,
                           const uint32_t **addresses, uint32_t *alternatePort);

/* Percent-decodes srcLength bytes of src into dst (terminated); returns the terminator. */
char *HttpUnConvertName(const char *src, char *dst, int srcLength);
/* Escapes blank, "#" and "%" for a URL; dst holds 3 x src. Returns the terminator. */
char *HTMLConvertName(const char *src, char *dst, int srcLength);
/* Pair number index of "name=value&..." (or ";"). 0, 22, 61, 75. */
int HttpParseBuffer(const char *buffer, int index, char *name, int *nameSize, char *value,
                    int *valueSize, const char **next);
/* The value of the pair called name (case matters). 0, 22, 61, 75. */
int HttpFindNameAndValue(const char *buffer, const char *name, char *value, int *valueSize);
/* memcpy returning the position after the copy in dst. */
char *RCMovB(const void *src, void *dst, int count);

/* ------------------------------------------------------------------------ */
/* Request bodies and the transmit area                                      */
/* ------------------------------------------------------------------------ */

/* The next piece of the request body. 0, 22, 61 (no more), or a receive error. */
int HttpReturnPostDataBuffer(HWORK work, char **buffer, uint32_t *length);
int HttpReturnPutDataBuffer(HWORK work, uint32_t *contentLength, uint32_t *remaining, char **data,
                            uint32_t *received);
/* Free room in the transmit data area, or NULL once the response ended. */
char *HttpReturnDataAvailBuffer(HWORK work, uint32_t *length);
/* Sends what is queued, then lends the whole 12288-byte transmit area, or NULL. */
char *HttpReturnDataTxBuffer(HWORK work, uint32_t *length);
/* Sends length bytes from the transmit area. 0, 22, 13, 108 or the send error. */
int HttpSendDataTxBuffer(HWORK work, uint32_t length);

/* ------------------------------------------------------------------------ */
/* Responses                                                                 */
/* ------------------------------------------------------------------------ */

/* Header functions: 0, 22 (bad object), 13 (wrong state), 114 (already open),
 * 105 (header area full), 75 (cookie too large). */
int HttpOpenResponseHeaderTag(HWORK work, int status);
int HttpAddResponseHeaderTags(HWORK work, const char *bytes, int length);
int HttpAddResponseHeaderDateTag(HWORK work);
int HttpAddResponseHeaderLocationTag(HWORK work, const char *hostAndPath);
int HttpAddResponseHeaderContentLengthTag(HWORK work, uint32_t high, uint32_t low);
int HttpAddResponseHeaderLastModifiedTag(HWORK work, int64_t secondsSinceEpoch);
int HttpAddResponseHeaderContentTypeTag(HWORK work, const char *nameOrExtension, int length,
                                        int *notHtml);
int HttpAddResponseHeaderStringContentType(HWORK work, const char *line);
int HttpAddResponseHeaderSetCookieTag(HWORK work, const char *cookie, int length);
int HttpAddResponseHeaderTransferEncodingChunked(HWORK work);
int HttpSendResponseHeader(HWORK work);
int HttpResetReply(HWORK work);
/* Content-type lines 0..11 (see the table in the daemon's documentation). */
const char *HttpReturnString(int index);

/* Body data: buffered in the work object, sent in pieces (chunked on kept-alive
 * HTTP/1.1 connections). 0, 22, 13, 75, 108 or a send error. */
int HttpSendDataSprintf(HWORK work, const char *format, ...) LANTERN_PRINTF(2, 3);
int HttpSendDataResponse(HWORK work, const void *bytes, int length);
int HttpSendDataResponseNoCopy(HWORK work, const void *bytes, int length);
int HttpSendDataFlush(HWORK work);
int HttpEndDataResponse(HWORK work);
int HttpSendWMLDocumentPrologue(HWORK work);

/* Ready-made answers. */
int HttpSendSuccessfulResponse(HWORK work, const char *contentTypeLine);
int HttpSendSuccessfulResponseNoCache(HWORK work, const char *contentTypeLine);
int HttpSendPackage(HWORK work, const void *bytes, int length);
int HttpSendErrorPackageResponse(HWORK work, int status, const void *bytes, int length);
int HttpSendErrorResponse(HWORK work, int status);

/* Copy of everything a handler sends, into a file. */
int HttpFileOn(HWORK work, const char *path);
int HttpFileOff(HWORK work);
int HttpFilePause(HWORK work, int pause);
int HttpFileWrite(HWORK work, const void *bytes, int length);
int HttpFileSprintf(HWORK work, const char *format, ...) LANTERN_PRINTF(2, 3);

/* ------------------------------------------------------------------------ */
/* Request log and diagnostics                                               */
/* ------------------------------------------------------------------------ */

extern int HttpLoggerActiveFlag;
extern int HttpIgnoreErrorsLogger;

/* Log levels 0..9 ("Emergency" .. "Debug") and field indexes 0..35 ("LANG" .. "MSG"). */
#define LANTERN_LOG_USAGE 6
#define LANTERN_LOG_DEBUG 9

/* One request-log line to the system log; values follow, one per field index
 * (int for number fields, const char * for text fields). 0, 2 (level), 3 (field). */
int HttpLogEntry(void *logger, int level, int reserved, const char *programTag, int fieldCount,
                 const int *fieldIndexes, ...);
/* Client (Src) or local (Dest) address in network order, port in host order,
 * and their texts (16 and 6 bytes). Any output may be NULL. 0 or 22. */
int HttpExtractSrcAddress(HWORK work, uint32_t *address, uint32_t *port, char *addressText,
                          char *portText);
int HttpExtractDestAddress(HWORK work, uint32_t *address, uint32_t *port, char *addressText,
                           char *portText);
void LDump(const char *buffer, int length);
void BDump(const char *title, const void *buffer, int length);
/* The translated text of message (the message itself without a translation). */
const char *HttpLnxMSG(const char *message);
int OutputToScreenWithAttribute(FILE *stream, int attribute, const char *format, ...)
    LANTERN_PRINTF(3, 4);

/* ------------------------------------------------------------------------ */
/* HTTP client                                                               */
/* ------------------------------------------------------------------------ */

/*
 * Calls to other HTTP servers, in this order: HttpClientOpen, HttpConnect,
 * HttpOpenRequest, the HttpAddRequestHeader* calls, HttpSendRequest,
 * HttpGetReply, HttpReadResponseData until it gives 61, HttpCloseConnection,
 * HttpClientClose. A connection is a work object (HWORK) with the client bit:
 * besides the calls below, HttpAddResponseHeaderTags and
 * HttpAddResponseHeaderContentLengthTag add request header lines, the body
 * data calls (HttpSendDataResponse, ...) write request body data, and
 * HttpQueryInfo reads the reply's headers once HttpGetReply has succeeded
 * (types 18, 19 and 20 give the reply's version, status code and status text).
 * One connection must not be used from two threads at once: after an
 * asynchronous call, touch it only from its callback or after the callback ran.
 */
typedef struct lantern_http_client *HCLIENT;

/* Called when an asynchronous phase ends, on a worker thread: result is 0 or
 * the error number, replyStatus the reply's HTTP status (0 before a reply).
 * The callback may start the next phase on the same connection or close it. */
typedef void (*LanternClientCallback)(uintptr_t context, HWORK connection, int result,
                                      int replyStatus, uintptr_t reserved);

#define LANTERN_CONNECT_TLS 0x8u
#define LANTERN_CLIENT_OPTION_SEND_TIMEOUT 3u /* uint32_t seconds, 0 = none */
/* uint32_t seconds a reply may keep the client waiting between bytes; 0 = the
 * daemon's RequestHeaderTimeout (60 s by default). */
#define LANTERN_CLIENT_OPTION_RECEIVE_TIMEOUT 4u
#define LANTERN_CLIENT_USER_AGENT "Brellow HTTP Client API Version 0.1"

/* A client record (name cut to 63 characters). accessType, reserved1 and
 * reserved2 must be 0 and service non-NULL (kept, never called). NULL with
 * *error 22 or 105. */
HCLIENT HttpClientOpen(const char *name, uint32_t accessType, const void *unused, void *service,
                       uintptr_t reserved1, uintptr_t reserved2, int *error);
/* Waits until the client has no open connection, then frees it. tag must be
 * non-NULL; flag is not used. 0 or 22. */
int HttpClientClose(HCLIENT client, const void *tag, uint32_t flag);

/* A connection to host (dotted address or name, up to 256 characters) and
 * port; flags LANTERN_CONNECT_TLS for TLS. Nothing is sent yet. NULL with
 * *error 22 (bad arguments, closing client, unknown host) or 105. */
HWORK HttpConnect(HCLIENT client, const char *host, uint32_t port, uint32_t flags, int *error);

/* Starts the request header: "method path version" (version NULL for
 * "HTTP/1.1"), optional Referer and Accept (NULL-ended list) lines, and Host.
 * After a finished request the connection can carry the next one. 0, 22 (bad
 * object or argument, CR or LF in a value), 13 (busy or header already
 * started), 105 (header longer than 8191 bytes). */
int HttpOpenRequest(HWORK connection, const char *method, const char *path, const char *version,
                    const char *referer, const char *const *accept);
/* User-Agent line (agent NULL for the default). 0, 13 (already added, header
 * not open), 22, 105. */
int HttpAddRequestHeaderUserAgentTag(HWORK connection, const char *agent);
/* Authorization: Basic with the daemon's credential token for user:password.
 * 0, 13, 22, 105 (user and password longer than the token allows). */
int HttpAddRequestHeaderAuthorizationBasic(HWORK connection, const char *user,
                                           const char *password);
/* Sends the request body chunked. 0, 13, 105. */
int HttpAddRequestHeaderTransferEncodingChunked(HWORK connection);

/*
 * Sends the request header with data (length bytes, may be NULL; a
 * Content-Length line is added when the header has no framing of its own).
 * Without callback: connects, sends in the calling thread and returns 0 or
 * the error (errno, or the TLS library's code). With callback: returns 0 at
 * once; the callback gets the result. 13 when the header was sent or not
 * opened or the connection is busy, 22 for a bad object.
 */
int HttpSendRequest(HWORK connection, const void *data, uint32_t length, uintptr_t context,
                    LanternClientCallback callback);
/*
 * Ends the request (sending it first when needed) and reads the reply head
 * and body. Without callback: 0 and *status, or the error (400 for a reply
 * that is not HTTP, -1 when the server closed early, errno). With callback:
 * 0 at once; the callback gets the result and status. 13 when no request is
 * open, a reply was already read or the connection is busy; 22 bad object.
 */
int HttpGetReply(HWORK connection, int *status, uintptr_t context, LanternClientCallback callback);
/* The next piece of the reply body (owned by the connection, valid until the
 * next call). reserved1 and reserved2 must be 0 (else 22). 0, 13 (no reply
 * yet), 61 (no more), or a receive error. */
int HttpReadResponseData(HWORK connection, char **buffer, uint32_t *length, uintptr_t reserved1,
                         uintptr_t reserved2);
/* Options LANTERN_CLIENT_OPTION_SEND_TIMEOUT and _RECEIVE_TIMEOUT; *size at
 * least 4 (set to 4). 0 or 22. */
int HttpQueryOption(HWORK connection, uint32_t option, void *value, uint32_t *size);
/* Options LANTERN_CLIENT_OPTION_SEND_TIMEOUT and _RECEIVE_TIMEOUT, size 4.
 * 0 or 22. */
int HttpSetOption(HWORK connection, uint32_t option, const void *value, uint32_t size);
/* Sends request body data after the header (chunk-framed when chunked). 0,
 * 22, 13 (header not sent, request ended, busy), or the send error. */
int HttpWriteRequestData(HWORK connection, const void *data, uint32_t length, uintptr_t context,
                         LanternClientCallback callback);
/* Waits until an asynchronous phase has ended (its callback returned), then
 * closes and frees the connection. May be called from the connection's own
 * callback. 0 or 22. */
int HttpCloseConnection(HWORK connection);

/* ------------------------------------------------------------------------ */
/* Mail                                                                      */
/* ------------------------------------------------------------------------ */

#define LANTERN_MAIL_MAX_RECIPIENTS 8

/*
 * Sends a mail through the configured "mailserver" (the second such line is
 * the alternate). recipients: recipientCount addresses, or NULL for the
 * configured "mailto" list. from: used unless "mailfrom" is configured (the
 * host name when neither). message: the text (up to 1023 bytes), or "@" and
 * the path of a file to attach (".htm"/".html" files go as text/html).
 * Addresses, sender and subject: up to 127 characters, no CR or LF.
 * synchronous: deliver in the calling thread and return the result (0, the
 * failing SMTP reply code or an error number); else queue it and return 0.
 * 22 bad arguments or shutting down, 105 out of memory, 1001 not started.
 */
int SMTPSendMailgram(int synchronous, int recipientCount, const char *const *recipients,
                     const char *from, const char *sender, const char *subject,
                     const char *message);

/* ------------------------------------------------------------------------ */
/* Login                                                                     */
/* ------------------------------------------------------------------------ */

/* Login flags of a user (HttpGetLoginInfoFlags). */
#define LANTERN_LOGIN_PRIVILEGED 0x20u     /* the directory grants supervisory rights */
#define LANTERN_LOGIN_PRIVILEGED_TOO 0x40u /* set together with 0x20 */

/*
 * The logged-in user's name and password as typed at login, copied without
 * terminators; *nameSize and *passwordSize: capacity in, length out. Any
 * pointer may be NULL (a size without its buffer asks for the length only).
 * *codePage: the Windows code page of the browser's language, 0 when unknown.
 * 0; 75 when a buffer is too small (sizes still set); 61 when the request has
 * no login; 22 for a bad or client work object; 500 when the stored
 * credentials cannot be read. The caller should wipe the password after use.
 */
int serviceGetUserLoginInfo(HWORK work, char *name, uint32_t *nameSize, char *password,
                            uint32_t *passwordSize, uint32_t *codePage);
/* The logged-in user's UID and GID, or the daemon's own without a login.
 * Either pointer may be NULL. 0, or -1 for a bad work object. */
int HttpGetLoginIdentity(HWORK work, uint32_t *uid, uint32_t *gid);
/* The login's flags (LANTERN_LOGIN_* and the rights bits the daemon adds);
 * 0 without a login, for a bad work object, or for an unauthenticated
 * progress poll. */
uint32_t HttpGetLoginInfoFlags(HWORK work);
/* Writes the full address of the login page ("https://host:port/_LOGIN_SERVER_")
 * into buffer (size bytes). 200, 400 when it does not fit, 22 for bad arguments. */
int HttpReturnLoginServiceTagString(HWORK work, char *buffer, uint32_t size);

/* ------------------------------------------------------------------------ */
/* Listeners                                                                 */
/* ------------------------------------------------------------------------ */

#define LANTERN_BIND_TLS 0x8u

/* Binds address (network order) on port, or on the three default ports when
 * port is 0. Messages go to stream when given. 0, 22, 105 or the bind error. */
int HttpBind(uint32_t address, int port, uint32_t flags, const char *keyFile, const char *certFile,
             FILE *stream);
/* "a.b.c.d[:port]" to a host-order address; *port is 0 without one. 0 or 22. */
int HttpConvertStringToIPv4Address(const char *text, uint32_t *address, uint32_t *port);

extern const char *pzDeniedByFilter;

#ifdef __cplusplus
}
#endif

#endif /* LANTERN_LANTERN_H */
