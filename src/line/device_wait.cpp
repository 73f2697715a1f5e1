#include "line/device_wait.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

namespace viewpost::line {

DeviceWake waitForDevice(int device, short events, int wake,
                         std::chrono::steady_clock::time_point deadline, short* revents) {
  using Clock = std::chrono::steady_clock;
  // ppoll() passes over an entry whose descriptor is negative.
  pollfd fds[2] = {{wake, POLLIN, 0}, {events != 0 ? device : -1, events, 0}};
  for (;;) {
    timespec timeout{};
    timespec* limit = nullptr;
    if (deadline != Clock::time_point::max()) {
      const auto left = std::max(deadline - Clock::now(), Clock::duration::zero());
      const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
      timeout.tv_sec = seconds.count();
      timeout.tv_nsec = std::chrono::nanoseconds(left - seconds).count();
      limit = &timeout;
    }
    const int ready = ppoll(fds, 2, limit, nullptr);
    if (ready < 0 && errno == EINTR)
      continue;
    if (ready < 0)
      return DeviceWake::Failed;
    if (fds[0].revents != 0)
      return DeviceWake::Stopped;
    if (ready == 0)
      return DeviceWake::Timeout;
    if (revents != nullptr)
      *revents = fds[1].revents;
    return DeviceWake::Ready;
  }
}

}  // namespace viewpost::line
