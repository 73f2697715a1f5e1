// A serial device server in the test's own process, on the loopback: the far end of an RFC 2217
// line as the line's tests see it.
//
// It listens on an ephemeral port of 127.0.0.1 (or ::1), or on one it is given, and takes one
// connection, on a thread of its own, whose bytes it hands to camsim's server
// (camsim/com_port_server.h): that agrees BINARY and COM-PORT-OPTION and answers every
// COM-PORT-OPTION command with the value asked, unless the Behaviour says otherwise: it can refuse
// an option, answer a setting with another value, leave DTR and RTS unanswered (as ser2net on a
// pseudo-terminal does), send a modem state when the client sets its mask, answer nothing at all,
// hang up halfway through an answer, suspend the flow at the first data byte, or refuse the
// connection with a text and close it. Unlike camsim's own, it sends no modem state unless asked
// to. The socket's part is its own: it can send every byte on its own so that the client's reads
// are cut at every boundary, or keep its end open after the client has closed. The test can
// meanwhile drop CTS or DSR, send a break or other line state, suspend and resume the flow, send
// data, send any raw bytes (half a command, say) and close the connection. It records the data
// bytes the client sent, each with the time it came, the body of every COM-PORT-OPTION command,
// in order, and the whole stream the client sent.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "camsim/com_port_server.h"
#include "runtime/file_descriptor.h"
#include "runtime/wake_up.h"

namespace viewpost::line {

/// How a FakeComPortServer departs from a server that takes and answers everything.
struct FakeServerBehaviour {
  bool refuseComPort = false;
  bool refuseBinary = false;
  /// Answers SET-BAUDRATE with this rate instead of the one asked.
  std::optional<std::uint32_t> baudRateAnswer;
  /// Answers DTR on with DTR off.
  bool refuseDtr = false;
  /// Answers SET-CONTROL for DTR and RTS; false: leaves them unanswered.
  bool answerDtrRts = true;
  /// The inputs (CTS, DSR, CD) sent as NOTIFY-MODEMSTATE when the modem-state mask comes, as
  /// the mask lets them through; nullopt: never.
  std::optional<std::uint8_t> modemState;
  /// Sent as NOTIFY-MODEMSTATE as soon as the first data byte comes: a camera that holds the
  /// line in the middle of a packet.
  std::optional<std::uint8_t> modemStateAtFirstData;
  /// Sends FLOWCONTROL-SUSPEND as soon as the first data byte comes: a port that can take no
  /// more in the middle of a packet.
  bool suspendAtFirstData = false;
  /// Answers the client's opening with this text and closes its side, as a server whose port
  /// is taken does.
  std::optional<std::string> refuseWith;
  /// Sent as data just before the purge's answer: bytes that reached the port before it.
  std::vector<std::uint8_t> beforePurge;
  /// Closes the connection halfway through its answer to this command (0: the first).
  std::optional<std::size_t> closeInAnswerTo;
  /// Reads, and answers nothing.
  bool silent = false;
  /// Every byte it sends goes in a send of its own, a millisecond apart.
  bool byteByByte = false;
  /// Keeps its end of the connection open after the client has closed its own.
  bool keepOpen = false;
  /// Listens on ::1 instead of 127.0.0.1.
  bool ipv6 = false;
  /// Listens on this port instead of an ephemeral one: for a program built for a fixed server.
  std::uint16_t port = 0;
};

class FakeComPortServer {
 public:
  using Bytes = std::vector<std::uint8_t>;
  using Clock = std::chrono::steady_clock;

  using Behaviour = FakeServerBehaviour;

  struct DataByte {
    std::uint8_t value;
    Clock::time_point time;
  };

  /// What it has got so far.
  struct Got {
    std::vector<DataByte> received;
    /// The body of each COM-PORT-OPTION command (its code and value), in order.
    std::vector<Bytes> commands;
    /// Every byte the client sent, as it came.
    Bytes stream;
    /// The client has closed its side, or the connection has gone.
    bool closed = false;

    Bytes receivedBytes() const;
  };

  explicit FakeComPortServer(Behaviour behaviour = {});
  ~FakeComPortServer();
  FakeComPortServer(const FakeComPortServer&) = delete;
  FakeComPortServer& operator=(const FakeComPortServer&) = delete;

  std::uint16_t port() const { return port_; }
  /// rfc2217://127.0.0.1:PORT (or [::1]).
  std::string path() const;

  // The far end's doings.
  void sendModemState(std::uint8_t state);
  void sendLineState(std::uint8_t state);
  /// FLOWCONTROL-SUSPEND or FLOWCONTROL-RESUME.
  void sendFlowControl(bool suspend);
  void sendData(const Bytes& data);
  void sendRaw(const Bytes& bytes);
  /// Closes the connection (and takes no other).
  void closeConnection();

  Got got() const;
  /// Waits until the condition holds on what it got, or the time-out; false then.
  bool waitUntil(const std::function<bool(const Got&)>& condition,
                 std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

 private:
  void serve();
  /// With mutex_ held.
  void sendLocked(const Bytes& bytes);

  const Behaviour behaviour_;
  runtime::FileDescriptor listener_;
  runtime::FileDescriptor connection_;
  runtime::WakeUp wake_;
  std::uint16_t port_ = 0;
  std::thread thread_;
  /// The serving thread's alone.
  camsim::ComPortServer session_;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  Got got_;
  bool closed_ = false;
};

}  // namespace viewpost::line
