// The benchmark's side of a program under test: a pseudo-terminal that is its controlling
// terminal, a second one that stands for the serial port, and the program started on them.
//
// The bench holds the master end of both. The program gets the terminal's slave end as standard
// input, output and error and as its controlling terminal (a new session, TIOCSCTTY), with the
// window set to 80 by 30 before it starts; the port's slave end is the device the program opens,
// under a path the bench chooses. The bench keeps a slave descriptor of the port open itself, so
// that its master never reads as hung up while the program has not opened the device yet.
// Everything is timed on CLOCK_MONOTONIC, in nanoseconds.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/file_descriptor.h"
#include "tests/support/pty_child.h"

namespace bench {

using Nanoseconds = std::int64_t;

/// CLOCK_MONOTONIC now.
Nanoseconds monotonicNow();

/// Sleeps until the monotonic deadline.
void sleepUntil(Nanoseconds deadline);

using Fd = viewpost::runtime::FileDescriptor;

using Pty = viewpost::support::Pty;

/// A new pseudo-terminal with the window size given, its master non-blocking; throws
/// std::runtime_error on failure.
Pty openPty(unsigned short rows, unsigned short columns);

/// Writes all bytes to fd; throws on failure.
void writeAll(int fd, std::string_view bytes);

/// The program under test, started on its own terminal and port.
class Subject {
 public:
  /// The program is started (start()) as argv[0], a path, in the bench's own environment; the
  /// port's slave path is portPath(), which the caller has put in argv or a symlink before.
  Subject(std::string name, Pty terminal, Pty port);
  ~Subject();
  Subject(const Subject&) = delete;
  Subject& operator=(const Subject&) = delete;

  const std::string& name() const { return name_; }
  const std::string& portPath() const { return port_.slavePath; }
  int terminalFd() const { return terminal_.master.get(); }
  int portFd() const { return port_.master.get(); }
  pid_t pid() const { return pid_; }

  /// Forks and execs; returns the monotonic time taken in the child just before execve.
  Nanoseconds start(const std::vector<std::string>& argv);

  /// Reads whatever the program has drawn on its terminal, without waiting.
  void readScreen();
  /// Everything the program has drawn so far.
  const std::string& screen() const { return screen_; }
  /// Waits until text appears in what the program draws; the time of the read that completed it,
  /// or nullopt when the deadline passed first.
  std::optional<Nanoseconds> waitForScreen(std::string_view text, Nanoseconds deadline);

  /// Types bytes on the terminal.
  void type(std::string_view bytes) { writeAll(terminal_.master.get(), bytes); }

  /// CPU time used by all the program's threads so far (schedstat, nanoseconds).
  Nanoseconds cpuTime() const;
  /// Peak resident memory so far, in kibibytes (VmHWM).
  long peakResidentKiB() const;

  /// Waits for the end; kills the program when the deadline passes (unless told not to). The
  /// exit status, or -1 when it is still running, had to be killed or ended by a signal.
  int waitForExit(Nanoseconds deadline, bool killAtDeadline = true);
  bool running() const { return pid_ > 0; }

 private:
  std::string name_;
  Pty terminal_;
  Pty port_;
  Fd portHold_;
  pid_t pid_ = -1;
  std::string screen_;
};

}  // namespace bench
