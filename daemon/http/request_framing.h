// Strict framing of request heads and bodies, so that this daemon and any
// proxy in front of it agree on where a request ends.
#pragma once

#include <cstddef>

#include "core/work_object.h"

namespace lantern {

// True for a byte of an HTTP token (method, field name, transfer coding).
bool IsTokenChar(unsigned char c);

// The syntax of a request head (length bytes, up to and including its blank
// line or its end): a request line of exactly method, one blank, a target
// without blanks or control bytes and, unless it is a version-less line, one
// blank and "HTTP/d.d"; field lines "name: value" with a token name directly
// followed by its colon, no folded lines, no control bytes but tabs in values,
// and carriage returns only directly before a line feed. Blank lines before
// the request line are skipped. 0, 400, or 505 for a version other than 1.x.
int CheckRequestHead(const char *head, size_t length);

// The body framing a server request declares (after parsing): one
// Transfer-Encoding line of exactly "chunked", never beside a Content-Length
// and never in HTTP/1.0; at most one Content-Length. 0, 400, or 501 for a
// transfer coding this daemon does not know.
int CheckBodyFraming(const WorkObject *work);

// True when the head declares a body: a Transfer-Encoding, or a Content-Length
// other than 0.
bool DeclaresBody(const WorkObject *work);

}  // namespace lantern
