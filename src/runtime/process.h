// The process as the run-time frame sees it: unbuffered standard output and the exit.
//
// One ProcessHost is in force at a time. The program uses the Linux one; tests install a
// FakeProcess (fake_process.h) that records the output and turns the exit into an exception, so
// that a whole run can end inside a test.
#pragma once

#include <string_view>

namespace viewpost::runtime {

class ProcessHost {
 public:
  virtual ~ProcessHost() = default;
  /// Writes the text to standard output at once, with no buffering.
  virtual void writeStandardOutput(std::string_view text) = 0;
  /// Ends the process with the status.
  [[noreturn]] virtual void exitProcess(int status) = 0;
};

/// The host in force: the Linux process unless a test has installed another.
ProcessHost& processHost();

/// Puts a host in force (nullptr goes back to the Linux process).
void setProcessHost(ProcessHost* host);

}  // namespace viewpost::runtime
