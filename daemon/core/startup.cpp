#include "core/startup.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/printers.h"
#include "core/server_name.h"
#include "core/settings.h"
#include "core/switches.h"
#include "core/watchdog.h"
#include "core/worker_pool.h"
#include "credential_token.h"
#include "http/mime.h"
#include "lang/language.h"
#include "lantern/lantern.h"
#include "login/login.h"
#include "mail/mail.h"
#include "net/address_filter.h"
#include "net/idle_connections.h"
#include "net/listeners.h"
#include "paths.h"

namespace lantern {
namespace {

constexpr const char *kProgramName = "lanternd";

// Signals are only recorded here; the starting thread runs the shutdown.
int g_signalPipe[2] = {-1, -1};
std::atomic<bool> g_shutdownRequested{false};

void RecordSignal(int) {
    int saved = errno;
    g_shutdownRequested.store(true);
    if (g_signalPipe[1] >= 0) {
        char byte = 1;
        ssize_t ignored = write(g_signalPipe[1], &byte, 1);
        (void)ignored;
    }
    errno = saved;
}

void InstallSignalHandlers() {
    if (pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) g_signalPipe[0] = g_signalPipe[1] = -1;
    struct sigaction sa {};
    sa.sa_handler = RecordSignal;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaction(sig, &sa, nullptr);
    signal(SIGQUIT, SIG_IGN);
}

void BlockSigpipe() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    int rc = pthread_sigmask(SIG_BLOCK, &set, nullptr);
    if (rc != 0) {
        printf("LANTERN: pthread_sigmask() ERROR %d.\n", rc);
        fflush(stdout);
    }
}

// Every connection costs a descriptor: take as many as the hard limit allows,
// so that a busy daemon does not run out at the distribution's soft default.
void RaiseDescriptorLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
    const rlim_t before = limit.rlim_cur;
    limit.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &limit) == 0)
        Eprintf("lanternd: descriptor limit raised from %lu to %lu",
                static_cast<unsigned long>(before), static_cast<unsigned long>(limit.rlim_cur));
}

// Waits up to seconds for a shutdown signal; true when one arrived.
bool WaitForSignal(int seconds) {
    if (g_shutdownRequested.load()) return true;
    if (g_signalPipe[0] < 0) {
        sleep(static_cast<unsigned>(seconds));
        return g_shutdownRequested.load();
    }
    pollfd pfd{g_signalPipe[0], POLLIN, 0};
    poll(&pfd, 1, seconds * 1000);
    char drain[16];
    while (read(g_signalPipe[0], drain, sizeof drain) > 0) {
    }
    return g_shutdownRequested.load();
}

void RecordServerName() {
    utsname u{};
    uname(&u);
    SetServerNodeName(u.nodename);
}

const char *TrueFalse(int flag) {
    return flag ? "True" : "False";
}

void ChangeToTmp() {
    Dprintf("set cwd to /tmp for coredumps");
    if (chdir("/tmp") != 0) Dprintf("chdir(/tmp) failed, errno %d", errno);
    // 022, not 0: files made with fopen (captured reports, module logs) must not
    // be writable by everyone; explicit modes are kept where files need them.
    umask(022);
}

// Closes listening sockets and waits for their threads to end; start-up then fails.
int FailAfterListeners(bool stopThreads) {
    if (stopThreads) {
        __atomic_store_n(&GoingDownFlag, 1, __ATOMIC_RELAXED);
        DeinitializeWatchdogThread();
    }
    CloseAllListeningSockets();
    while (LiveListeningThreads() > 0) sleep(1);
    return -1;
}

}  // namespace

