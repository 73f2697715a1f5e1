// A ProcessHost for tests: standard output and error are collected in strings, and the exit throws
// ProgramExit so that the test that started the run can catch the end and look at its status.
// While one exists it is the host in force, and the end of the program may run again.
#pragma once

#include <cerrno>
#include <functional>
#include <string>

#include "runtime/process.h"

namespace viewpost::runtime {

/// Thrown by FakeProcess::exitProcess; carries the exit status.
struct ProgramExit {
  int status;
};

class FakeProcess final : public ProcessHost {
 public:
  FakeProcess();
  ~FakeProcess() override;
  FakeProcess(const FakeProcess&) = delete;
  FakeProcess& operator=(const FakeProcess&) = delete;

  bool writeStandardOutput(std::string_view text) override {
    if (whenStandardOutputWritten)
      whenStandardOutputWritten();
    if (outputFails) {
      errno = ENOSPC;
      return false;
    }
    output += text;
    return true;
  }
  void writeStandardError(std::string_view text) override {
    errors += text;
    if (whenStandardErrorWritten)
      whenStandardErrorWritten();
  }
  [[noreturn]] void exitProcess(int status) override { throw ProgramExit{status}; }

  /// Everything written to standard output so far.
  std::string output;
  /// Everything written to standard error so far.
  std::string errors;
  /// Writes to standard output fail from now on, as on a full disk (ENOSPC).
  bool outputFails = false;
  /// Called as each write to standard output begins (nullptr: nothing).
  std::function<void()> whenStandardOutputWritten;
  /// Called after each write to standard error (nullptr: nothing).
  std::function<void()> whenStandardErrorWritten;
};

}  // namespace viewpost::runtime
