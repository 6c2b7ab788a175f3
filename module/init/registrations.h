// The console's pages in the order they are registered with the daemon.
#pragma once

namespace zlk {

// Registers every page; stops at the first registration the daemon refuses
// (the earlier ones stay in force). Returns 0 or that refusal's error.
int RegisterPages();

}  // namespace zlk
