// The VNC console page: the desktops the host's super-server offers.
#pragma once

#include <cstdint>

#include "lantern/lantern.h"
#include "pagekit/page_registration.h"

extern "C" {

/* "VNCConsoles": GET only; reads the xinetd VNC file on every request. */
int vncMethod(HWORK work, const char *query, int queryLength, uint32_t rights);

}  // extern "C"

namespace zlk::vnc {

extern const PageRow kVncRow;

}  // namespace zlk::vnc
