#include "peers.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "http_client.h"
#include "net/certificates.h"
#include "sandbox.h"

extern char **environ;

namespace lantern::test {

namespace fs = std::filesystem;

std::string ReadWholeFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string SupportScript(const std::string &name) {
    return std::string(LANTERN_SOURCE_DIR) + "/tests/support/" + name;
}

bool PeerProcess::start(const std::vector<std::string> &argv, bool waitReady) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0) return false;
    if (pipe2(out, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<char *> args;
    std::vector<std::string> store(argv);
    for (auto &a : store) args.push_back(a.data());
    args.push_back(nullptr);
    int rc = posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    input_ = in[1];
    if (rc != 0) {
        pid_ = -1;
        close(out[0]);
        return false;
    }
    bool ok = true;
    if (waitReady) {
        std::string text;
        char c;
        while (text.find("ready") == std::string::npos && read(out[0], &c, 1) == 1)
            text.push_back(c);
        ok = text.find("ready") != std::string::npos;
    }
    output_ = out[0];  // kept open: the child may still write to it
    return ok;
}

void PeerProcess::stop() {
    if (input_ >= 0) close(input_);
    if (output_ >= 0) close(output_);
    input_ = output_ = -1;
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        for (int i = 0; i < 100; ++i) {
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
}

TempDir::TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "lantern-peer-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
}

namespace {

std::string BigFileBytes() {
    std::string bytes(200000, '\0');
    uint32_t x = 12345;
    for (char &c : bytes) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 24);
    }
    return bytes;
}

void Write(const std::string &path, const std::string &content) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

bool WaitForPort(int port) {
    int fd = ConnectLoopback(port, 100);
    if (fd < 0) return false;
    close(fd);
    return true;
}

}  // namespace

std::string NginxPeer::bigFile() const {
    return BigFileBytes();
}

std::string NginxPeer::ssiBody(const std::string &host) const {
    return "<p>served to " + host + "</p>\n";
}

bool NginxPeer::start() {
    const std::string d = dir_.path();
    plain_ = FreePort();
    tls_ = FreePort();
    Write(d + "/www/big.bin", BigFileBytes());
    Write(d + "/www/ssi/page.html", "<p>served to <!--# echo var=\"host\" --></p>\n");
    fs::create_directories(d + "/tmp");
    // The daemon's own generator makes nginx's self-signed pair.
    if (lanternd_GenerateOpenSSLCertificate(2048, 2, (d + "/cert.pem").c_str(),
                                            (d + "/key.pem").c_str(), "US", "Test", "", "Peers", "",
                                            "localhost", "") != 0)
        return false;
    const std::string temp = d + "/tmp";
    Write(d + "/nginx.conf",
          "daemon off;\nmaster_process off;\nworker_processes 1;\n"
          "error_log " +
              d + "/error.log;\npid " + d +
              "/nginx.pid;\n"
              "events { worker_connections 256; }\n"
              "http {\n  access_log off;\n"
              "  client_body_temp_path " +
              temp + "; proxy_temp_path " + temp + "; fastcgi_temp_path " + temp +
              "; uwsgi_temp_path " + temp + "; scgi_temp_path " + temp +
              ";\n"
              "  types { text/html html; application/octet-stream bin; }\n"
              "  keepalive_requests 10000;\n"
              "  server {\n"
              "    listen 127.0.0.1:" +
              std::to_string(plain_) +
              ";\n"
              "    listen 127.0.0.1:" +
              std::to_string(tls_) +
              " ssl;\n"
              "    ssl_certificate " +
              d + "/cert.pem;\n    ssl_certificate_key " + d +
              "/key.pem;\n"
              "    root " +
              d +
              "/www;\n"
              "    location = /conn { default_type text/plain; return 200 \"conn=$connection "
              "req=$connection_requests\\n\"; }\n"
              "    location /ssi/ { ssi on; }\n"
              "  }\n}\n");
    if (!process_.start({"nginx", "-p", d, "-c", d + "/nginx.conf"}, false)) return false;
    return WaitForPort(plain_) && WaitForPort(tls_);
}

bool SmtpSink::start() {
    port_ = FreePort();
    return process_.start(
        {"/usr/bin/python3", SupportScript("smtp_sink.py"), std::to_string(port_), dir_.path()},
        true);
}

int SmtpSink::messageCount() const {
    int n = 0;
    for (auto &entry : fs::directory_iterator(dir_.path()))
        if (entry.path().extension() == ".eml") ++n;
    return n;
}

bool SmtpSink::waitForMessages(int count, int seconds) const {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (messageCount() >= count) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

static std::string Numbered(const std::string &dir, int number, const char *extension) {
    char name[32];
    snprintf(name, sizeof name, "/%04d%s", number, extension);
    return ReadWholeFile(dir + name);
}

std::string SmtpSink::message(int number) const {
    return Numbered(dir_.path(), number, ".eml");
}
std::string SmtpSink::envelope(int number) const {
    return Numbered(dir_.path(), number, ".env");
}

std::string UrlEncode(const std::string &text) {
    std::string out;
    for (unsigned char c : text) {
        if (isalnum(c) || c == '/' || c == '.' || c == '-' || c == '_') {
            out.push_back(static_cast<char>(c));
        } else {
            char hex[4];
            snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        }
    }
    return out;
}

uint32_t Fnv(const std::string &data) {
    uint32_t h = 2166136261u;
    for (unsigned char c : data) {
        h ^= c;
        h *= 16777619u;
    }
    return h;
}

// Starts a daemon with the test module on a plain and a TLS port.
void StartDaemon(Sandbox &box, int plain, int tls, const std::string &extra) {
    box.writeConfig("addr 127.0.0.1:" + std::to_string(plain) +
                    "\naddr 127.0.0.1:" + std::to_string(tls) +
                    " keyfile=/etc/opt/tarvek/lanternd/server.key"
                    " certfile=/etc/opt/tarvek/lanternd/server.pem\n" +
                    extra + box.installTestModule());
    box.start();
    ASSERT_TRUE(box.waitForPidFile()) << box.output();
}

std::string Page(int port, const std::string &pathAndQuery) {
    RawClient c(port);
    if (!c.send("GET " + pathAndQuery + " HTTP/1.1\r\nHost: test\r\n\r\n")) return "no connection";
    Response r = c.readResponse(60000);
    return r.status == 200 ? r.body : "status " + std::to_string(r.status);
}

}  // namespace lantern::test
