#include "tests/doubles/fake_com_port_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include "protocol/com_port_option.h"

namespace viewpost::line {
namespace {

using namespace protocol::telnet;

constexpr std::uint8_t kAnswerOffset = 100;
constexpr std::uint8_t kSetBaudRate = 1;
constexpr std::uint8_t kSetControl = 5;
constexpr std::uint8_t kNotifyLineState = 106;
constexpr std::uint8_t kNotifyModemState = 107;
constexpr std::uint8_t kSetModemStateMask = 11;
constexpr std::uint8_t kPurgeData = 12;

}  // namespace

FakeComPortServer::FakeComPortServer(Behaviour behaviour)
    : behaviour_(std::move(behaviour)), wake_(runtime::WakeUp::make()) {
  const int family = behaviour_.ipv6 ? AF_INET6 : AF_INET;
  listener_ = runtime::FileDescriptor(socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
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
  if (bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      listen(listener_.get(), 4) != 0 ||
      getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return;  // port() stays 0 and the test fails on it
  port_ = ntohs(behaviour_.ipv6 ? reinterpret_cast<sockaddr_in6&>(address).sin6_port
                                : reinterpret_cast<sockaddr_in&>(address).sin_port);
  thread_ = std::thread([this] { serve(); });
}

FakeComPortServer::~FakeComPortServer() {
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
    std::lock_guard guard(mutex_);
    connection_ = runtime::FileDescriptor(accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    const int one = 1;
    setsockopt(connection_.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  TelnetDecoder decoder;
  for (;;) {
    pollfd fds[2] = {{connection_.get(), POLLIN, 0}, {wake_.fd(), POLLIN, 0}};
    if (poll(fds, 2, -1) < 0 || fds[1].revents != 0)
      return;
    std::uint8_t chunk[4096];
    const ssize_t count = recv(connection_.get(), chunk, sizeof chunk, 0);
    if (count <= 0) {
      std::lock_guard guard(mutex_);
      got_.closed = true;
      changed_.notify_all();
      if (!behaviour_.keepOpen)
        connection_.reset();  // as a server ends its side when the client has ended its own
      return;
    }
    std::vector<TelnetEvent> events;
    decoder.decode(std::span(chunk, static_cast<std::size_t>(count)), events);
    for (const TelnetEvent& event : events)
      take(event);
  }
}

void FakeComPortServer::take(const TelnetEvent& event) {
  std::lock_guard guard(mutex_);
  switch (event.kind) {
    case TelnetEvent::Kind::Data:
      if (got_.received.empty() && !event.bytes.empty() && behaviour_.modemStateAtFirstData)
        sendLocked(
            subnegotiation(kComPort, Bytes{kNotifyModemState, *behaviour_.modemStateAtFirstData}));
      for (const std::uint8_t byte : event.bytes)
        got_.received.push_back({byte, Clock::now()});
      break;
    case TelnetEvent::Kind::Negotiation: {
      if (behaviour_.silent)
        break;
      const bool refused = (event.option == kComPort && behaviour_.refuseComPort) ||
                           (event.option == kBinary && behaviour_.refuseBinary) ||
                           (event.option != kComPort && event.option != kBinary);
      if (event.code == kWill)
        sendLocked(negotiation(refused ? kDont : kDo, event.option));
      else if (event.code == kDo)
        sendLocked(negotiation(refused ? kWont : kWill, event.option));
      break;
    }
    case TelnetEvent::Kind::Subnegotiation:
      if (event.option == kComPort && !event.bytes.empty()) {
        got_.commands.push_back(event.bytes);
        if (!behaviour_.silent)
          answerCommand(event.bytes);
      }
      break;
    case TelnetEvent::Kind::Command:
      break;
  }
  changed_.notify_all();
}

void FakeComPortServer::answerCommand(const Bytes& body) {
  Bytes answer = body;
  answer[0] = static_cast<std::uint8_t>(body[0] + kAnswerOffset);
  const std::uint8_t code = body[0];
  const std::uint8_t value = body.size() > 1 ? body[1] : 0;
  if (code == kSetBaudRate && behaviour_.baudRateAnswer) {
    const std::uint32_t rate = *behaviour_.baudRateAnswer;
    answer = {static_cast<std::uint8_t>(code + kAnswerOffset),
              static_cast<std::uint8_t>(rate >> 24), static_cast<std::uint8_t>(rate >> 16),
              static_cast<std::uint8_t>(rate >> 8), static_cast<std::uint8_t>(rate)};
  }
  const protocol::rfc2217::ControlGroup group = protocol::rfc2217::controlGroupOf(value);
  const bool dtrOrRts = code == kSetControl && (group == protocol::rfc2217::ControlGroup::Dtr ||
                                                group == protocol::rfc2217::ControlGroup::Rts);
  if (dtrOrRts && !behaviour_.answerDtrRts)
    return;
  if (code == kSetControl && value == protocol::rfc2217::kDtrOn && behaviour_.refuseDtr)
    answer[1] = protocol::rfc2217::kDtrOff;
  if (code == kPurgeData && !behaviour_.beforePurge.empty()) {
    Bytes data;
    appendEscaped(behaviour_.beforePurge, data);
    sendLocked(data);
  }
  const Bytes bytes = subnegotiation(kComPort, answer);
  if (behaviour_.closeInAnswerTo == got_.commands.size() - 1) {
    sendLocked(Bytes(bytes.begin(), bytes.begin() + bytes.size() / 2));
    shutdown(connection_.get(), SHUT_RDWR);
    closed_ = true;
    return;
  }
  sendLocked(bytes);
  if (code == kSetModemStateMask && behaviour_.modemState)
    sendLocked(subnegotiation(kComPort, Bytes{kNotifyModemState, *behaviour_.modemState}));
}

void FakeComPortServer::sendLocked(const Bytes& bytes) {
  if (!connection_ || closed_)
    return;
  if (!behaviour_.byteByByte) {
    [[maybe_unused]] const ssize_t sent =
        send(connection_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    return;
  }
  for (const std::uint8_t byte : bytes) {
    [[maybe_unused]] const ssize_t sent = send(connection_.get(), &byte, 1, MSG_NOSIGNAL);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void FakeComPortServer::sendModemState(std::uint8_t state) {
  std::lock_guard guard(mutex_);
  sendLocked(subnegotiation(kComPort, Bytes{kNotifyModemState, state}));
}

void FakeComPortServer::sendLineState(std::uint8_t state) {
  std::lock_guard guard(mutex_);
  sendLocked(subnegotiation(kComPort, Bytes{kNotifyLineState, state}));
}

void FakeComPortServer::sendData(const Bytes& data) {
  Bytes bytes;
  appendEscaped(data, bytes);
  std::lock_guard guard(mutex_);
  sendLocked(bytes);
}

void FakeComPortServer::sendRaw(const Bytes& bytes) {
  std::lock_guard guard(mutex_);
  sendLocked(bytes);
}

void FakeComPortServer::closeConnection() {
  std::lock_guard guard(mutex_);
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

bool FakeComPortServer::waitUntil(const std::function<bool(const Got&)>& condition,
                                  std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return condition(got_); });
}

}  // namespace viewpost::line
