#include "console_logins.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace lantern::test {

namespace fs = std::filesystem;

std::string ConsoleLoginsUnavailable() {
    for (const char *user : {kConsoleUser, SlapdFixture::kAdmin})
        if (!getpwnam(user)) return std::string("the local test user ") + user + " does not exist";
    if (geteuid() != 0) return "PAM checks other users' passwords only for root";
    return "";
}

void PrepareConsoleLogins(const Sandbox &box, const SlapdFixture &slapd) {
    box.writeFile("/etc/opt/tarvek/Cindrel/conf/kvs.conf",
                  "t9v.base.context=o=zelkova\nt9v.base.tree-name=FSTREE\n");
    box.writeFile("/etc/pam.d/lanternd",
                  "auth required pam_unix.so\naccount required pam_unix.so\n"
                  "session required pam_unix.so\n");
    fs::create_directories(box.path("/usr/lib"));
    fs::copy_file(KOR_MISC_LIBRARY, box.path("/usr/lib/libkor_misc.so"),
                  fs::copy_options::overwrite_existing);
    char host[65] = {};
    gethostname(host, sizeof host - 1);
    box.writeFile("/etc/opt/tarvek/Cindrel/conf/kor_misc.conf",
                  "uri " + slapd.uri() + "\nbase " + SlapdFixture::kBase +
                      "\nworkstation cn=" + host + ",ou=servers," + SlapdFixture::kBase + "\n");
    const std::string helper = box.path("/opt/tarvek/lanternd/sbin/turnstile");
    fs::create_directories(fs::path(helper).parent_path());
    fs::copy_file(TURNSTILE_BINARY, helper, fs::copy_options::overwrite_existing);
    chmod(helper.c_str(), 0755);
}

std::string ConsoleClient::Host() const {
    return "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
}

Response ConsoleClient::Exchange(const std::string &request) const {
    RawClient c(port, true);
    EXPECT_TRUE(c.connected());
    c.send(request);
    return c.readResponse(60000);
}

std::string ConsoleClient::LogIn(const std::string &user, const std::string &password) const {
    const Response r =
        Post("/_LOGIN_SERVER2_", "", "usr=" + user + "&pwd=" + password + "&Login=Login");
    const std::string key = "Set-Cookie: lanternWMLlogin=";
    const size_t at = r.raw.find(key);
    if (r.status != 302 || at == std::string::npos) return "";
    const size_t start = at + key.size();
    return "Cookie: lanternWMLlogin=" + r.raw.substr(start, r.raw.find(';', start) - start) +
           "\r\n";
}

Response ConsoleClient::Get(const std::string &rawPath, const std::string &headers) const {
    return Exchange("GET " + rawPath + " HTTP/1.1\r\n" + Host() + headers + "\r\n");
}

Response ConsoleClient::Post(const std::string &rawPath, const std::string &headers,
                             const std::string &body, const std::string &type) const {
    return Exchange("POST " + rawPath + " HTTP/1.1\r\n" + Host() + headers +
                    "Content-Type: " + type + "\r\nContent-Length: " + std::to_string(body.size()) +
                    "\r\n\r\n" + body);
}

}  // namespace lantern::test
