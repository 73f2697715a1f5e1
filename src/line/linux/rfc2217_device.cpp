#include "line/linux/rfc2217_device.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "line/interruptible_thread.h"
#include "line/linux/device_wait.h"
#include "line/linux/server_connection.h"
#include "line/linux/termios_device.h"
#include "protocol/com_port_client.h"
#include "runtime/descriptor_wait.h"
#include "runtime/file_descriptor.h"
#include "runtime/system_reason.h"
#include "runtime/wake_up.h"

namespace viewpost::line {
namespace {

namespace rfc2217 = protocol::rfc2217;
namespace telnet = protocol::telnet;

using Clock = std::chrono::steady_clock;
using rfc2217::Bytes;
using runtime::FileDescriptor;
using namespace std::chrono_literals;

/// The line's framing in RFC 2217's codes.
rfc2217::PortFraming framingOf(const LineSettings& settings) {
  rfc2217::PortFraming framing;
  framing.baudRate = settings.baudRate;
  framing.dataSize = settings.dataBits;
  switch (settings.parity) {
    case Parity::Odd:
      framing.parity = rfc2217::kParityOdd;
      break;
    case Parity::Even:
      framing.parity = rfc2217::kParityEven;
      break;
    case Parity::None:
      framing.parity = rfc2217::kParityNone;
      break;
  }
  framing.stopSize =
      settings.stopBits == StopBits::Two ? rfc2217::kStopBitsTwo : rfc2217::kStopBitsOne;
  return framing;
}

/// For the name's lookup and the connection, over every address the name has.
constexpr std::chrono::milliseconds kConnectLimit = 5s;
/// From the connection to the answer of the last setting.
constexpr auto kSessionLimit = 5s;
/// A connection that takes no byte for this long has a server that no longer reads.
constexpr auto kSendStallLimit = 5s;
/// At closing, for DTR and RTS off and for the server to close its end.
constexpr auto kClosingLimit = 500ms;
// Keep-alive finds a server that vanished without a word while the line is idle, the user
// time-out one that stopped acknowledging what is sent: each within the 5 s that the line gives
// a server that takes nothing (kSendStallLimit), so that a cut connection is a lost device by
// the next key, not a key that waits for its packet to fail. The probes cost a few bytes every
// 2 s of an idle line.
constexpr int kKeepAliveIdleSeconds = 2;
constexpr int kKeepAliveIntervalSeconds = 1;
constexpr int kKeepAliveProbes = 3;
constexpr unsigned kUnacknowledgedLimitMs = 5000;
constexpr std::size_t kReadChunk = 4096;
constexpr short kPollTrouble = POLLERR | POLLHUP | POLLNVAL;

void setOption(int fd, int level, int name, int value) {
  // Each only makes a failure show sooner or a byte leave sooner: one the host lacks is no
  // reason not to use the connection.
  [[maybe_unused]] const int result = setsockopt(fd, level, name, &value, sizeof value);
}

void tuneConnection(int fd) {
  setOption(fd, IPPROTO_TCP, TCP_NODELAY, 1);
  setOption(fd, SOL_SOCKET, SO_KEEPALIVE, 1);
  setOption(fd, IPPROTO_TCP, TCP_KEEPIDLE, kKeepAliveIdleSeconds);
  setOption(fd, IPPROTO_TCP, TCP_KEEPINTVL, kKeepAliveIntervalSeconds);
  setOption(fd, IPPROTO_TCP, TCP_KEEPCNT, kKeepAliveProbes);
  setOption(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, static_cast<int>(kUnacknowledgedLimitMs));
}

class Rfc2217Device final : public SerialDevice {
 public:
  Rfc2217Device(FileDescriptor socket, const LineSettings& settings)
      : socket_(std::move(socket)), byteTime_(byteTime(settings)) {
    beginning_ = rfc2217::beginSession(session_, framingOf(settings));
  }
  ~Rfc2217Device() override;

  /// False when the device has no wake-up descriptor: errno says why.
  bool usable() const { return static_cast<bool>(wake_); }
  /// The session from its first byte to its end, on the program's thread: empty when the port
  /// is open, otherwise why not.
  std::string runSession();