int check_pidfile() {
    const std::string path = SystemPath(kPidFile);
    FILE *f = fopen(path.c_str(), "re");
    if (!f) return 0;
    char text[513];
    size_t n = fread(text, 1, 512, f);
    fclose(f);
    if (n == 0) return 0;
    text[n] = '\0';
    long pid = strtol(text, nullptr, 0);
    auto notice = [](int which) {
        fprintf(stderr,
                "A previous instance of %s was not shutdown cleanly. Ignoring old pid file. "
                "(%d)\n",
                kProgramName, which);
    };
    if (pid <= 0 || (kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)) {
        notice(1);
        return 0;
    }
    char statPath[64];
    snprintf(statPath, sizeof statPath, "/proc/%ld/stat", pid);
    FILE *stat = fopen(statPath, "re");
    if (!stat) {
        notice(2);
        return 0;
    }
    char line[1024];
    bool read = fgets(line, sizeof line, stat) != nullptr;
    fclose(stat);
    if (!read) {
        notice(3);
        return 0;
    }
    if (strstr(line, kProgramName)) {
        fprintf(stderr, "Can not start. Another copy of %s is already running.\n", kProgramName);
        exit(1);
    }
    notice(4);
    return 0;
}

int create_pidfile() {
    const std::string path = SystemPath(kPidFile);
    // Truncated, so that a longer pid left by an earlier run cannot trail the new one.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        int err = errno;
        fprintf(stderr, "%s process already running. %s already exists\n", kProgramName,
                path.c_str());
        return err;
    }
    fchmod(fd, 0644);
    char text[32];
    int length = snprintf(text, sizeof text, "%d\n", getpid());
    ssize_t written = write(fd, text, static_cast<size_t>(length));
    int err = errno;
    close(fd);
    if (written != length) {
        fprintf(stderr, "error writing pid to %s\n", path.c_str());
        return err ? err : EIO;
    }
    return 0;
}

void remove_pidfile() {
    unlink(SystemPath(kPidFile).c_str());
}

int daemonizeMe() {
    auto forkOrExit = [] {
        pid_t pid = fork();
        if (pid < 0) {
            perror("fork()");
            exit(1);
        }
        if (pid > 0) _exit(0);
    };
    forkOrExit();
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        perror("getrlimit()");
        exit(1);
    }
    if (limit.rlim_max == 0) {
        fprintf(stderr, "Max number of open file descriptors is 0!!\n");
        exit(1);
    }
    closefrom(0);
    if (setsid() < 0) {
        perror("setsid()");
        exit(1);
    }
    forkOrExit();
    ChangeToTmp();
    int fd = open("/dev/null", O_RDWR);
    if (fd >= 0) {
        dup2(fd, 0);
        dup2(fd, 1);
        dup2(fd, 2);
        if (fd > 2) close(fd);
    }
    SetConsoleStream(nullptr);
    return 0;
}

void ExitProcedure(int) {
    if (LanternGoingDown()) return;
    __atomic_store_n(&GoingDownFlag, 1, __ATOMIC_RELAXED);
    remove_pidfile();
    Dprintf("Exit routine called for Zelkova.");
    Dprintf("Shutting down listening threads...");
    ShutdownMailServices();
    CloseAllListeningSockets();
    FreeAddressFileNames();
    Dprintf("Shutting down worker threads...");
    DeinitializeOpenSSL();
    while (WakeWorkersForShutdown()) sleep(1);
    DeinitializeWatchdogThread();
    ReleaseRTags();
    DeleteLoggedInUsersList();
    ReleaseFilterTable();
    fflush(nullptr);
    _exit(1);
}

