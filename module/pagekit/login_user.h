// The login of the request as the console shows it: the leaf of a directory
// login name, and the login's name and password for pages that act for it.
#pragma once

#include <sys/types.h>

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

// True for directory logins with supervisory rights (login flags 0x20 or
// 0x40): they act on the system's files as root.
bool PrivilegedLogin(HWORK work);

// For its lifetime, the worker's file-system identity is root's when the
// request's login is privileged, and stays the login's own otherwise.
class PrivilegedLoginIdentity {
  public:
    explicit PrivilegedLoginIdentity(HWORK work);
    ~PrivilegedLoginIdentity();
    PrivilegedLoginIdentity(const PrivilegedLoginIdentity &) = delete;
    PrivilegedLoginIdentity &operator=(const PrivilegedLoginIdentity &) = delete;

  private:
    bool switched_ = false;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
};

}  // namespace zlk