  ModemLines modemLines() override;
  void setDtrRts(bool raised) override;
  void start(LineEvents& events) override;
  bool transmit(std::uint8_t byte) override;
  HandedOver transmitAtOnce(std::span<const std::uint8_t> bytes) override;
  bool awaitTransmitted() override;
  void refreshModemLines() override;
  void stop() override;
  int crashDescriptor() const override { return socket_.get(); }
  Bytes asWritten(std::span<const std::uint8_t> bytes) const override {
    return rfc2217::dataBytes(bytes);
  }

 private:
  /// How a wait of the device ended (waitForDevice); Woken: by stop().
  using Wake = runtime::WaitEnd;

  void receive(LineEvents& events);
  /// Reports the inputs when they differ from the last report; with sessionMutex_ held.
  void reportModemLines();
  /// Sends every byte; false when the connection fails or stays full until giveUp.
  bool sendAll(const Bytes& bytes, Clock::time_point giveUp, bool cutByStop);
  /// Waits until one byte time after the last hand-over, or stop().
  bool pace();
  Wake waitFor(short events, Clock::time_point deadline, bool cutByStop);
  /// No command goes to a server that has turned COM-PORT-OPTION off.
  bool comPortInForce();
  /// The reason, followed by what the server said before it refused the client, if anything.
  std::string withServerText(std::string reason);

  FileDescriptor socket_;
  runtime::WakeUp wake_ = runtime::WakeUp::make();
  const std::chrono::nanoseconds byteTime_;
  Bytes beginning_;
  /// The camera's bytes that came with the session's last answer, for the receiving thread.
  Bytes early_;

  std::mutex sessionMutex_;
  rfc2217::ComPortSession session_;     // under sessionMutex_
  LineEvents* events_ = nullptr;        // under sessionMutex_, from start() until stop()
  std::optional<ModemLines> reported_;  // under sessionMutex_

  /// One writer at a time, so that the session's answers never split a doubled IAC.
  std::mutex sendMutex_;
  Clock::time_point handedOver_;  // under sendMutex_
  bool dtrRtsRaised_ = false;     // the program's thread's

