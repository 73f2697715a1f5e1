// The process as the run-time frame sees it: its standard streams, unbuffered standard output
// and standard error, and the exit.
//
// processHost() gives the host in force. No library defines it: each executable binds it when it is
// linked (app/hosts.h), the program to the Linux process (process_linux.cpp), the tests to the one
// a test has put in force, such as a FakeProcess that records the output and turns the exit into
// an exception, so that a whole run can end inside a test, else the Linux process.
#pragma once

#include <string_view>

namespace viewpost::runtime {

class ProcessHost {
 public:
  virtual ~ProcessHost() = default;
  /// Opens each of standard input, output and error that is closed on /dev/null, so that no
  /// file the program opens later takes its number.
  virtual void openMissingStandardStreams() {}
  /// Writes the text to standard output at once, with no buffering; false when it failed, errno
  /// then saying why.
  /// Waits while the output has no room, acting on signals that end the program; once the
  /// program is ending, gives up when the output takes nothing for a moment.
  virtual bool writeStandardOutput(std::string_view text) = 0;
  /// Writes the text to standard error at once, as far as it takes it; a failure is not
  /// reported, since nothing the program does depends on it.
  virtual void writeStandardError(std::string_view text) = 0;
  /// Ends the process with the status.
  [[noreturn]] virtual void exitProcess(int status) = 0;
};

/// The host in force, as the executable binds it.
ProcessHost& processHost();

/// The Linux process (process_linux.cpp), for the bindings of processHost().
ProcessHost& linuxProcessHost();

}  // namespace viewpost::runtime
