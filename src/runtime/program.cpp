#include "runtime/program.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "console/console_driver.h"
#include "line/camera_line.h"
#include "runtime/process.h"
#include "runtime/signals.h"
#include "terminal/terminal.h"

namespace viewpost::runtime {

ExitState exitState;

namespace {

bool terminating = false;
/// Standard output failed once; nothing more is written to it.
bool standardOutputLost = false;

constexpr std::string_view kNewLine = "\r\n";
constexpr std::string_view kReturnPrompt = "Hit any key to return to system";
/// How long keys typed right after a failure are still swallowed before the key wait.
constexpr std::chrono::microseconds kReturnKeyPause{300'000};

std::string hex4(std::uint16_t value) {
  char digits[5];
  std::snprintf(digits, sizeof digits, "%04X", static_cast<unsigned>(value));
  return digits;
}

[[noreturn]] void standardOutputFailed() {
  standardOutputLost = true;
  if (terminal::outputIsScreen())
    endProgramByHangUp();
  raiseFatalError(kDeviceIoError, here());
}

int exitStatus() {
  switch (exitState.endReason) {
    case EndReason::FatalError:
      return exitState.fatalError;
    case EndReason::Normal:
    case EndReason::Break:
      break;
  }
  return exitState.endingSignal != 0 ? 128 + exitState.endingSignal : 0;
}

void waitForReturnKey() {
  writeStandardOutput(kNewLine);
  writeStandardOutput(kReturnPrompt);
  terminal::sleepFor(kReturnKeyPause);
  terminal::discardTypeAhead();
  terminal::awaitKeyPress();
  writeStandardOutput(kNewLine);
}

// Runs once. An end that comes while it runs (a signal during the key wait, a failure while the
// display is put back) only cuts it short: the display is still put back, and the status stays
// that of the first end.
[[noreturn]] void terminateProgram() {
  if (!terminating) {
    terminating = true;
    // An operator who is gone can no longer stop what the camera does.
    if (exitState.endingSignal != 0)
      console::stopCameraAtEnd();
    line::closeAllFiles();
    if (exitState.endReason != EndReason::Normal && exitState.consoleInteractive != 0) {
      waitForReturnKey();
    }
  }
  terminal::restoreStartupDisplay();
  processHost().exitProcess(exitStatus());
  std::abort();  // no host's exit returns
}

}  // namespace

void startProgram() {
  // Before anything else opens a file, so that none takes the place of a missing stream.
  processHost().openMissingStandardStreams();
  installSignalHandlers();
  terminal::noteStandardStreams();
  terminal::recordStartupDisplay();
  exitState.consoleInteractive = truthOf(terminal::inputIsConsole() && terminal::outputIsScreen());
  console::runConsole();
}

std::string errorReport(ErrorNumber number, CodeLocation location) {
  std::string report = "\r\n";
  report += errorText(number);
  report += " in ";
  report += "module ";
  report += kModuleName;
  report += " at address ";
  report += hex4(location.base);
  report += ":";
  report += hex4(location.offset);
  report += "\r\n";
  return report;
}

void raiseFatalError(ErrorNumber number, CodeLocation location) {
  if (terminating)
    terminateProgram();
  exitState.endReason = EndReason::FatalError;
  exitState.fatalError = number;
  writeStandardOutput(errorReport(number, location));
  terminateProgram();
}

void breakProgram() {
  terminal::discardTypeAhead();
  exitState.endReason = EndReason::Break;
  writeStandardOutput("*Break*");
  terminateProgram();
}

void endProgram() {
  terminateProgram();
}

void endProgramBySignal(int signalNumber) {
  if (!terminating && exitState.endReason == EndReason::Normal)
    exitState.endingSignal = signalNumber;
  terminateProgram();
}

void endProgramByHangUp() {
  endProgramBySignal(SIGHUP);
}

void writeStandardOutput(std::string_view text) {
  if (!standardOutputLost && !processHost().writeStandardOutput(text))
    standardOutputFailed();
}

void writeStandardError(std::string_view text) {
  processHost().writeStandardError(text);
}

bool programEnding() {
  return terminating;
}

void resetExitState() {
  exitState = ExitState{};
  terminating = false;
  standardOutputLost = false;
}

}  // namespace viewpost::runtime
