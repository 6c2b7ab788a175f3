// The health family's rows of the registration table.
#include "health_pages.h"
#include "pagekit/module_globals.h"
#include "pagekit/rights.h"

namespace zlk::health {
namespace {

const char *const kGangliaValues = "bwhealth/ganglias";
const char *const kNagiosServices = "bwhealth/nagios";

}  // namespace

using namespace zlk::rights;

const PageRow kHealthServiceRow{nullptr, &pzHealthService, kPublicPage, Guarded<healthMethod>,
                                Heading::Diagnose};
const PageRow kGangliaValuesRow{"Server Health Values", &kGangliaValues, kPublicPage,
                                Guarded<healthMethod>, Heading::Diagnose};
const PageRow kNagiosServicesRow{"Server Health Services", &kNagiosServices, kPublicPage,
                                 Guarded<healthMethod>, Heading::Diagnose};

}  // namespace zlk::health
