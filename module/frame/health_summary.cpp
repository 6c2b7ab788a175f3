// The health state the banner shows. No health monitors are defined on this
// server yet, so nothing reports trouble.
#include "frame_pages.h"

extern "C" int GetStatusFromNagios(void) {
    return 1;
}
