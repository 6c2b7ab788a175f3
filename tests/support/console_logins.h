// What the console's page tests share: whether real PAM and directory logins
// can run here, the sandbox's login files, and requests over one TLS port
// with a login's cookie.
#pragma once

#include <string>

#include "http_client.h"
#include "sandbox.h"
#include "slapd_fixture.h"

namespace lantern::test {

// The local test user with a password that PAM checks.
inline constexpr char kConsoleUser[] = "zlktest";
inline constexpr char kConsoleUserPassword[] = "Zelkova-Test-1";

// Why logins of kConsoleUser and the directory administrator cannot be
// tested here (a missing local user, not root), or "".
std::string ConsoleLoginsUnavailable();

// Lays out what logins need in box: the PAM service, the tree name, the
// directory stand-in pointed at slapd, and the login helper.
void PrepareConsoleLogins(const Sandbox &box, const SlapdFixture &slapd);

inline constexpr char kFormType[] = "application/x-www-form-urlencoded";

// Requests over TLS to one port of the console.
struct ConsoleClient {
    int port = 0;

    std::string Host() const;  // "Host: 127.0.0.1:<port>\r\n"
    Response Exchange(const std::string &request) const;
    // "Cookie: lanternWMLlogin=...\r\n", or "" when the login is refused.
    std::string LogIn(const std::string &user, const std::string &password) const;
    // headers: the cookie line and any others, each ending in CRLF.
    Response Get(const std::string &rawPath, const std::string &headers) const;
    Response Post(const std::string &rawPath, const std::string &headers, const std::string &body,
                  const std::string &type = kFormType) const;
};

}  // namespace lantern::test
