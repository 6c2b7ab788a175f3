// Handlers are C functions the daemon calls: no exception may leave them.
#pragma once

#include "lantern/lantern.h"

namespace zlk {

// Wraps a handler for registration: an escaping exception becomes a 500.
template <LanternServiceHandler Handler>
int Guarded(HWORK work, const char *query, int queryLength, uint32_t rights) noexcept {
    try {
        return Handler(work, query, queryLength, rights);
    } catch (...) {
        if (work) HttpSendErrorResponse(work, 500);
        return 500;
    }
}

}  // namespace zlk
