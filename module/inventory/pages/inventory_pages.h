// The volume inventory's pages: the volume list, the reports of a volume or
// any directory, their charts and data tables, the listings behind a row or
// a custom filter, and the actions on the listed files. Every handler has the
// service-method shape and returns an HTTP status.
#pragma once

#include <cstdint>

#include "lantern/lantern.h"
#include "pagekit/page_registration.h"

extern "C" {

/* "hbxdinv": the volume list, reports, listings, actions and help pages. The
 * registration notice reads the extension limit; the deregistration notice
 * stops the inventory threads. */
int hbxinvMethod(HWORK work, const char *query, int queryLength, uint32_t rights);
/* "hbxdinv2": the general inventory of any directory (info "?/" by default). */
int hbxinvMethod2(HWORK work, const char *query, int queryLength, uint32_t rights);
/* "hbxreport" and "hbxtreport": the volumes' saved inventory and trustee
 * reports, "/HELP", and "/MAIL?<volume>" mailing a listed volume's report. */
int hbxReportMethod(HWORK work, const char *query, int queryLength, uint32_t rights);
int hbxTReportMethod(HWORK work, const char *query, int queryLength, uint32_t rights);

}  // extern "C"

namespace zlk::inventory {

// Rows of the registration table: the general inventory, and the volume
// inventory linked where the file-sharing module is installed, unlinked
// otherwise (exactly one of the two is registered).
extern const PageRow kGeneralRow, kVolumeRow, kUnlinkedRow;
// The two report pages, with the file-sharing module only.
extern const PageRow kReportsRow, kTReportsRow;

}  // namespace zlk::inventory