  std::atomic<bool> stopping_{false};
  std::thread receiver_;
};

std::string Rfc2217Device::runSession() {
  const Clock::time_point giveUp = Clock::now() + kSessionLimit;
  Bytes toSend = std::move(beginning_);
  std::uint8_t chunk[kReadChunk];
  bool reset = false;
  for (;;) {
    // A connection that failed says why at the read below, after what the server sent first; a
    // reset that the send took is kept for it.
    if (!toSend.empty() && !sendAll(toSend, giveUp, false)) {
      if (Clock::now() >= giveUp)
        return "the server took nothing more of the opening within " +
               std::to_string(kSessionLimit.count()) + " s";
      reset = reset || errno == ECONNRESET;
    }
    toSend.clear();
    rfc2217::SessionStage stage = rfc2217::SessionStage::Negotiating;
    {
      std::lock_guard guard(sessionMutex_);
      stage = session_.stage;
      if (stage == rfc2217::SessionStage::Failed)
        return session_.failure;
    }
    if (stage == rfc2217::SessionStage::Open)
      return {};
    // A hang-up or an error is looked into by the read, which gives what came before it first.
    if (runtime::waitActingOnSignals(socket_.get(), POLLIN, giveUp,
                                     runtime::SignalsActedOn::Ending) == runtime::WaitEnd::TimedOut)
      return "the server did not set up its port within " + std::to_string(kSessionLimit.count()) +
             " s";
    const ssize_t count = recv(socket_.get(), chunk, sizeof chunk, MSG_DONTWAIT);
    if (count < 0 && (errno == EINTR || errno == EAGAIN))
      continue;
    if ((count < 0 && errno == ECONNRESET) || (count == 0 && reset))
      return withServerText("the server reset the connection before its port was set up");
    if (count < 0)
      return withServerText("the connection failed while the port was set up: " +
                            runtime::systemReason(errno));
    if (count == 0)
      return withServerText("the server closed the connection before its port was set up");
    rfc2217::SessionOutput out;
    std::lock_guard guard(sessionMutex_);
    rfc2217::takeFromServer(session_, std::span(chunk, static_cast<std::size_t>(count)), out);
    // The settings go out with this chunk's answers: DTR and RTS are asked on from now on.
    if (stage == rfc2217::SessionStage::Negotiating &&
        session_.stage == rfc2217::SessionStage::Setting)
      dtrRtsRaised_ = true;
    toSend = std::move(out.toServer);
    // Bytes that follow the purge's answer reached the port after it.
    early_ = std::move(out.data);
  }
}

std::string Rfc2217Device::withServerText(std::string reason) {
  std::lock_guard guard(sessionMutex_);
  const std::string text = rfc2217::quotedServerText(session_);
  return text.empty() ? reason : reason + ": " + text;
}

bool Rfc2217Device::comPortInForce() {
  std::lock_guard guard(sessionMutex_);
  return rfc2217::comPortInForce(session_);
}

Rfc2217Device::~Rfc2217Device() {
  stop();
  if (!socket_)
    return;
  const Clock::time_point giveUp = Clock::now() + kClosingLimit;
  if (dtrRtsRaised_ && comPortInForce())
    sendAll(rfc2217::dtrRtsBytes(false), giveUp, false);
  // The server reads to the end before it closes its side; closing before its end has come could
  // reset the connection and lose the last commands.
  shutdown(socket_.get(), SHUT_WR);
  std::uint8_t chunk[kReadChunk];
  while (waitFor(POLLIN, giveUp, false) == Wake::Ready) {
    const ssize_t count = recv(socket_.get(), chunk, sizeof chunk, MSG_DONTWAIT);
    if (count == 0 || (count < 0 && errno != EINTR && errno != EAGAIN))
      break;
  }
}

ModemLines Rfc2217Device::modemLines() {
  std::lock_guard guard(sessionMutex_);
  return rfc2217::handshakeLinesOf(session_);
}

void Rfc2217Device::setDtrRts(bool raised) {
  if (raised == dtrRtsRaised_)
    return;
  if (!comPortInForce())
    return;
  // After stop() only the close needs it; a connection that has gone has nothing to set.
  if (sendAll(rfc2217::dtrRtsBytes(raised), Clock::now() + kClosingLimit, false))
    dtrRtsRaised_ = raised;
}

void Rfc2217Device::start(LineEvents& events) {
  {
    std::lock_guard guard(sessionMutex_);
    events_ = &events;
    reported_ = rfc2217::handshakeLinesOf(session_);
  }
  receiver_ = startSignalFreeThread([this, &events] { receive(events); });
}

void Rfc2217Device::stop() {
  if (stopping_.exchange(true))
    return;
  wake_.wake();
  if (receiver_.joinable())
    receiver_.join();
  std::lock_guard guard(sessionMutex_);
  events_ = nullptr;
}

void Rfc2217Device::refreshModemLines() {
  std::lock_guard guard(sessionMutex_);
  reportModemLines();
}

void Rfc2217Device::reportModemLines() {
  if (events_ == nullptr)
    return;
  const ModemLines lines = rfc2217::handshakeLinesOf(session_);
  if (lines != reported_) {
    reported_ = lines;
    events_->modemLinesChanged(lines);
  }
}

bool Rfc2217Device::transmit(std::uint8_t byte) {
  const std::uint8_t data[] = {byte};
  if (!sendAll(rfc2217::dataBytes(data), Clock::now() + kSendStallLimit, true))
    return stopping_;
  return pace();
}

HandedOver Rfc2217Device::transmitAtOnce(std::span<const std::uint8_t> offered) {
  // One byte: the server's port is paced a byte time at a time.
  const Bytes bytes = rfc2217::dataBytes(offered.first(1));
  std::lock_guard guard(sendMutex_);
  // A connection that polls writable has room for far more than one doubled byte.
  const runtime::DescriptorWait room =
      runtime::waitForDescriptor(socket_.get(), POLLOUT, -1, Clock::now());
  if (room.end != runtime::WaitEnd::Ready || (room.events & kPollTrouble) != 0)
    return {};  // transmit() waits for room, or reports the failure
  const ssize_t sent = send(socket_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  if (sent != static_cast<ssize_t>(bytes.size()))
    return {};
  handedOver_ = Clock::now();
  return {HandOver::Sending, 1};
}

bool Rfc2217Device::awaitTransmitted() {
  return pace();
}

bool Rfc2217Device::pace() {
  Clock::time_point left;
  {
    std::lock_guard guard(sendMutex_);
    left = handedOver_ + byteTime_;
  }
  return waitFor(0, left, true) != Wake::Failed;
}

bool Rfc2217Device::sendAll(const Bytes& bytes, Clock::time_point giveUp, bool cutByStop) {
  std::lock_guard guard(sendMutex_);
  std::size_t at = 0;
  while (at < bytes.size()) {
    const ssize_t sent =
        send(socket_.get(), bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent > 0) {
      at += static_cast<std::size_t>(sent);
      continue;
    }
    if (sent < 0 && errno == EINTR)
      continue;
    if (sent < 0 && errno == EAGAIN) {
      if (waitFor(POLLOUT, giveUp, cutByStop) != Wake::Ready)
        return false;
      continue;
    }
    return false;
  }
  handedOver_ = Clock::now();
  return true;
}

void Rfc2217Device::receive(LineEvents& events) {
  if (!early_.empty())
    events.bytesReceived(early_, kNoCondition);
  std::uint8_t chunk[kReadChunk];
  for (;;) {
    // Any other end of the wait is looked into by the read.
    const Wake wake = waitFor(POLLIN, Clock::time_point::max(), true);
    if (wake == Wake::Woken)
      return;
    if (wake == Wake::Failed) {
      events.deviceLost();
      return;
    }
    const ssize_t count = recv(socket_.get(), chunk, sizeof chunk, MSG_DONTWAIT);
    if (count < 0 && (errno == EINTR || errno == EAGAIN))
      continue;
    if (count == 0) {  // the server closed the connection
      events.deviceLost();
      return;
    }
    if (count < 0) {
      // ETIMEDOUT: keep-alive or unacknowledged data found a server that stopped answering.
      events.deviceLost(std::string(LineEvents::kDeviceVanished) + " (" +
                        runtime::errorName(errno) + ")");
      return;
    }
    rfc2217::SessionOutput out;
    std::string failure;
    {
      std::lock_guard guard(sessionMutex_);
      rfc2217::takeFromServer(session_, std::span(chunk, static_cast<std::size_t>(count)), out);
      if (session_.stage == rfc2217::SessionStage::Failed)
        failure = session_.failure;
      reportModemLines();
    }
    if (!out.data.empty() || out.conditions != kNoCondition)
      events.bytesReceived(out.data, out.conditions);
    // The session's answers go out even when it has failed: a server that turns an option off is
    // told that its refusal was heard.
    const bool sent = out.toServer.empty() ||
                      sendAll(out.toServer, Clock::now() + kSendStallLimit, true) || stopping_;
    if (!failure.empty()) {
      events.deviceLost(failure);  // a server that turns the port's option off has no port for us
      return;
    }
    if (!sent) {
      events.deviceLost();
      return;
    }
  }
}

Rfc2217Device::Wake Rfc2217Device::waitFor(short events, Clock::time_point deadline,
                                           bool cutByStop) {
  short revents = 0;
  const Wake wake =
      waitForDevice(socket_.get(), events, cutByStop ? wake_.fd() : -1, deadline, &revents);
  // A connection in trouble with nothing left to read has failed.
  if (wake == Wake::Ready && (revents & kPollTrouble) != 0 && (revents & POLLIN) == 0)
    return Wake::Failed;
  return wake;
}

}  // namespace

DeviceOpening openRfc2217Device(const protocol::ServerAddress& server,
                                const LineSettings& settings) {
  ConnectFailure failure;
  FileDescriptor socket = connectToServer(server, kConnectLimit, lookUpWithResolver, failure);
  if (!socket)
    return {nullptr, failure.error, std::move(failure.reason)};
  tuneConnection(socket.get());
  auto device = std::make_unique<Rfc2217Device>(std::move(socket), settings);
  if (!device->usable()) {
    const int error = errno;
    return {nullptr, errorForHostFailure(error),
            "no wake-up descriptor for the line: " + runtime::systemReason(error)};
  }
  std::string refused = device->runSession();
  if (!refused.empty())
    return {nullptr, runtime::kDeviceUnavailable, std::move(refused)};
  return {std::move(device), 0};
}

}  // namespace viewpost::line
