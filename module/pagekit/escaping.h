// Escaping of outside text for the place it goes in a page, and decoding of
// form values. Every page builds on these; none writes its own.
#pragma once

#include <string>
#include <string_view>

namespace zlk {

// Element text and quoted attribute values: & < > " '.
std::string HtmlEscape(std::string_view text);
// Inside a '...' or "..." script string: \xHH for quotes, backslash, < > &,
// backquote and control bytes; other bytes (UTF-8 included) pass.
std::string ScriptEscape(std::string_view text);
// A script string inside an HTML attribute (onclick="f('...')").
std::string ScriptInAttribute(std::string_view text);
// A path inside an href: everything but unreserved characters and "/" is
// percent-encoded, so no name can end the attribute, start a query or a
// fragment, or read as a scheme.
std::string UrlPath(std::string_view path);
// A query value: everything but unreserved characters percent-encoded.
std::string UrlQueryValue(std::string_view value);

// Decodes a form value: "+" to blank when plusIsBlank, then %-escapes. A bad
// escape stays as it is. False when the result would hold a NUL byte.
bool DecodeFormValue(std::string_view in, bool plusIsBlank, std::string &out);
// CR LF pairs become LF (a lone CR stays).
std::string DosToUnix(std::string_view text);

}  // namespace zlk
