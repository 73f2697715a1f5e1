/*
 * Serves the simulated camera line over TCP to a single console at a time. The constructor binds
 * the listening socket; acceptConsole then fills connection_ and starts a new session, readConsole
 * passes received bytes through that session, and send and flush write outgoing_ back. The
 * session's protocol replies and the simulator's answers share that one queue, which keeps them in
 * order. Once the constructor is done, a lost console does not throw: it ends in dropConsole and
 * comes back as a log line, while the listener stays open.
 */
#include "camsim/network_line.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "camsim/line_endpoint.h"
#include "camsim/log_line.h"
#include "protocol/server_address.h"

namespace viewpost::camsim {
namespace {

constexpr int kBacklog = 4;
// As the console's own client has them: a console whose host vanished without a word is found
// within half a minute of silence, or ten seconds after an answer it does not acknowledge.
constexpr int kKeepAliveIdleSeconds = 10;
// By these values alone a silent, vanished console is given up after 10 + 3 * 5 = 25 seconds.
constexpr int kKeepAliveIntervalSeconds = 5;
constexpr int kKeepAliveProbes = 3;
constexpr int kUnacknowledgedLimitMs = 10000;

[[noreturn]] void fail(const std::string& what) {
  throw LineError(what + ": " + std::strerror(errno));
}

// The brackets keep an IPv6 address's own colons apart from the one before the port, as in
// [::1]:2217. Any family but AF_INET6 is read as IPv4.
std::string nameOf(const sockaddr_storage& address) {
  char host[INET6_ADDRSTRLEN] = "?";
  std::uint16_t port = 0;
  if (address.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    inet_ntop(AF_INET6, &v6.sin6_addr, host, sizeof host);
    port = ntohs(v6.sin6_port);
    return "[" + std::string(host) + "]:" + std::to_string(port);
  }
  const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
  inet_ntop(AF_INET, &v4.sin_addr, host, sizeof host);
  port = ntohs(v4.sin_port);
  return std::string(host) + ":" + std::to_string(port);
}

struct SocketOption {
  int level;
  int name;
  int value;
};

constexpr SocketOption kConsoleOptions[] = {
    {IPPROTO_TCP, TCP_NODELAY, 1},
    {SOL_SOCKET, SO_KEEPALIVE, 1},
    {IPPROTO_TCP, TCP_KEEPIDLE, kKeepAliveIdleSeconds},
    {IPPROTO_TCP, TCP_KEEPINTVL, kKeepAliveIntervalSeconds},
    {IPPROTO_TCP, TCP_KEEPCNT, kKeepAliveProbes},
    {IPPROTO_TCP, TCP_USER_TIMEOUT, kUnacknowledgedLimitMs},
};

void tuneConnection(int fd) {
  // Each only makes an answer leave sooner or a vanished console show sooner: one the host
  // lacks is no reason to turn the console away.
  for (const SocketOption& option : kConsoleOptions)
    setsockopt(fd, option.level, option.name, &option.value, sizeof option.value);
}

}  // namespace

NetworkLine::NetworkLine(const std::string& hostAndPort, protocol::ModemLines inputs)
    : inputs_(inputs), session_(newComPortServer(inputs)) {
  const std::optional<protocol::ServerAddress> address = protocol::parseHostAndPort(hostAndPort);
  if (!address)
    throw LineError(hostAndPort + ": expected HOST:PORT, an IPv6 address in brackets");
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string port = std::to_string(address->port);
  if (const int error = getaddrinfo(address->host.c_str(), port.c_str(), &hints, &found);
      error != 0)
    throw LineError(hostAndPort + ": " + gai_strerror(error));
  // Non-blocking, because a console can vanish between the poll and accept4, which would then hold
  // up the whole loop until another one came.
  listener_ = runtime::FileDescriptor(
      socket(found->ai_family, found->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  const int one = 1;
  // The steps run in order and stop at the first that fails. SO_REUSEADDR has to come before bind:
  // it lets a restarted simulator take the port while connections of the last run are still in
  // TIME_WAIT.
  const bool listening =
      listener_.get() >= 0 &&
      setsockopt(listener_.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) == 0 &&
      bind(listener_.get(), found->ai_addr, found->ai_addrlen) == 0 &&
      listen(listener_.get(), kBacklog) == 0;
  freeaddrinfo(found);
  if (!listening)
    fail(hostAndPort);
  sockaddr_storage bound{};
  socklen_t length = sizeof bound;
  if (getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&bound), &length) != 0)
    fail(hostAndPort);
  name_ = std::string(protocol::kRfc2217Scheme) + nameOf(bound);
}

std::string NetworkLine::acceptConsole(Seconds now) {
  std::string notes = expireNegotiation(now);
  sockaddr_storage peer{};
  socklen_t length = sizeof peer;
  // Accepted even when the line is in use: left in the backlog, the newcomer would keep the
  // listener readable and wake the loop again and again.
  runtime::FileDescriptor console(accept4(listener_.get(), reinterpret_cast<sockaddr*>(&peer),
                                          &length, SOCK_NONBLOCK | SOCK_CLOEXEC));
  if (console.get() < 0)
    return notes;  // gone again before it was taken
  if (connection_.get() >= 0)
    return notes + noteLine("a console from " + nameOf(peer) + " turned away: the line is in use");
  tuneConnection(console.get());
  connection_ = std::move(console);
  // Nothing carries over from the last console; a flow it had suspended, for one, would make
  // hasOutgoing hold back the bytes meant for this one.
  session_ = newComPortServer(inputs_);
  outgoing_.clear();
  connectedAt_ = now;
  return notes + noteLine("a console connected from " + nameOf(peer));
}

std::optional<Seconds> NetworkLine::negotiationDeadline() const {
  if (connection_.get() < 0 ||
      session_.theirs[protocol::telnet::kComPort] == ComPortServer::Side::Yes)
    return std::nullopt;
  return connectedAt_ + kNegotiationLimit;
}

// With connectedAt_ at 100.0 the connection stays at 104.9 and is dropped from 105.0 on.
std::string NetworkLine::expireNegotiation(Seconds now) {
  const std::optional<Seconds> deadline = negotiationDeadline();
  if (!deadline || now < *deadline)
    return "";
  return dropConsole("the console let go: no COM-PORT-OPTION within " +
                     std::to_string(int(kNegotiationLimit)) + " s");
}

std::string NetworkLine::readConsole(Bytes& data, std::vector<std::string>& settings) {
  if (connection_.get() < 0)
    return "";  // closed earlier in this pass
  std::uint8_t chunk[4096];
  const ssize_t count = recv(connection_.get(), chunk, sizeof chunk, 0);
  if (count == 0)
    return dropConsole("the console left");
  if (count < 0)
    return errno == EAGAIN || errno == EINTR
               ? ""
               : dropConsole(std::string("the console's connection failed: ") +
                             std::strerror(errno));
  // toClient is queued as it comes, whereas send escapes the simulator's answers first: running
  // these replies through the same escaping would alter the protocol's own IAC bytes.
  ServerOutput out;
  takeFromClient(session_, std::span(chunk, static_cast<std::size_t>(count)), out);
  data.insert(data.end(), out.data.begin(), out.data.end());
  outgoing_.insert(outgoing_.end(), out.toClient.begin(), out.toClient.end());
  settings.insert(settings.end(), out.notes.begin(), out.notes.end());
  return "";
}

// A call with empty answers still has an effect: flush runs and takes along what readConsole
// queued.
std::string NetworkLine::send(const Bytes& answers) {
  if (connection_.get() < 0)
    return "";
  const Bytes escaped = escapedForClient(answers);
  outgoing_.insert(outgoing_.end(), escaped.begin(), escaped.end());
  return flush();
}

std::string NetworkLine::flush() {
  while (hasOutgoing() && connection_.get() >= 0) {
    // The kernel may take only a part: if it takes 6 of 10 queued bytes, the other 4 move to the
    // front for the next round, until EAGAIN leaves the rest for a later call. Without
    // MSG_NOSIGNAL a write to a closed connection would raise SIGPIPE, which by default ends the
    // process.
    const ssize_t sent =
        ::send(connection_.get(), outgoing_.data(), outgoing_.size(), MSG_NOSIGNAL);
    if (sent > 0) {
      outgoing_.erase(outgoing_.begin(), outgoing_.begin() + sent);
      continue;
    }
    if (sent < 0 && errno == EINTR)
      continue;
    if (sent < 0 && errno == EAGAIN)
      return "";
    return dropConsole(std::string("the console's connection failed: ") + std::strerror(errno));
  }
  return "";
}

// session_ keeps its old state here. negotiationDeadline and readConsole test connection_ before
// they use it, and acceptConsole replaces it.
std::string NetworkLine::dropConsole(const std::string& why) {
  connection_.reset();
  outgoing_.clear();
  return noteLine(why);
}

}  // namespace viewpost::camsim
