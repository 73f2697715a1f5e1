// The simulator's end of the camera line: a pseudo-terminal published at a link, or a serial
// device.
//
// With --link the simulator creates a pseudo-terminal. Its master side is the simulator's end;
// the slave side, set raw as a serial port would be, is what the console opens. The simulator
// keeps the slave open as well, so that the master never reports a hang-up while no console is
// attached and the settings survive from one console to the next. The slave's path is published
// as a symbolic link at the link path, made last, under a temporary name and renamed into place:
// once the link exists the simulator is ready. A symbolic link already at that path is replaced
// when it dangles or points at a pseudo-terminal, as a simulator's leftover does; anything else
// there is left alone and the open fails. The link is removed again at the end if it still points
// at this pseudo-terminal.
//
// With --device the simulator opens that serial device, sets it raw at 4800 baud, 8 data bits,
// no parity and 1 stop bit with DTR and RTS raised, and puts the settings it found back at the end.
//
// Both ends are non-blocking. A failure to open throws LineError naming the path and the cause.
#pragma once

#include <termios.h>

#include <optional>
#include <stdexcept>
#include <string>

#include "camsim/options.h"
#include "runtime/file_descriptor.h"

namespace viewpost::camsim {

class LineError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// The serial settings found on a device, put back when this goes.
class SavedTermios {
 public:
  SavedTermios() = default;
  SavedTermios(int fd, const termios& settings) : fd_(fd), settings_(settings) {}
  SavedTermios(const SavedTermios&) = delete;
  SavedTermios& operator=(const SavedTermios&) = delete;
  ~SavedTermios();

 private:
  int fd_ = -1;
  termios settings_{};
};

class LineEndpoint {
 public:
  /// Opens the end that the options name: --link or --device.
  explicit LineEndpoint(const Options& options);
  LineEndpoint(const LineEndpoint&) = delete;
  LineEndpoint& operator=(const LineEndpoint&) = delete;
  /// Removes the link, if it is still ours, and closes the line.
  ~LineEndpoint();

  /// The simulator's end: the pseudo-terminal's master or the device.
  int fd() const { return fd_.get(); }
  /// "LINK -> /dev/pts/N" or the device's path.
  const std::string& name() const { return name_; }
  /// The pseudo-terminal's slave, which the console opens; empty for a device.
  const std::string& slavePath() const { return slavePath_; }

 private:
  void openPseudoTerminal(const std::string& linkPath);
  void openDevice(const std::string& devicePath);

  runtime::FileDescriptor fd_;
  runtime::FileDescriptor slave_;
  std::optional<SavedTermios> saved_;
  std::string linkPath_;
  std::string slavePath_;
  std::string name_;
};

}  // namespace viewpost::camsim
