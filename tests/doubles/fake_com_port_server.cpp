/*
 * Runs the server's socket side on one thread, which accepts a client, passes what it reads to the
 * camsim session, records the result in got_ and sends the answers. The test's thread sends
 * through the same connection and reads got_, so connection_, got_ and closed_ are guarded by
 * mutex_, and changed_ is signalled after each read. The constructor listens before it starts the
 * thread, so a client can connect as soon as the object exists. The destructor wakes the thread
 * out of its poll and joins it.
 */
#include "tests/doubles/fake_com_port_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <span>

#include "protocol/com_port_option.h"
#include "protocol/telnet_codec.h"

namespace viewpost::line {
namespace {

using Bytes = FakeComPortServer::Bytes;

// An absent modemState gives inputs of 0 and turns the answer to the mask off, so the 0 is not
// sent in that answer.
camsim::ComPortServer sessionOf(const FakeServerBehaviour& behaviour) {
  return camsim::newComPortServer(camsim::inputsOf(behaviour.modemState.value_or(0)),
                                  {.refuseComPort = behaviour.refuseComPort,
                                   .refuseBinary = behaviour.refuseBinary,
                                   .fixedBaudRate = behaviour.baudRateAnswer,
                                   .refuseDtr = behaviour.refuseDtr,
                                   .answerDtrRts = behaviour.answerDtrRts,
                                   .modemStateAtMask = behaviour.modemState.has_value(),
                                   .modemStateNotified = false,
                                   .modemStateAtFirstData = behaviour.modemStateAtFirstData,
                                   .beforePurge = behaviour.beforePurge,
                                   .hangUpInAnswerTo = behaviour.closeInAnswerTo,
                                   .silent = behaviour.silent});
}

// The body is a single code with no value. RFC 2217 numbers a server's commands 100 above the
// client's, so suspend goes out as 108 and resume as 109.
Bytes flowControl(bool suspend) {
  using protocol::rfc2217::Command;
  const std::uint8_t body[] = {protocol::rfc2217::serverCodeOf(
      suspend ? Command::FlowControlSuspend : Command::FlowControlResume)};
  return protocol::telnet::subnegotiation(protocol::telnet::kComPort, body);
}

}  // namespace

// session_ is built from the member behaviour_, not from the parameter, which has been moved from
// by then. This depends on behaviour_ being declared before session_ in the class.
FakeComPortServer::FakeComPortServer(Behaviour behaviour)
    : behaviour_(std::move(behaviour)),
      wake_(runtime::WakeUp::make()),
      session_(sessionOf(behaviour_)) {
  const int family = behaviour_.ipv6 ? AF_INET6 : AF_INET;
  listener_ = runtime::FileDescriptor(socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // Large enough for either address family; length tells bind which one was filled in, and
  // getsockname reuses both for its answer.
  sockaddr_storage address{};
  socklen_t length = 0;
  if (behaviour_.ipv6) {
    auto& v6 = reinterpret_cast<sockaddr_in6&>(address);
    v6.sin6_family = AF_INET6;
    v6.sin6_addr = in6addr_loopback;
    v6.sin6_port = htons(behaviour_.port);
    length = sizeof v6;
  } else {
    auto& v4 = reinterpret_cast<sockaddr_in&>(address);
    v4.sin_family = AF_INET;
    v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    v4.sin_port = htons(behaviour_.port);
    length = sizeof v4;
  }
  // A fixed port is taken again by the next test while the last connection's end may linger.
  const int reuse = 1;
  if (behaviour_.port != 0)
    setsockopt(listener_.get(), SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  // The calls run in this order and stop at the first failure. With port 0 the kernel picks the
  // port during bind, and getsockname is how it becomes known.
  if (bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      listen(listener_.get(), 4) != 0 ||
      getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return;  // port() stays 0 and the test fails on it
  port_ = ntohs(behaviour_.ipv6 ? reinterpret_cast<sockaddr_in6&>(address).sin6_port
                                : reinterpret_cast<sockaddr_in&>(address).sin_port);
  // Started last, once the members it uses are constructed and the socket listens. After a failure
  // above there is no thread, hence the joinable() test in the destructor.
  thread_ = std::thread([this] { serve(); });
}

FakeComPortServer::~FakeComPortServer() {
  // Has to come before the join: serve() polls without a time-out and might otherwise wait for
  // ever.
  wake_.wake();
  if (thread_.joinable())
    thread_.join();
}

std::string FakeComPortServer::path() const {
  return std::string("rfc2217://") + (behaviour_.ipv6 ? "[::1]" : "127.0.0.1") + ":" +
         std::to_string(port_);
}

void FakeComPortServer::serve() {
  pollfd accepting[2] = {{listener_.get(), POLLIN, 0}, {wake_.fd(), POLLIN, 0}};
  if (poll(accepting, 2, -1) <= 0 || accepting[1].revents != 0)
    return;
  {
    // Other threads test connection_ in sendLocked and closeConnection, so it is assigned under
    // the lock.
    std::lock_guard guard(mutex_);
    connection_ = runtime::FileDescriptor(accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    const int one = 1;
    // Without this, the kernel could gather the single bytes of byteByByte into larger segments.
    setsockopt(connection_.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  for (;;) {
    pollfd fds[2] = {{connection_.get(), POLLIN, 0}, {wake_.fd(), POLLIN, 0}};
    if (poll(fds, 2, -1) < 0 || fds[1].revents != 0)
      return;
    std::uint8_t chunk[4096];
    // Read without the lock, so that the test can send while the client is silent. That works
    // because this thread alone assigns or resets connection_.
    const ssize_t count = recv(connection_.get(), chunk, sizeof chunk, 0);
    std::lock_guard guard(mutex_);
    // An error counts as the end of the connection, just like an orderly close. The thread
    // finishes here and accepts no further client.
    if (count <= 0) {
      got_.closed = true;
      changed_.notify_all();
      if (!behaviour_.keepOpen)
        connection_.reset();  // as a server ends its side when the client has ended its own
      return;
    }
    got_.stream.insert(got_.stream.end(), chunk, chunk + count);
    // The session is bypassed in this mode, so got_.received and got_.commands stay empty and only
    // the stream grows.
    if (behaviour_.refuseWith) {
      // Its word once the client's opening has come, and its end of the connection after it;
      // what the client sends on is read, so that the connection ends without a reset.
      if (!closed_)
        sendLocked(Bytes(behaviour_.refuseWith->begin(), behaviour_.refuseWith->end()));
      shutdown(connection_.get(), SHUT_WR);
      closed_ = true;
      changed_.notify_all();
      continue;
    }
    camsim::ServerOutput out;
    camsim::takeFromClient(session_, std::span(chunk, static_cast<std::size_t>(count)), out);
    // Must be tested before the new data is added to got_.received, which is empty only until the
    // first data byte. The suspend follows the session's own answers in the same send.
    if (behaviour_.suspendAtFirstData && got_.received.empty() && !out.data.empty()) {
      const Bytes suspend = flowControl(true);
      out.toClient.insert(out.toClient.end(), suspend.begin(), suspend.end());
    }
    // Bytes read together share one time, so gaps between them show only across reads.
    const Clock::time_point now = Clock::now();
    for (const std::uint8_t byte : out.data)
      got_.received.push_back({byte, now});
    got_.commands.insert(got_.commands.end(), out.commands.begin(), out.commands.end());
    sendLocked(out.toClient);
    // Comes after sendLocked, which would drop the partial answer once closed_ is set. The next
    // recv then returns 0, and the loop ends through the branch above.
    if (out.hangUp) {
      shutdown(connection_.get(), SHUT_RDWR);
      closed_ = true;
    }
    changed_.notify_all();
  }
}

// Drops the bytes silently when no client is connected yet or the connection has been closed, so a
// test should first wait for something from the client. MSG_NOSIGNAL keeps a vanished client from
// raising SIGPIPE.
void FakeComPortServer::sendLocked(const Bytes& bytes) {
  if (!connection_ || closed_)
    return;
  if (!behaviour_.byteByByte) {
    [[maybe_unused]] const ssize_t sent =
        send(connection_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    return;
  }
  // The mutex stays held through the pauses: 50 bytes block got() and the other senders for at
  // least 50 ms.
  for (const std::uint8_t byte : bytes) {
    [[maybe_unused]] const ssize_t sent = send(connection_.get(), &byte, 1, MSG_NOSIGNAL);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void FakeComPortServer::sendModemState(std::uint8_t state) {
  std::lock_guard guard(mutex_);
  sendLocked(camsim::notification(protocol::rfc2217::Command::NotifyModemState, state));
}

void FakeComPortServer::sendLineState(std::uint8_t state) {
  std::lock_guard guard(mutex_);
  sendLocked(camsim::notification(protocol::rfc2217::Command::NotifyLineState, state));
}

void FakeComPortServer::sendFlowControl(bool suspend) {
  std::lock_guard guard(mutex_);
  sendLocked(flowControl(suspend));
}

// Telnet needs a data byte of 0xFF doubled, which the escaping provides; sendRaw sends its bytes
// as they are.
void FakeComPortServer::sendData(const Bytes& data) {
  const Bytes bytes = camsim::escapedForClient(data);
  std::lock_guard guard(mutex_);
  sendLocked(bytes);
}

void FakeComPortServer::sendRaw(const Bytes& bytes) {
  std::lock_guard guard(mutex_);
  sendLocked(bytes);
}

void FakeComPortServer::closeConnection() {
  std::lock_guard guard(mutex_);
  // Shut down rather than closed, because serve() may be polling this descriptor. Its recv then
  // returns 0, and it records the end in got_.
  if (connection_)
    shutdown(connection_.get(), SHUT_RDWR);
  closed_ = true;
}

FakeComPortServer::Got FakeComPortServer::got() const {
  std::lock_guard guard(mutex_);
  return got_;
}

FakeComPortServer::Bytes FakeComPortServer::Got::receivedBytes() const {
  Bytes bytes;
  for (const DataByte& byte : received)
    bytes.push_back(byte.value);
  return bytes;
}

// The condition is checked at once and again after each change. It runs with mutex_ held, so it
// must look only at its argument: calling got() or a send method from it would deadlock.
bool FakeComPortServer::waitUntil(const std::function<bool(const Got&)>& condition,
                                  std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return condition(got_); });
}

}  // namespace viewpost::line
