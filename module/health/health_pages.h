// Health monitoring: the handlers the module registers for the health service
// and their registration rows. Every handler has the service-method shape
// (LanternServiceHandler) and returns an HTTP status.
#pragma once

#include <cstdint>

#include "lantern/lantern.h"
#include "pagekit/page_registration.h"

extern "C" {

/* "BWHealth", "bwhealth/ganglias", "bwhealth/nagios": the health service.
 * /BWHealth/UPDATE/TrafficLight answers the traffic light. */
int healthMethod(HWORK work, const char *query, int queryLength, uint32_t rights);

/* "HealthEngine": the health engine's pages; its registration notice starts
 * the engine (once), its deregistration notice stops it. */
int healthEngineMethod(HWORK work, const char *query, int queryLength, uint32_t rights);

/* "GroupOperations", "NewGroup", "SelectGroup": the server-group pages. */
int groupOperationsMethod(HWORK work, const char *query, int queryLength, uint32_t rights);
int newGroupMethod(HWORK work, const char *query, int queryLength, uint32_t rights);
int selectGroupMethod(HWORK work, const char *query, int queryLength, uint32_t rights);

/* "NetDiscover": the network discovery form, its help pages and its nmap
 * scans (of a subnet's hosts, of a class C network for one port, of one
 * host's ports and operating system). */
int NetDiscoverMethod(HWORK work, const char *query, int queryLength, uint32_t rights);

/* A 200 application/octet-stream answer whose body is GetStatusFromNagios. */
int BuildAndSendLightUpdates(HWORK work);

/* This server's health from the local Nagios service statistics: 3 a
 * critical service, else 2 a warning, else 10 an unknown service, else 1;
 * 2 when the statistics cannot be had. Callers within a second of each other
 * share one run of the statistics tool. */
int GetStatusFromNagios(void);

}  // extern "C"

namespace zlk::health {

// The refresh the health service's pages ask for ("?UPDATE<n>", "?NOUPDATE").
bool AutoRefreshOn();
int RefreshSeconds();

// The family's rows of the registration table.
extern const PageRow kHealthServiceRow, kGangliaValuesRow, kNagiosServicesRow;
extern const PageRow kHealthEngineRow, kHealthTypesRow;
extern const PageRow kGroupOpsRow, kNewGroupRow, kSelectGroupRow;
extern const PageRow kNetDiscoverRow;

}  // namespace zlk::health
