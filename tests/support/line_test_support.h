// Helpers for the line's tests: the number of the fatal error that ended an action, a process
// host that notes when the report came by the fake line clock (the termination that follows it may
// wait further), the check that an idle line costs no processor time, the wait for the line to
// reach a state its other threads bring about, and the transmitter's states by name in failure
// messages.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>

#include "line/camera_line.h"
#include "line/transmitter.h"
#include "runtime/program_end.h"
#include "tests/doubles/fake_line_clock.h"
#include "tests/doubles/fake_process.h"
#include "tests/support/state_records.h"
#include "tests/support/test_hosts.h"

namespace viewpost::line {

/// The state's name, for GoogleTest's messages (transmitter_test.cpp). Declared here, so that
/// every test that compares states prints them alike.
void PrintTo(TransmitterState state, std::ostream* out);

/// Runs the action; the number of the fatal error that ended it, or 0 when it returned.
template <class Action>
runtime::ErrorNumber fatalErrorOf(Action&& action) {
  runtime::resetExitState();
  try {
    std::forward<Action>(action)();
  } catch (const runtime::ProgramExit&) {
    return runtime::exitState.fatalError;
  }
  return 0;
}

/// Like FakeProcess, and notes the fake clock's time of the last report.
class ReportingProcess final : public runtime::ProcessHost {
 public:
  explicit ReportingProcess(const FakeLineClock& clock) : clock_(clock) {
    runtime::resetExitState();
    runtime::setProcessHost(this);
  }
  ~ReportingProcess() override {
    runtime::setProcessHost(nullptr);
    runtime::resetExitState();
  }
  ReportingProcess(const ReportingProcess&) = delete;
  ReportingProcess& operator=(const ReportingProcess&) = delete;

  bool writeStandardOutput(std::string_view text) override {
    output += text;
    reportedAt = clock_.elapsed();
    waitsAtReport = clock_.waits();
    return true;
  }
  void writeStandardError(std::string_view) override {}
  [[noreturn]] void exitProcess(int status) override { throw runtime::ProgramExit{status}; }

  std::string output;
  std::optional<std::chrono::milliseconds> reportedAt;
  int waitsAtReport = 0;

 private:
  const FakeLineClock& clock_;
};

/// Looks at the line until what it shows holds; false when it does not within the patience.
inline bool awaitLine(const std::function<bool(const LineStatus&)>& holds,
                      std::chrono::milliseconds patience = std::chrono::seconds(5)) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (!holds(inspectLine(kCameraFileNumber))) {
    if (std::chrono::steady_clock::now() >= deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

/// The processor time the whole process has used.
inline std::chrono::nanoseconds processCpuTime() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

/// An open line with nothing to do blocks in all its threads: over a fifth of a second it uses
/// next to no processor time (a thread that polls would use all of it).
inline void expectIdleLineCostsNothing() {
  const std::chrono::nanoseconds before = processCpuTime();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_LT(processCpuTime() - before, std::chrono::milliseconds(20));
}

}  // namespace viewpost::line
