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

// The module's start of the inventory threads and the shadow policy manager,
// and their stop (both idempotent; the stop waits, bounded, for running
// policies to end).
void InitializeShadowPolicyEngine();
void ShutdownInventoryAndSVTThreads();
