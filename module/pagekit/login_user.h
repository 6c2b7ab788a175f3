// The login of the request as the console shows it: the leaf of a directory
// login name, and the login's name and password for pages that act for it.
#pragma once

#include <string>
#include <string_view>

#include "lantern/lantern.h"

extern "C" {

/* The request's login: *name (1024 bytes, the leaf of the login name, see
 * LeafUserName) and *password (256 bytes), both allocated here; the caller
 * wipes the password and frees both. 0; 1 when the request has no login, when
 * an argument is null or when memory runs out (both null then). */
int GetZLKAuthenticatedUser(HWORK work, char **name, char **password);

}  // extern "C"

namespace zlk {

// The leaf of a directory login name: with a trailing ".", that dot and the
// last dotted component go; then a leading "." goes and the name ends at its
// first remaining ".". ".admin.org." gives "admin".
std::string LeafUserName(std::string_view name);

}  // namespace zlk
