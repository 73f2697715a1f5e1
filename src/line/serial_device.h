// The serial device under the camera line: one port, taken over while the line is open.
//
// The line's logic (camera_line.cpp) sees a port only through this interface; the build has two
// of them, the Linux terminal device (termios_device.h) and the simulated port of the same
// process (simulated_port.h). A device is handed over already opened: the port taken over, DTR
// raised, the framing set and whatever had arrived before discarded. From start() until stop()
// it reports what happens at the port through LineEvents, from whatever thread it watches the
// port on; after stop() returns it reports nothing more. transmit() is called by the line's
// sending thread only, one byte at a time. Destroying the device releases the port: output still
// in the host's buffers is discarded, DTR and RTS drop and the port is free for other programs.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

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
  /// The device went away (unplugged); it will neither send nor receive again.
  virtual void deviceLost() = 0;

 protected:
  ~LineEvents() = default;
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
  /// Ends receiving and watching and cuts a transmit() short; no event follows.
  virtual void stop() = 0;
};

/// An opened device, or the error number of the failure to open one.
struct DeviceOpening {
  std::unique_ptr<SerialDevice> device;
  runtime::ErrorNumber error = 0;
};

}  // namespace viewpost::line
