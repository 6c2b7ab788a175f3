// Real peers for the client and mail tests, each on a loopback port of its
// own: nginx with a private configuration, the SMTP sink (aiosmtpd) and the
// small reply server, both run with Debian's python3.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace lantern::test {

// A child process that prints "ready" once it serves; stopped on destruction.
class PeerProcess {
  public:
    PeerProcess() = default;
    ~PeerProcess() { stop(); }
    PeerProcess(const PeerProcess &) = delete;
    PeerProcess &operator=(const PeerProcess &) = delete;
    // Starts argv; with waitReady, waits for its "ready" line. False on failure.
    bool start(const std::vector<std::string> &argv, bool waitReady);
    void stop();
    pid_t pid() const { return pid_; }

  private:
    pid_t pid_ = -1;
    int input_ = -1;  // the child's standard input; closing it ends the SMTP sink
    int output_ = -1;
};

// The directory of a fresh private temporary tree (removed by the destructor).
class TempDir {
  public:
    TempDir();
    ~TempDir();
    const std::string &path() const { return path_; }

  private:
    std::string path_;
};

// nginx serving /conn (length-delimited, names its connection), /ssi/page.html
// (chunked for HTTP/1.1, read to the close for HTTP/1.0) and /big.bin
// (200,000 bytes of static file), plain and over TLS with a self-signed
// certificate.
class NginxPeer {
  public:
    // extra: further lines for the server block (locations of a test's own).
    bool start(const std::string &extra = "");
    int plainPort() const { return plain_; }
    int tlsPort() const { return tls_; }
    std::string bigFile() const;  // the bytes of /big.bin
    std::string ssiBody(const std::string &host) const;

  private:
    TempDir dir_;
    PeerProcess process_;
    int plain_ = 0, tls_ = 0;
};

// aiosmtpd saving each accepted message (see smtp_sink.py).
class SmtpSink {
  public:
    bool start();
    int port() const { return port_; }
    const std::string &directory() const { return dir_.path(); }
    // Names "0001".. of the messages received so far, in order.
    int messageCount() const;
    // Waits until at least count messages arrived; false on time-out.
    bool waitForMessages(int count, int seconds = 30) const;
    std::string message(int number) const;   // the .eml bytes
    std::string envelope(int number) const;  // the .env text

  private:
    TempDir dir_;
    PeerProcess process_;
    int port_ = 0;
};

class Sandbox;

std::string ReadWholeFile(const std::string &path);
std::string UrlEncode(const std::string &text);
uint32_t Fnv(const std::string &data);
// Starts a daemon with the test module on a plain and a TLS port (extra:
// further configuration lines).
void StartDaemon(Sandbox &box, int plain, int tls, const std::string &extra = "");
// The body of a GET of pathAndQuery from the daemon on port, or "status N".
std::string Page(int port, const std::string &pathAndQuery);
std::string SupportScript(const std::string &name);

}  // namespace lantern::test
