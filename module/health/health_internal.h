// What the health family's files share beyond the page library: the monitor
// registry's internals (for the module's start and the unit tests), the
// durations of the family and the traffic light.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "lantern/zlk_health.h"
#include "pagekit/word_table.h"

namespace zlk::health {

// ---- monitor registry ------------------------------------------------------------

// Sets up HealthMonitorRWLock; the registry refuses every call (10) before it.
// Run once, when the module starts.
void InitHealthMonitorRegistry();
// Removes and frees every monitor (the module's teardown, and tests).
void ClearHealthMonitorRegistry();

// A copy of one monitor, for pages and tests. False for an empty slot.
struct MonitorView {
    uint32_t owner = 0;
    uint32_t category = 0;
    std::string name, text2, text3;
    std::string status[3];
    uint32_t state = 0;
    uint32_t flags = 0;
    bool pending = false;
};
bool ReadHealthMonitor(uint32_t category, uint32_t handle, MonitorView &out);
// Slots in a category's table (grown by 3 when full) and monitors registered.
uint32_t HealthCategoryTableSize(uint32_t category);
uint32_t RegisteredHealthMonitors();

// PostHealthStateEx at a given moment (milliseconds of the monotonic clock,
// never 0), so that the 20-second rule can be shown without waiting.
int PostHealthStateAt(uint32_t owner, uint32_t handle, uint32_t category, const char *status1,
                      const char *status2, const char *status3, uint32_t state, int64_t nowMs);

// The mail text SendMailByState sends for a monitor in a displayed state.
std::string HealthMailText(uint32_t state, const std::string &monitorName,
                           const std::string &serverName);

// Set by the health service's deregistration notice: the module is going down.
extern std::atomic<bool> healthGoingDown;

// ---- health engine pages ---------------------------------------------------------

int MonitoredItemsPage(const PageCall &call);
int ResetItemsAction(const PageCall &call);  // a same-site POST
int HealthTypesPage(const PageCall &call);
int TypesHelpPage(const PageCall &call);
int MonitoredHelpPage(const PageCall &call);
int LeftClickAction(const PageCall &call);
// A same-site POST to HealthEngine/<type>/<name> registering or refreshing an
// item; answers its state, icon, seconds since its last change and whether
// its credentials are valid, one a line.
int RegisterItemAction(const PageCall &call, const std::string &type, const std::string &name);

// ---- Nagios and Ganglia pages -----------------------------------------------------

int BuildAndSendFutureHealthPage(HWORK work);
// 302 to the Ganglia front end at the request's own host, on this host's
// grid node page.
int redirectToGanglia(HWORK work);
// The grid node name of hostName ("host -4" run through a pipe).
std::string GetGridNodeID(const std::string &hostName);
int BuildAndSendNagiosUserConfigPage(HWORK work);
// The user page's POST (a same-site one from an administrator's login).
int performnagiosaction(HWORK work);
int redirectToNagiosConfigPage(HWORK work);
int displayNagiosUserHelp(HWORK work);
int displayNagiosDetailHelp(HWORK work);
int displayGangliaHelp(HWORK work);

// ---- files of the system --------------------------------------------------------

// While it lives, the calling thread's file-system ids are the daemon's own:
// the family's own files (definitions, the Nagios user file) are read alike
// whichever login the worker serves.
class DaemonFileIdentity {
  public:
    DaemonFileIdentity();
    ~DaemonFileIdentity();
    DaemonFileIdentity(const DaemonFileIdentity &) = delete;
    DaemonFileIdentity &operator=(const DaemonFileIdentity &) = delete;

  private:
    unsigned uid_, gid_;
};

// ---- durations -------------------------------------------------------------------

// Every duration of the family is divided by this factor: the setting
// "HealthTimeScale" (default 1), which tests raise to run the 20-second rule,
// the 3-minute expiry and the page refresh faster.
int64_t HealthTimeScale();
// The monotonic clock in milliseconds, never 0.
int64_t MonotonicMs();
// The setting "HealthPollTimeout" (seconds, default 10): bounds the connect and
// send of a check of another console, and a check command's run. Not scaled.
int64_t HealthPollTimeoutSeconds();
// How often an item is checked: the setting "HealthCheckPeriod" (seconds,
// default 10), scaled.
int64_t HealthCheckPeriodMs();

}  // namespace zlk::health
