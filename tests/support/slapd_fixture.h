// A private slapd on a loopback port with a tiny directory tree: this host's
// workstation object, a file-server object, and two users, one of them a
// supervisor of both objects. The supervisor may also change the server's
// configuration (cn=config), its schema included.
#pragma once

#include <sys/types.h>

#include <string>

namespace lantern::test {

// What the tree holds besides the users.
struct SlapdTree {
    bool workstation = true;   // uamPosixWorkstation cn=<host name>
    bool server = true;        // hbxServer cn=<host name>-hbx
    bool groupSchema = false;  // the console's schema extension (web/zlk.sch)
    bool adminWrites = false;  // kAdmin may write every entry
};

class SlapdFixture {
  public:
    using Tree = SlapdTree;

    static constexpr const char *kBase = "o=zelkova";
    // Directory users; each is also a local user with the same password
    // (created by .ci/run), so that PAM accepts them too.
    static constexpr const char *kAdmin = "zlkadmin";
    static constexpr const char *kAdminPassword = "Zelkova-Admin-1";
    static constexpr const char *kUser = "zlkuser";
    static constexpr const char *kUserPassword = "Zelkova-User-1";

    // Starts slapd; check ok() (and error()) before use.
    explicit SlapdFixture(Tree tree = Tree{});
    ~SlapdFixture();
    SlapdFixture(const SlapdFixture &) = delete;
    SlapdFixture &operator=(const SlapdFixture &) = delete;

    bool ok() const { return error_.empty(); }
    const std::string &error() const { return error_; }
    int port() const { return port_; }
    std::string uri() const { return "ldap://127.0.0.1:" + std::to_string(port_); }
    std::string workstationDn() const;
    static std::string UserDn(const std::string &uid) {
        return "uid=" + uid + ",ou=users," + kBase;
    }

  private:
    std::string Ldif(const Tree &tree) const;
    std::string dir_;
    std::string host_;
    std::string error_;
    int port_ = -1;
    pid_t pid_ = -1;
};

}  // namespace lantern::test
