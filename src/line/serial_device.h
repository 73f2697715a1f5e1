// The serial device under the camera line: one port, taken over while the line is open.
//
// The line's logic (camera_line.cpp) sees a port only through this interface: in the program the
// Linux terminal device (linux/termios_device.h) or a serial device server's port
// (linux/rfc2217_device.h), in the tests also the simulated port of the same process
// (tests/doubles/fake_serial_port.h).
// A device is handed over already opened: the port taken over, DTR
// raised, the framing set and whatever had arrived before discarded. From start() until stop()
// it reports what happens at the port through LineEvents, from whatever thread it watches the
// port on; after stop() returns it reports nothing more. Bytes go out through transmit() on the
// line's sending thread, one at a time, or, where the device can take them without waiting,
// through transmitAtOnce() on the program's thread while the transmitter is idle; the sending
// thread then waits in awaitTransmitted() for the byte to leave, unless it left as it was taken.
// Only an unpaced terminal device (termios_device.h) takes more than one byte there.
// Destroying the device releases the port: output still in the host's buffers is discarded, DTR
// and RTS drop and the port is free for other programs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "line/line_types.h"
#include "runtime/errors.h"

namespace viewpost::line {

/// What a device tells the line; the calls may come from several threads at once.
class LineEvents {
 public:
  /// Bytes as they arrived, with the conditions that came with them.
  virtual void bytesReceived(std::span<const std::uint8_t> bytes, LineConditions conditions) = 0;
  /// CTS, DSR or CD changed.
  virtual void modemLinesChanged(ModemLines lines) = 0;
  /// The device went away (unplugged); it will neither send nor receive again. The reason is
  /// what the host said, for the line on standard error ("the device vanished (EIO)").
  virtual void deviceLost(std::string_view reason) = 0;
  /// The same, from a device that can say no more than that it went away.
  void deviceLost() { deviceLost(kDeviceVanished); }

  static constexpr std::string_view kDeviceVanished = "the device vanished";

 protected:
  ~LineEvents() = default;
};

/// What became of the bytes offered to the transmitter from the writing thread.
enum class HandOver {
  /// Not taken; the sending thread gives the first to transmit().
  Refused,
  /// The first is with the port; the sending thread waits in awaitTransmitted() for it to leave.
  Sending,
  /// Taken and gone, one or more of them from the first: the transmitter is free again.
  Sent,
};

struct HandedOver {
  HandOver handOver = HandOver::Refused;
  /// How many of the bytes, from the first, the device took: none when it refused, one when it
  /// is sending, all it had room for when they left.
  std::size_t taken = 0;
};

class SerialDevice {
 public:
  virtual ~SerialDevice() = default;

  /// The inputs as they are now.
  virtual ModemLines modemLines() = 0;
  /// Raises or drops DTR and RTS together.
  virtual void setDtrRts(bool raised) = 0;
  /// Begins receiving and watching the inputs.
  virtual void start(LineEvents& events) = 0;
  /// Hands one byte to the port's transmitter and returns once it has left the port, or at once
  /// after stop(); false when the device is gone or can no longer send.
  virtual bool transmit(std::uint8_t byte) = 0;
  /// Hands the first of the bytes to the port's transmitter if that takes no waiting, so that a
  /// key's bytes leave without a wake-up of the sending thread; a device whose bytes have left
  /// as it takes them takes as many more as it has room for. Refused when the device takes bytes
  /// through transmit() only (the default) or cannot take the first now: it goes that way.
  virtual HandedOver transmitAtOnce(std::span<const std::uint8_t> /*bytes*/) { return {}; }
  /// Returns once the byte that transmitAtOnce() handed over has left the port, or at once after
  /// stop(); false when the device is gone or can no longer send.
  virtual bool awaitTransmitted() { return true; }
  /// Reads the inputs again and reports them, as modemLinesChanged, when they differ from what was
  /// last reported. A watcher that waits for the next change can miss one that comes just before
  /// its wait begins; the line looks itself before each byte and at each step of its waits, so
  /// that no change stays unseen. Does nothing before start() or after stop().
  virtual void refreshModemLines() {}
  /// Ends receiving and watching and cuts a transmit() or awaitTransmitted() short; no event
  /// follows.
  virtual void stop() = 0;
  /// For a crash, which can only write (runtime/crash_record.h): the descriptor the bytes go out
  /// on, -1 where there is none.
  virtual int crashDescriptor() const { return -1; }
  /// The bytes as they go out on crashDescriptor().
  virtual std::vector<std::uint8_t> asWritten(std::span<const std::uint8_t> bytes) const {
    return {bytes.begin(), bytes.end()};
  }
};

/// An opened device, or the error number of the failure to open one and its reason in the
/// words of the line on standard error ("held by another program (flock)").
struct DeviceOpening {
  std::unique_ptr<SerialDevice> device;
  runtime::ErrorNumber error = 0;
  std::string reason = {};
};

}  // namespace viewpost::line
