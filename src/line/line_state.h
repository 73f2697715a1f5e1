// CameraLine: the one record of the open camera line.
//
// The program's thread owns the record and is the only one to open, write, read and close. The
// asynchronous side shares the fields under `mutex`: the transmit queue's output end belongs to
// the transmitter's moves (transmitter.h), from whichever thread the event comes (the sending
// thread, the device's watcher, the program's thread), the receive queue's input end and the
// modem status to the device's receiving side (LineEvents). The transmitter is one state, moved
// only by the functions of transmitter.h.
// Every wait blocks on one of the two condition variables, and every change that can end a wait
// notifies it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>

#include "line/byte_queue.h"
#include "line/camera_line.h"
#include "line/line_settings.h"
#include "line/line_types.h"
#include "line/serial_device.h"
#include "line/transmitter.h"

namespace viewpost::line {

/// The time-outs of the tested inputs, in milliseconds; 0: the input is not tested.
struct HandshakeTimeouts {
  std::uint16_t ctsMs = 0;
  std::uint16_t dsrMs = 0;
  std::uint16_t cdMs = 0;
};

struct CameraLine;

/// Where a device's reports reach the line.
class LineEventSink final : public LineEvents {
 public:
  explicit LineEventSink(CameraLine& line) : line_(line) {}
  void bytesReceived(std::span<const std::uint8_t> bytes, LineConditions conditions) override;
  void modemLinesChanged(ModemLines lines) override;
  void deviceLost(std::string_view reason) override;
  using LineEvents::deviceLost;

 private:
  CameraLine& line_;
};

struct CameraLine {
  std::int16_t fileNumber = 0;
  LineSettings settings;

  std::mutex mutex;
  /// The program's waits: a queue changed, an input changed, the transmitter moved (it went
  /// idle, the device was lost).
  std::condition_variable programWake;
  /// The sending thread: work for it in the transmitter (senderHasWork).
  std::condition_variable senderWake;

  // Shared, under mutex.
  ByteQueue receiveQueue;
  ByteQueue transmitQueue;
  TransmitterState transmitter = TransmitterState::Idle;
  /// The transmitter's byte while it is ForSender or LastByte.
  std::uint8_t transmitterByte = 0;
  /// The hand-shake's verdict, whatever the transmitter does: a tested input is low, and sending
  /// pauses once the transmitter is free (Held) until it rises.
  bool transmitHeld = false;
  ModemLines modemStatus;
  LineConditions lineErrors = kNoCondition;
  bool overflowed = false;
  /// The inputs the hand-shake tests: the opening's during openLine, the settings' afterwards.
  HandshakeTimeouts handshake;
  /// What the device said of its going (the transmitter Lost), when it said anything.
  std::string lossReason;
  /// The input whose time-out ended the last wait for the modem lines that failed ("CTS"), and
  /// how long it had been low then.
  std::string_view timedOutInput;
  std::uint16_t timedOutAfterMs = 0;
  /// Called at the next activity, then forgotten (wakeOnActivity).
  ActivityWake activityWake = nullptr;
  /// At the end of the program: when writes and the close's drain stop waiting, silently.
  std::optional<std::chrono::steady_clock::time_point> giveUpAt;

  // Set before the asynchronous side starts and kept until it has stopped.
  std::unique_ptr<SerialDevice> device;
  LineEventSink events{*this};
  std::thread sender;
};

/// The line registered under its file number, or nullptr while none is open.
extern std::unique_ptr<CameraLine> registeredLine;

}  // namespace viewpost::line
