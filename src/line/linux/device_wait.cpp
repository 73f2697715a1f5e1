/*
 * Narrows the general descriptor wait to four ends, Ready, Woken, TimedOut and Failed, so that a
 * device's loop has no others to tell apart.
 */
#include "line/linux/device_wait.h"

#include <optional>

namespace viewpost::line {

runtime::WaitEnd waitForDevice(int device, short events, int wake,
                               std::chrono::steady_clock::time_point deadline, short* revents) {
  using runtime::WaitEnd;
  std::optional<runtime::WaitClock::time_point> limit;
  // max() becomes an empty limit, a wait without end.
  if (deadline != runtime::WaitClock::time_point::max())
    limit = deadline;
  for (;;) {
    const runtime::DescriptorWait wait = runtime::waitForDescriptor(device, events, wake, limit);
    switch (wait.end) {
      case WaitEnd::Interrupted:
        // The limit is a point in time, so a retry does not lengthen the wait.
        continue;
      case WaitEnd::Failed:
        return WaitEnd::Failed;
      case WaitEnd::Woken:
      case WaitEnd::OtherWoken:  // never asked for
        return WaitEnd::Woken;
      case WaitEnd::TimedOut:
        return WaitEnd::TimedOut;
      case WaitEnd::Ready:
        // On the other ends the caller's variable keeps its old value.
        if (revents != nullptr)
          *revents = wait.events;
        return WaitEnd::Ready;
      case WaitEnd::Signalled:
      case WaitEnd::HungUp:
      case WaitEnd::GaveUp:
        return WaitEnd::Failed;
    }
  }
}

}  // namespace viewpost::line