int LanternMain(int argc, char **argv) {
    // 1-3: console, single instance, switches.
    SetConsoleStream(stdout);
    check_pidfile();
    const bool foreground = ScanSwitches(argc, argv);
    if (foreground)
        ChangeToTmp();
    else
        daemonizeMe();

    // 4-7
    BlockSigpipe();
    RaiseDescriptorLimit();
    InstallSignalHandlers();
    OpenSystemLog();
    InitDebugDaemonFlag();
    Dprintf("LANTERN PID = %d, PPID = %d", getpid(), getppid());
    RecordServerName();

    // 8: key material of the credential tokens.
    if (PrepForAuthentication() != 0) {
        syslog(LOG_USER | LOG_ERR, "%s",
               "Error in generating material for connection establishment");
        return -1;
    }

    // 9: locks and the worker queue.
    if (int rc = InitializeRTags(); rc != 0) {
        Eprintf("Error allocating resource tag (0x%0x)", static_cast<unsigned>(rc));
        return -1;
    }

    // 10: TLS settings and certificates.
    SetSSLVersionAllowanceParameters();
    ConfigureCertParameters();
    SetHttpOnlyFlagValue();
    Dprintf("HttpOnlyFlag: %s", TrueFalse(HttpOnlyEnabledFlag));
    Dprintf("FileOffFlag: %s", TrueFalse(FileOffFlag));
    Dprintf("PAMFlag=%s", TrueFalse(PAMFlag));
    Dprintf("ReqDbgFlag=%s", TrueFalse(ReqDbgFlag));
    Dprintf("InventoryResolveNonYarlOwnerName: %s",
            TrueFalse(InventoryResolveNonYarlOwnerNameFlag));

    // 11-14: addresses, ports, filters, file types.
    const int addressCount = EvaluateProtocols();
    if (addressCount == 0) {
        Eprintf("There are no bound IP addresses to listen on.");
        return -1;
    }
    ClearPortTable();
    HttpBuildAddressControlFilterList();
    if (int rc = InitializeFileTypes(); rc != 0) {
        Eprintf("Error finding/building File Type Associations, ccode = 0x%0x",
                static_cast<unsigned>(rc));
        Eprintf("Make sure MIMETYP.TXT exists.");
        return -1;
    }

    // 15: the login and logout services.
    if (int rc = InitializeLoginMethod(); rc != 0)
        Eprintf("Error registering the login services, ccode = 0x%0x", static_cast<unsigned>(rc));

    // 16: PAM service file (not fatal).
    if (int rc = CheckAndSetupPAMConfigFile(); rc != 0)
        Eprintf("Error checking PAM config file, ccode = 0x%0x", static_cast<unsigned>(rc));

    // 17: browser languages (not fatal).
    if (int rc = LoadLanugageTable(); rc != 0)
        Eprintf("Error loading language config info, ccode = 0x%0x", static_cast<unsigned>(rc));
    ReadTimeoutSettings();
    ReadBodyLimitSettings();

    // 18-20: TLS library, listeners.
    if (int rc = InitializeOpenSSL(); rc != 0) {
        Eprintf("Error initializing OpenSSL for server, ccode = 0x%0x", static_cast<unsigned>(rc));
        return FailAfterListeners(false);
    }
    if (int rc = InitializeSockets(addressCount); rc != 0) {
        Eprintf("Error initializing sockets, ccode = 0x%0x", static_cast<unsigned>(rc));
        return FailAfterListeners(false);
    }
    while (ListenThreadRunning.load() < 1) {
        if (LiveListeningThreads() == 0) {
            Eprintf("Error initializing sockets, ccode = 0x%0x", 0u);
            return FailAfterListeners(false);
        }
        if (WaitForSignal(1)) return FailAfterListeners(false);
    }

    // 21-23
    if (int rc = InitHTTPConfigPage(); rc != 0) {
        Eprintf("Error initing HTTP Config Page, ccode = 0x%0x", static_cast<unsigned>(rc));
        return FailAfterListeners(true);
    }
    if (int rc = InitializeWatchdogThread(); rc != 0) {
        Eprintf("Error initing Watchdog Thread, ccode = 0x%0x", static_cast<unsigned>(rc));
        return FailAfterListeners(true);
    }
    if (int rc = InitializeWorkerThreads(); rc != 0) {
        Eprintf("Error starting Worker threads, ccode = 0x%0x", static_cast<unsigned>(rc));
        return FailAfterListeners(true);
    }
    while (WorkerThreadsRunning.load() < MaximumNumberOfWorkerThreads)
        if (WaitForSignal(1)) break;
    if (int rc = InitializeIdleConnections(); rc != 0)
        Eprintf("Idle connections keep their worker threads (error %d)", rc);

    // 24: mail services (not fatal).
    if (int rc = InitMailServices(); rc != 0)
        Eprintf("Error starting POP3 Mail services, ccode = 0x%0x", static_cast<unsigned>(rc));

    // 25-27: the pool may grow from now on; modules; pid file.
    LANTERNInitializing = 0;
    LoadModulesFromConfig();
    create_pidfile();

    // 28: the starting thread waits; a recorded signal starts the shutdown here.
    for (;;)
        if (WaitForSignal(60)) ExitProcedure(0);
}

}  // namespace lantern
