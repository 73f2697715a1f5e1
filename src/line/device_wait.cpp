/*
 * Maps the ways runtime::waitForDescriptor can end to the line's four outcomes, and goes round
 * again when a signal cuts the wait short. The limit is a point in time and not a length, so a
 * retry does not put the deadline off.
 */
#include "line/device_wait.h"

#include <optional>

#include "runtime/descriptor_wait.h"

namespace viewpost::line {

DeviceWake waitForDevice(int device, short events, int wake,
                         std::chrono::steady_clock::time_point deadline, short* revents) {
  using End = runtime::DescriptorWait::End;
  std::optional<runtime::WaitClock::time_point> limit;
  // An empty limit means no deadline.
  if (deadline != runtime::WaitClock::time_point::max())
    limit = deadline;
  for (;;) {
    const runtime::DescriptorWait wait = runtime::waitForDescriptor(device, events, wake, limit);
    switch (wait.end) {
      case End::Interrupted:
        continue;
      case End::Failed:
        return DeviceWake::Failed;
      case End::Woken:
      case End::OtherWoken:  // never asked for
        return DeviceWake::Stopped;
      case End::TimedOut:
        return DeviceWake::Timeout;
      case End::Ready:
        if (revents != nullptr)
          *revents = wait.events;
        return DeviceWake::Ready;
    }
  }
}

}  // namespace viewpost::line
