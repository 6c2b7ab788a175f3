// The scheduled-task page's row of the registration table.
#include "cron_pages.h"
#include "pagekit/module_globals.h"
#include "pagekit/rights.h"

namespace zlk::cron {

using namespace zlk::rights;

const PageRow kCronRow{"Schedule Task", &pzCRONService, kUserPage, Guarded<CronMethod>,
                       Heading::ManageLinux};

}  // namespace zlk::cron
