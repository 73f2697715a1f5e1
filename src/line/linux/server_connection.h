// Reaching a serial device server: its name looked up and a connection made to one of its
// addresses, the two together within one limit.
//
// The lookup runs on a thread of its own, which the program's thread waits for in its one wait:
// a signal that ends the program ends it at once, and a name server that never answers costs
// no more than the limit; the thread, left behind, ends when its lookup does. The addresses are
// tried in the order the lookup gives them, each with an even share of the time still left, so
// that one whose packets are dropped leaves the others their time and one that refuses at once
// gives its share to those after it.
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "protocol/server_address.h"
#include "runtime/errors.h"
#include "runtime/file_descriptor.h"

namespace viewpost::line {

/// One address of a server, as the lookup gives it.
struct SocketAddress {
  int family = AF_UNSPEC;
  sockaddr_storage address{};
  socklen_t length = 0;
};

/// What a lookup found: the addresses in the order to try them, or `error` (getaddrinfo's EAI_
/// code; with EAI_SYSTEM, `systemError` the errno).
struct NameLookup {
  int error = 0;
  int systemError = 0;
  std::vector<SocketAddress> addresses;
};

/// Looks the name up; runs on the lookup's thread and may block for as long as it likes.
using LookUpName = std::function<NameLookup(const std::string& host, std::uint16_t port)>;

/// The host's resolver (getaddrinfo), for stream sockets.
NameLookup lookUpWithResolver(const std::string& host, std::uint16_t port);

/// Why no connection came about, for the line on standard error.
struct ConnectFailure {
  runtime::ErrorNumber error = runtime::kDeviceUnavailable;
  std::string reason;
};

/// A connected socket (non-blocking) to one of the server's addresses, the lookup and the
/// connection within `limit`; otherwise empty, and `failure` says why. Ends the program at once
/// on a signal that ends it.
runtime::FileDescriptor connectToServer(const protocol::ServerAddress& server,
                                        std::chrono::milliseconds limit, const LookUpName& lookUp,
                                        ConnectFailure& failure);

/// "5 s", "0.25 s": a limit as the lines on standard error give it.
std::string limitText(std::chrono::milliseconds limit);

}  // namespace viewpost::line
