// The traffic light: this server's health as one number, from the local
// Nagios installation's service statistics.
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>

#include "health_internal.h"
#include "health_pages.h"
#include "health_rules.h"
#include "pagekit/command_runner.h"

namespace zlk::health {
namespace {

constexpr char kDefaultNagiosConfig[] = "/etc/nagios4/nagios.cfg";
// Requests that arrive while the tool runs, or within this long after it
// ended, share its answer: a burst of polls runs it once, not once each.
constexpr int64_t kShareMs = 1000;

// The setting "NagiosConfig" (the main Nagios configuration), below the
// sandbox prefix.
std::string NagiosConfigPath() {
    char line[512], value[1024];
    int length = sizeof value;
    std::string configured = kDefaultNagiosConfig;
    if (lanternReadConfigureValue(line, "NagiosConfig", value, &length, nullptr) == 0 &&
        value[0] == '/')
        configured = value;
    char real[4096];
    if (lanternSystemPath(configured.c_str(), real, sizeof real) != 0) return configured;
    return real;
}

// Runs the statistics tool (its Debian name when the usual one is missing)
// and reads its "Services" line through a pipe.
int RunNagiosStats() {
    const std::string config = NagiosConfigPath();
    std::optional<ServiceCounts> counts;
    bool started = false;
    for (const char *tool : {"nagiostats", "nagios4stats"}) {
        int status = 0;
        const int rc = RunCommand(
            {tool, "-c", config}, RunAs::Daemon,
            [&](std::string_view line) {
                if (!counts) counts = ParseServiceCounts(line);
                return true;
            },
            &status, 1024);
        if (rc == ENOENT) continue;
        started = rc == 0;
        break;
    }
    if (!started) {
        std::printf("%s command is not available\n", "nagiostats");
        return kLightWithoutNagios;
    }
    if (!counts) {
        std::printf("ERROR %d reading stats info\n", ENODATA);
        return kLightWithoutNagios;
    }
    return TrafficLightOf(*counts);
}

struct SharedRun {
    std::mutex mutex;
    std::condition_variable done;
    bool running = false;
    uint64_t generation = 0;
    int64_t finishedAt = 0;
    int result = kLightWithoutNagios;
};
SharedRun g_run;

}  // namespace
}  // namespace zlk::health

using namespace zlk::health;

extern "C" int GetStatusFromNagios(void) {
    std::unique_lock<std::mutex> lock(g_run.mutex);
    if (g_run.running) {
        const uint64_t generation = g_run.generation;
        g_run.done.wait(lock, [&] { return g_run.generation != generation; });
        return g_run.result;
    }
    if (g_run.finishedAt && zlk::health::MonotonicMs() - g_run.finishedAt < kShareMs)
        return g_run.result;
    g_run.running = true;
    lock.unlock();
    int result = kLightWithoutNagios;
    try {
        result = RunNagiosStats();
    } catch (...) {
    }
    lock.lock();
    g_run.result = result;
    g_run.finishedAt = zlk::health::MonotonicMs();
    g_run.running = false;
    ++g_run.generation;
    g_run.done.notify_all();
    return result;
}

extern "C" int BuildAndSendLightUpdates(HWORK work) {
    const int light = GetStatusFromNagios();
    HttpSendSuccessfulResponse(work, "Content-type: application/octet-stream\r\n");
    HttpSendDataSprintf(work, "%d", light);
    HttpEndDataResponse(work);
    return 200;
}
