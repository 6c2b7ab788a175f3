// Starts the real console for a browser script: a private slapd (so that one
// test user is an administrator of this server), lanternd in a sandbox with
// turnstile and the console module, then runs the script with node.
// Usage: e2e_console SCRIPT SCREENSHOT_DIR [filesharing|storage|system|health].
// With "filesharing" the file-sharing stand-ins come too (see
// FileSharingFixture), with "storage" the storage system's (see
// StorageFixture), with "system" the system pages' (see SystemStandIns), with
// "health" a network of consoles to monitor (see HealthFixture). Exits 77 when
// something the test needs is missing on this machine, else with the script's
// status.
#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/swap.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>

#include "health_network.h"
#include "nagios_sandbox.h"
#include "sandbox.h"
#include "slapd_fixture.h"
#include "storage_standins.h"

extern char **environ;

namespace fs = std::filesystem;
using lantern::test::FreePort;
using lantern::test::HealthNetwork;
using lantern::test::NetnsScope;
using lantern::test::Sandbox;
using lantern::test::SlapdFixture;
using lantern::test::StorageStandIns;

namespace {

int Skip(const std::string &why) {
    std::printf("SKIPPED: %s\n", why.c_str());
    return 77;
}

void PrepareLogins(const Sandbox &box, const SlapdFixture &slapd) {
    box.writeFile("/etc/opt/tarvek/Cindrel/conf/kvs.conf",
                  "t9v.base.context=o=zelkova\nt9v.base.tree-name=E2ETREE\n");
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
    fs::permissions(helper, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
}

// The file-sharing stand-in with three volumes: VOLS, shadowed on a tmpfs
// (moves cross file systems), CLOUDY (cloud tiered) and PLAIN (no shadow);
// the merged-view stand-ins; the policy manager checking every second.
// Returns the lines to add to the daemon's configuration.
std::string FileSharingFixture(const Sandbox &box, const std::string &shadow) {
    const std::string load = box.installFileSharing();
    if (load.empty()) return {};
    for (const char *d : {"/volumes/VOLS", "/volumes/CLOUDY", "/volumes/CLOUDY-shadow",
                          "/volumes/PLAIN", "/_admin"})
        fs::create_directories(box.path(d));
    box.writeFile("/etc/opt/tarvek/hbxserv.conf",
                  "VOLUME VOLS " + box.path("/volumes/VOLS") + "\nSHADOW_VOLUME VOLS " + shadow +
                      "\nVOLUME CLOUDY " + box.path("/volumes/CLOUDY") +
                      " Cloud\nSHADOW_VOLUME CLOUDY " + box.path("/volumes/CLOUDY-shadow") +
                      "\nVOLUME PLAIN " + box.path("/volumes/PLAIN") + "\n");
    box.writeFile("/etc/opt/tarvek/zlk2hbx/parameters.conf",
                  "DUPLICATE_SHADOW_FILE_BROADCAST=0\nDUPLICATE_SHADOW_FILE_ACTION=2\n");
    const std::string pellux = std::string(LANTERN_SOURCE_DIR) + "/platform/filesharing/pellux";
    for (const auto &[from, to] :
         {std::pair{"/pelluxConfig.py", "/opt/tarvek/hbxserv/sbin/pelluxConfig.py"},
          std::pair{"/tarvek-pellux", "/etc/init.d/tarvek-pellux"}}) {
        fs::create_directories(fs::path(box.path(to)).parent_path());
        fs::copy_file(pellux + from, box.path(to), fs::copy_options::overwrite_existing);
    }
    return "ShadowPolicyInterval 1\n" + load;
}

// The storage system's stand-ins: a FUSE volume JSV whose file "<b>y.txt"
// and folder "sub" carry trustees, and the identity broker naming them (one
// name with markup in it). Returns the lines to add to the configuration.
std::string StorageFixture(const Sandbox &box, StorageStandIns &standIns) {
    const std::string load = box.installFileSharing();
    if (load.empty()) return {};
    const std::string alice = "a1000000000000000000000000000001",
                      ops = "a2000000000000000000000000000002",
                      markup = "a4000000000000000000000000000004";
    box.writeFile("/etc/opt/tarvek/zlk2hbx/identities.conf",
                  alice + " .CN=alice.OU=staff.O=corp\n" + ops + " Operators\n" + markup +
                      " .CN=<b>x&y\".O=corp\n");
    const std::string volume = box.path("/volumes/JSV"), backing = box.path("/jsv-backing");
    for (const std::string &d : {volume, backing, box.path("/_admin")}) fs::create_directories(d);
    if (!standIns.Mount(backing, volume) || !standIns.StartBroker()) return {};
    std::ofstream(volume + "/<b>y.txt") << "y";
    fs::create_directories(volume + "/sub");
    const std::string file = lantern::test::MetadataValue(alice, {{alice, 0x1FF}, {markup, 0x3}});
    const std::string folder = lantern::test::MetadataValue(ops, {{ops, 0x13}});
    if (setxattr((volume + "/<b>y.txt").c_str(), "brellow.metadata2", file.data(), file.size(),
                 0) != 0 ||
        setxattr((volume + "/sub").c_str(), "brellow.metadata2", folder.data(), folder.size(), 0) !=
            0)
        return {};
    box.writeFile("/etc/opt/tarvek/hbxserv.conf", "VOLUME JSV " + volume + "\n");
    setenv("LANTERN_E2E_VOLUME", volume.c_str(), 1);
    return load;
}

// A directory first on the daemon's PATH, in LANTERN_E2E_BIN, whose
// "shutdown" only records its arguments (one a line, in shutdown.args), so
// that the down page never reaches the real one; the script may add further
// stand-ins there. Every login may pass it: programs are checked with the
// worker's file-system identity. Returns it, or "".
std::string SystemStandIns() {
    char name[] = "/tmp/zlk-e2e-bin-XXXXXX";
    if (!mkdtemp(name)) return {};
    const std::string bin = name;
    chmod(bin.c_str(), 0755);
    const std::string shutdown = bin + "/shutdown";
    std::ofstream(shutdown) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > " << bin
                            << "/shutdown.args\necho shutdown stand-in\n";
    if (chmod(shutdown.c_str(), 0755) != 0) {
        fs::remove_all(bin);
        return {};
    }
    const char *path = getenv("PATH");
    setenv("PATH", (bin + ":" + (path ? path : "/usr/bin:/bin")).c_str(), 1);
    setenv("LANTERN_E2E_BIN", bin.c_str(), 1);
    return bin;
}

// The console under test in the health network's home namespace (where this
// program then runs, and slapd and the browser with it), with its own Nagios;
// nmap asks the network's dnsmasq for names. Sets the script's variables;
// returns the lines to add to the configuration.
std::string HealthFixture(const Sandbox &box, HealthNetwork &network) {
    if (!network.startHomeNagios(box, 0)) return {};
    box.writeFile("/bin/nmap", "#!/bin/sh\nexec /usr/bin/nmap --dns-servers " +
                                   network.homeAddress() + " \"$@\"\n");
    chmod(box.path("/bin/nmap").c_str(), 0755);
    const char *path = getenv("PATH");
    setenv("PATH", (box.path("/bin") + ":" + (path ? path : "/usr/bin:/bin")).c_str(), 1);
    const char *icons[] = {"ZLKstatus_normal.png", "ZLKstatus_warning.png",
                           "ZLKstatus_critical.png"};
    std::string agents = "[";
    for (int i = 0; i < HealthNetwork::kAgents; ++i)
        agents += std::string(i ? "," : "") + "{\"name\":\"" + HealthNetwork::agentName(i) +
                  "\",\"address\":\"" + network.agentAddress(i) + "\",\"icon\":\"" + icons[i] +
                  "\"}";
    setenv("LANTERN_E2E_AGENTS", (agents + "]").c_str(), 1);
    setenv("LANTERN_E2E_SUBNET", network.subnet().c_str(), 1);
    setenv("LANTERN_E2E_NAGIOS_STATE", box.path("/nagios/state").c_str(), 1);
    // Items checked every second; a lost agent noticed within 4 s, time
    // enough for the three pings of a click on a ping item.
    return "NagiosConfig /nagios/nagios.cfg\nHealthTimeScale 10\nHealthPollTimeout 4\n";
}

// Runs node with the script (argument vector, no shell); its exit status.
// A script may restart the daemon through its control script, which waits
// for the old daemon to be gone: it is reaped here as soon as it ends.
int RunNode(const std::string &script, Sandbox &box) {
    std::string node = "node";
    char *argv[] = {node.data(), const_cast<char *>(script.c_str()), nullptr};
    pid_t pid;
    if (posix_spawnp(&pid, "node", nullptr, nullptr, argv, environ) != 0) {
        std::perror("node");
        return 1;
    }
    int status = 0;
    for (;;) {
        const pid_t ended = waitpid(pid, &status, WNOHANG);
        if (ended == pid) break;
        if (ended < 0 && errno != EINTR) return 1;
        if (box.pid() > 0)
            box.waitExit(1);
        else
            usleep(100000);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

}  // namespace

int main(int argc, char **argv) {
    const bool fileSharing = argc == 4 && std::string(argv[3]) == "filesharing";
    const bool storage = argc == 4 && std::string(argv[3]) == "storage";
    const bool system = argc == 4 && std::string(argv[3]) == "system";
    const bool health = argc == 4 && std::string(argv[3]) == "health";
    if (argc != 3 && !fileSharing && !storage && !system && !health) {
        std::fprintf(stderr,
                     "usage: %s SCRIPT SCREENSHOT_DIR [filesharing|storage|system|health]\n",
                     argv[0]);
        return 2;
    }
    const fs::path script = fs::absolute(argv[1]);
    if (!fs::exists("/usr/bin/chromium")) return Skip("/usr/bin/chromium is not installed");
    if (!fs::exists(script.parent_path() / "node_modules/playwright-core"))
        return Skip("run: npm ci --prefix tests/e2e");
    for (const char *user : {"zlktest", SlapdFixture::kAdmin, SlapdFixture::kUser})
        if (!getpwnam(user))
            return Skip(std::string("the local test user ") + user + " does not exist");
    if (geteuid() != 0) return Skip("PAM checks other users' passwords only for root");

    // Declared first: the network outlives everything started in it.
    std::unique_ptr<HealthNetwork> network;
    std::unique_ptr<NetnsScope> home;
    if (health) {
        if (!fs::exists(lantern::test::kNagiosBinary)) return Skip("nagios4 is not installed");
        if (!fs::exists("/usr/bin/nmap")) return Skip("nmap is not installed");
        network = std::make_unique<HealthNetwork>();
        if (network->unavailable()) return Skip(network->error());
        if (!network->ok() || !network->startAgents({0, 1, 2})) {
            std::fprintf(stderr, "%s\n", network->error().c_str());
            return 1;
        }
        home = std::make_unique<NetnsScope>(network->home());
        if (!home->entered()) return 1;
    }
    SlapdFixture slapd;
    if (!slapd.ok()) return Skip("slapd: " + slapd.error());
    // Declared before the sandbox: unmounted after its daemon has stopped.
    std::unique_ptr<StorageStandIns> standIns;
    Sandbox box;
    PrepareLogins(box, slapd);
    std::string load = box.installConsole();
    if (load.empty()) return Skip("the console module or its web files are not built");
    // The shadow area lives on a tmpfs; removed whatever the script's end.
    std::string shadow;
    if (fileSharing) {
        char area[] = "/dev/shm/zlk-e2e-shadow-XXXXXX";
        if (!mkdtemp(area)) return Skip("no tmpfs at /dev/shm");
        shadow = area;
        const std::string sharing = FileSharingFixture(box, shadow);
        if (sharing.empty()) {
            fs::remove_all(shadow);
            return Skip("the file-sharing stand-in is not built");
        }
        load = sharing + load;
        setenv("LANTERN_E2E_SHADOW", shadow.c_str(), 1);
    }
    if (storage) {
        standIns = std::make_unique<StorageStandIns>(box.root());
        const std::string sharing = StorageFixture(box, *standIns);
        if (sharing.empty()) return Skip("the storage stand-ins did not start (FUSE?)");
        load = sharing + load;
    }
    std::string bin;
    if (system && (bin = SystemStandIns()).empty()) return Skip("no directory for the stand-ins");
    if (health) {
        const std::string monitoring = HealthFixture(box, *network);
        if (monitoring.empty()) {
            std::fprintf(stderr, "this console's Nagios did not start\n");
            return 1;
        }
        load = monitoring + load;
    }
    const int plain = FreePort(), tls = FreePort();
    box.writeConfig("addr 127.0.0.1:" + std::to_string(plain) +
                    "\naddr 127.0.0.1:" + std::to_string(tls) +
                    " keyfile=/etc/opt/tarvek/lanternd/server.key"
                    " certfile=/etc/opt/tarvek/lanternd/server.pem\nnoyarl\n" +
                    load);
    box.start();
    if (!box.waitForPidFile()) {
        std::fprintf(stderr, "lanternd did not start:\n%s\n", box.output().c_str());
        return 1;
    }
    const std::string url = "https://127.0.0.1:" + std::to_string(tls);
    setenv("LANTERN_E2E_URL", url.c_str(), 1);
    setenv("LANTERN_E2E_SCREENSHOTS", argv[2], 1);
    setenv("LANTERN_E2E_ADMIN", SlapdFixture::kAdmin, 1);
    setenv("LANTERN_E2E_ADMIN_PASSWORD", SlapdFixture::kAdminPassword, 1);
    setenv("LANTERN_E2E_SANDBOX", box.root().c_str(), 1);
    setenv("LANTERN_E2E_DAEMON", LANTERND_BINARY, 1);
    setenv("LANTERN_E2E_KVSSCH", KVSSCH_BINARY, 1);
    setenv("LANTERN_E2E_SOURCE", LANTERN_SOURCE_DIR, 1);
    const int code = RunNode(script.string(), box);
    if (!shadow.empty()) fs::remove_all(shadow);
    if (!bin.empty()) {
        // Whatever the script's end, its swap file is off before the sandbox goes.
        ::swapoff(box.path("/zlk-e2e.swap").c_str());
        fs::remove_all(bin);
    }
    if (code != 0) std::fprintf(stderr, "daemon output:\n%s\n", box.output().c_str());
    return code;
}
