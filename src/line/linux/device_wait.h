// The one wait of the line's devices: a device's descriptor, the wake-up descriptor with which
// stop() cuts every wait short, and a deadline: runtime::waitForDescriptor with the stop for its
// wake-up.
#pragma once

#include <chrono>

#include "runtime/descriptor_wait.h"

namespace viewpost::line {

/// Waits until `device` has one of `events` (with none, the wait only sleeps), `wake` is
/// readable (-1: nothing cuts the wait short) or `deadline` has passed (max(): never): Ready,
/// Woken or TimedOut. A wake comes before anything else; `revents`, when given, gets the
/// device's events once Ready. Interrupted calls are retried; Failed only when ppoll() itself
/// fails.
runtime::WaitEnd waitForDevice(int device, short events, int wake,
                               std::chrono::steady_clock::time_point deadline,
                               short* revents = nullptr);

}  // namespace viewpost::line
