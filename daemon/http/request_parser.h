// The request parser: request line, header table, URL, service method, login
// hand-off and locale of one request head held in a work object.
#pragma once

#include <cstdint>

#include "core/work_object.h"

namespace lantern {

inline constexpr int kMethodCount = 15;
inline constexpr int kMaxUrlLength = 2084;
// The session cookie that carries the login token.
inline constexpr char kLoginCookieName[] = "lanternWMLlogin";
inline constexpr int kLoginCookieSize = 128;  // value and terminator
// Polled by the inventory scan page without a login.
inline constexpr char kProgressPrefix[] = "/hbxdinv/SCAN?/progress_";

// Parses the NUL-terminated head in work->requestHeader. Fills the method,
// version, header table, keep-alive flag, if-modified-since time, path and
// query (query is null when the URL has none; both point into requestHeader
// and are terminated at the end of the URL), the decoded path, the service
// method (a held reference, released first if one was left from before), the
// progress mark and the locale, which it also selects for the calling thread.
// Returns an HTTP status: 200 to go on, 400, 405, 414, or the login check's
// status.
int parseRequestMsg(WorkObject *work);

// The verb of method index, or null for an index outside the table.
const char *MethodName(int index);

// The value of query-info type in the parsed head (not terminated). False when
// the item is absent, the type is out of range or work is not a work object.
bool HeaderValue(const WorkObject *work, int type, const char **value, int *length);

// 1 and *type when token (a header name with its colon, length bytes) is one of
// the recognised names, compared without regard to case; else 0.
int mapTokenToQueryInfoType(const char *token, int length, int *type);

// Splits the URL (length bytes) into path and query and records an absolute
// URL's host as type 55. 1 on success, 0 for a URL that is neither a path nor
// http(s)://host/path. reserved is not used.
int CrackUrl(char *url, int length, int reserved, WorkObject *work);

// Parses an If-Modified-Since value (terminated at the end of its line or
// earlier) into work->ifModifiedSince (UTC seconds). Returns the position after
// the date, or null when no format matched (the time then stays 0).
const char *convertIfModifiedSinceString(WorkObject *work, const char *value);

// The login check that receives Basic credentials or the login cookie's value.
// Only for unit tests: replaces DoKVSLocalLogin (null restores it).
using LoginCheck = int (*)(WorkObject *work, const char *token, int length);
void SetLoginCheckForTests(LoginCheck check);

// Percent-decodes srcLength bytes of src into dst, writing at most dstSize - 1
// bytes and a terminator. Returns the decoded length.
int DecodePercent(const char *src, int srcLength, char *dst, int dstSize);

}  // namespace lantern
