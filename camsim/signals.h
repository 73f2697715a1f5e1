// The signals that end camsim or redraw its view, turned into readable bytes on a pipe.
//
// While a SignalWake lives, SIGINT, SIGTERM and SIGHUP ask the simulator to stop and SIGWINCH
// asks the live view to redraw. The handler only records the request and writes one byte to the
// wake pipe, so that the event loop's poll() returns; the loop then takes the requests with
// stopSignal and takeResize and ends or redraws itself, with every clean-up on the normal way
// out. SIGPIPE is ignored, so that a reader of the log going away does not kill the simulator
// before it has removed its link.
#pragma once

#include <csignal>

#include "runtime/file_descriptor.h"

namespace viewpost::camsim {

class SignalWake {
 public:
  /// Installs the handlers; only one SignalWake may live at a time.
  SignalWake();
  SignalWake(const SignalWake&) = delete;
  SignalWake& operator=(const SignalWake&) = delete;
  /// Puts the previous handlers back.
  ~SignalWake();

  /// Readable after a signal came; drain it with drainWake.
  int fd() const { return read_.get(); }

 private:
  runtime::FileDescriptor read_;
  runtime::FileDescriptor write_;
};

/// Empties the wake pipe.
void drainWake(int fd);

/// The stop signal that came, or 0.
int stopSignal();

/// Whether the terminal was resized since the last call.
bool takeResize();

}  // namespace viewpost::camsim
