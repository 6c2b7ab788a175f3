// The inventory's background threads: the ten subdirectory workers and the
// trend thread that appends each volume's available space every hour.
#pragma once

namespace zlk::inventory {

// Starts the workers and the trend thread, the first time only. Reads the
// configured "MaximumNumberFileExtensionsToTrack".
void StartInventoryThreads();
// Stops and joins all of them; later calls do nothing.
void StopInventoryThreads();

}  // namespace zlk::inventory

// The module's start of the shadow policy engine and its stop (both
// idempotent). The policy manager joins them with the shadow pages.
void InitializeShadowPolicyEngine();
void ShutdownInventoryAndSVTThreads();
