// A serial port in the same process: the far end of the camera line as a test, the in-process
// whole-program tests or the camera simulator see it.
//
// useFakeSerialPort(&port) makes the next openLine of the first serial port open this port instead
// of the host device (the tests' binding of the hosts, tests/support/test_hosts.h, which the
// program does not link). The far end then
// - sets CTS, DSR and CD at any time (all high when the port is made) and reads DTR and RTS;
// - injects bytes as received, with or without an overrun, framing or break condition; they reach
//   the line's receive queue before injectReceived returns. Bytes injected while no line has the
//   port open reach nothing: a byte that came before the line was opened is never delivered;
// - gets every byte the line sends: recorded with the time it went onto the wire (sentBytes,
//   sentRecords, waitForSentBytes), and handed to the onSent callback if one is set. The callback
//   runs on the line's sending thread as the byte goes out, with no lock held; it may call any
//   member of the port (answer with injectReceived, drop CTS, ...) but not the line's functions;
// - chooses whether sending takes no time (the default, so that tests run fast) or one byte time
//   at the line's baud rate, about 2.08 ms at 4800 baud, as a real port does;
// - can unplug the port: the open line's next read or write then ends with "Device I/O error",
//   and opening it again gives "Device unavailable" until it is plugged in again.
// A port must outlive the line opened on it; destroying a port that a line still has open closes
// that line first. With no simulated port in use, the tests' first serial port is a host device:
// the path given with setFirstPortPath (the slave of a pseudo-terminal, a serial device server),
// paced as setFirstPortPacing says.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "line/line_types.h"
#include "line/serial_device.h"

namespace viewpost::line {

struct LineSettings;

class FakeSerialPort {
 public:
  enum class ByteTiming { Instant, BaudRate };

  struct SentByte {
    std::uint8_t value;
    std::chrono::steady_clock::time_point time;
  };

  FakeSerialPort() = default;
  ~FakeSerialPort();
  FakeSerialPort(const FakeSerialPort&) = delete;
  FakeSerialPort& operator=(const FakeSerialPort&) = delete;

  // The modem-control lines.
  void setCts(bool high);
  /// CTS changes as a change the device's watcher missed: the line learns of it only when it
  /// looks at the inputs itself.
  void setCtsUnreported(bool high);
  void setDsr(bool high);
  void setCd(bool high);
  bool dtr() const;
  bool rts() const;

  /// The bytes arrive at the port in order; the conditions come with the first of them.
  void injectReceived(std::span<const std::uint8_t> bytes,
                      LineConditions conditions = kNoCondition);

  /// Every byte the line has sent so far, in order.
  std::vector<std::uint8_t> sentBytes() const;
  std::vector<SentByte> sentRecords() const;
  void clearSentBytes();
  /// Waits until at least count bytes have been sent (since the last clear); false on time-out.
  bool waitForSentBytes(std::size_t count, std::chrono::milliseconds timeout) const;
  /// Called with each byte as it is sent (nullptr: none).
  void onSent(std::function<void(std::uint8_t)> callback);

  void setByteTiming(ByteTiming timing);

  void unplug();
  void plugIn();
  /// True while a line has the port open.
  bool isOpen() const;

 private:
  friend class FakeSerialDevice;
  friend DeviceOpening openFakeSerialDevice(FakeSerialPort& port, const LineSettings& settings);

  void setInput(bool ModemLines::*input, bool high);

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  ModemLines inputs_;
  /// The inputs as last reported to the line.
  ModemLines reported_;
  bool dtr_ = false;
  bool rts_ = false;
  bool plugged_ = true;
  bool attached_ = false;
  bool stopping_ = false;
  ByteTiming timing_ = ByteTiming::Instant;
  std::chrono::nanoseconds byteTime_{};
  LineEvents* events_ = nullptr;
  std::vector<SentByte> sent_;
  std::function<void(std::uint8_t)> onSent_;
};

/// Takes the port as a device: "Device unavailable" (68) when it is unplugged or already open.
DeviceOpening openFakeSerialDevice(FakeSerialPort& port, const LineSettings& settings);

}  // namespace viewpost::line
