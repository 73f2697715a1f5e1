#include "line/linux/server_connection.h"

#include <netdb.h>
#include <poll.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "line/interruptible_thread.h"
#include "line/linux/termios_device.h"
#include "runtime/descriptor_wait.h"
#include "runtime/system_reason.h"
#include "runtime/wake_up.h"

namespace viewpost::line {
namespace {

using Clock = std::chrono::steady_clock;
using runtime::FileDescriptor;

/// "127.0.0.1 port 2217", "[::1] port 2217", "camera-server port 2217".
std::string serverName(const protocol::ServerAddress& server) {
  const bool ipv6 = server.host.find(':') != std::string::npos;
  return (ipv6 ? "[" + server.host + "]" : server.host) + " port " + std::to_string(server.port);
}

/// A lookup shared by the program's thread and the lookup's: whichever lets go of it last frees
/// it, so the program's thread can leave a lookup that has not ended.
struct PendingLookup {
  std::mutex mutex;
  bool done = false;  // under mutex
  NameLookup found;   // under mutex
  runtime::WakeUp wake = runtime::WakeUp::make();
};

enum class LookupEnd { Found, TimedOut, NoThread };

/// Runs the lookup on a thread of its own and waits for it until giveUp, acting on the signals
/// that end the program; NoThread leaves errno saying why none could run.
LookupEnd lookUpInTime(const protocol::ServerAddress& server, const LookUpName& lookUp,
                       Clock::time_point giveUp, NameLookup& found) {
  auto pending = std::make_shared<PendingLookup>();
  if (!pending->wake)
    return LookupEnd::NoThread;
  try {
    startSignalFreeThread([pending, lookUp, host = server.host, port = server.port] {
      NameLookup result = lookUp(host, port);
      std::lock_guard guard(pending->mutex);
      pending->found = std::move(result);
      pending->done = true;
      pending->wake.wake();
    }).detach();
  } catch (const std::system_error& error) {
    errno = error.code().value();
    return LookupEnd::NoThread;
  }
  for (;;) {
    {
      std::lock_guard guard(pending->mutex);
      if (pending->done) {
        found = std::move(pending->found);
        return LookupEnd::Found;
      }
    }
    if (runtime::waitActingOnSignals(pending->wake.fd(), POLLIN, giveUp,
                                     runtime::SignalsActedOn::Ending) ==
        runtime::WaitEnd::TimedOut) {
      std::lock_guard guard(pending->mutex);
      if (!pending->done)
        return LookupEnd::TimedOut;
    }
  }
}

/// Connects to one address until giveUp: the socket, or empty with `error` the errno
/// (ETIMEDOUT: no answer in time).
FileDescriptor connectTo(const SocketAddress& address, Clock::time_point giveUp, int& error) {
  FileDescriptor fd(socket(address.family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd) {
    error = errno;
    return fd;
  }
  if (connect(fd.get(), reinterpret_cast<const sockaddr*>(&address.address), address.length) == 0)
    return fd;
  if (errno != EINPROGRESS) {
    error = errno;
    return FileDescriptor();
  }
  // A refusal shows as a hang-up of the socket, with SO_ERROR saying why.
  if (runtime::waitActingOnSignals(fd.get(), POLLOUT, giveUp, runtime::SignalsActedOn::Ending) ==
      runtime::WaitEnd::TimedOut) {
    error = ETIMEDOUT;
    return FileDescriptor();
  }
  int failed = 0;
  socklen_t length = sizeof failed;
  if (getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &failed, &length) != 0)
    failed = errno;
  if (failed != 0) {
    error = failed;
    return FileDescriptor();
  }
  return fd;
}

}  // namespace

NameLookup lookUpWithResolver(const std::string& host, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* list = nullptr;
  NameLookup found;
  found.error = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list);
  if (found.error != 0) {
    found.systemError = errno;
    return found;
  }
  for (const addrinfo* entry = list; entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_addrlen > sizeof(sockaddr_storage))
      continue;
    SocketAddress address;
    address.family = entry->ai_family;
    std::memcpy(&address.address, entry->ai_addr, entry->ai_addrlen);
    address.length = entry->ai_addrlen;
    found.addresses.push_back(address);
  }
  freeaddrinfo(list);
  return found;
}

std::string limitText(std::chrono::milliseconds limit) {
  const auto count = limit.count();
  std::string text = std::to_string(count / 1000);
  if (count % 1000 != 0) {
    std::string fraction = std::to_string(1000 + count % 1000).substr(1);
    fraction.erase(fraction.find_last_not_of('0') + 1);
    text += "." + fraction;
  }
  return text + " s";
}

FileDescriptor connectToServer(const protocol::ServerAddress& server,
                               std::chrono::milliseconds limit, const LookUpName& lookUp,
                               ConnectFailure& failure) {
  const Clock::time_point giveUp = Clock::now() + limit;
  NameLookup found;
  switch (lookUpInTime(server, lookUp, giveUp, found)) {
    case LookupEnd::Found:
      break;
    case LookupEnd::TimedOut:
      failure.error = runtime::kDeviceUnavailable;
      failure.reason =
          "the server's name " + server.host + " was not found within " + limitText(limit);
      return FileDescriptor();
    case LookupEnd::NoThread: {
      const int error = errno;
      failure.error = errorForHostFailure(error);
      failure.reason =
          "no thread for the lookup of " + server.host + ": " + runtime::systemReason(error);
      return FileDescriptor();
    }
  }
  if (found.error != 0 || found.addresses.empty()) {
    failure.error = found.error == EAI_MEMORY ? runtime::kOutOfMemory : runtime::kDeviceUnavailable;
    failure.reason = "the server's name " + server.host + " does not resolve: " +
                     (found.error == 0            ? std::string("it has no address")
                      : found.error == EAI_SYSTEM ? runtime::systemReason(found.systemError)
                                                  : std::string(gai_strerror(found.error)));
    return FileDescriptor();
  }
  int lastError = 0;
  const std::size_t count = found.addresses.size();
  for (std::size_t at = 0; at < count; ++at) {
    // An even share of what is left, so that an address that answers at once, with a refusal
    // or a failure, leaves its time to those after it.
    const Clock::time_point now = Clock::now();
    const Clock::time_point shareEnd =
        now + std::max(giveUp - now, Clock::duration::zero()) / static_cast<int>(count - at);
    FileDescriptor connected = connectTo(found.addresses[at], shareEnd, lastError);
    if (connected)
      return connected;
  }
  failure.error = errorForHostFailure(lastError);
  failure.reason =
      lastError == ETIMEDOUT
          ? "no answer from " + serverName(server) + " within " + limitText(limit)
          : "no connection to " + serverName(server) + ": " + runtime::systemReason(lastError);
  return FileDescriptor();
}

}  // namespace viewpost::line
