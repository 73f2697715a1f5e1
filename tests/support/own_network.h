// A network of the test's own, for the tests whose program has a port of the loopback compiled
// in: in a network namespace of its own, that port is free whatever else runs on the machine,
// and what the test and its children open there meets no other program.
//
// The process moves itself, so that everything it starts afterwards (the program, tmux and what
// runs in it) shares the namespace. As root a network namespace is enough; any other user takes
// a user namespace with it, in which it is mapped to itself, so that the process and the
// programs it starts keep their user and group (and the programs, having exec'd, none of the
// namespace's capabilities). The new namespace has only its loopback, which is brought up.
#pragma once

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "runtime/file_descriptor.h"

namespace viewpost::support {

namespace own_network_detail {

inline bool writeFile(const char* path, const std::string& text) {
  const runtime::FileDescriptor file(::open(path, O_WRONLY | O_CLOEXEC));
  return file && ::write(file.get(), text.data(), text.size()) == ssize_t(text.size());
}

inline bool bringUpLoopback() {
  const runtime::FileDescriptor probe(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!probe)
    return false;
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  if (::ioctl(probe.get(), SIOCGIFFLAGS, &request) != 0)
    return false;
  request.ifr_flags |= IFF_UP;
  return ::ioctl(probe.get(), SIOCSIFFLAGS, &request) == 0;
}

inline bool enterOwnNetwork() {
  if (::geteuid() == 0)
    return ::unshare(CLONE_NEWNET) == 0 && bringUpLoopback();
  // Until the maps are written, the process's ids read as the overflow id: take them first.
  const uid_t user = ::geteuid();
  const gid_t group = ::getegid();
  // A user namespace is refused to a process with threads (EINVAL): the test then shares the
  // machine's network.
  if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0)
    return false;
  return writeFile("/proc/self/uid_map",
                   std::to_string(user) + " " + std::to_string(user) + " 1\n") &&
         writeFile("/proc/self/setgroups", "deny") &&
         writeFile("/proc/self/gid_map",
                   std::to_string(group) + " " + std::to_string(group) + " 1\n") &&
         bringUpLoopback();
}

}  // namespace own_network_detail

/// Moves this process into a network namespace of its own, its loopback up, once; later calls
/// say how the first went. False where the machine makes none (no user namespaces for this
/// user, or a process that runs threads already): the process is on the machine's network then.
inline bool ownNetwork() {
  static const bool owned = own_network_detail::enterOwnNetwork();
  return owned;
}

}  // namespace viewpost::support
