#include "runtime/program.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "console/console_driver.h"
#include "line/camera_line.h"
#include "runtime/process.h"
#include "runtime/signals.h"
#include "runtime/system_reason.h"
#include "terminal/terminal.h"

namespace viewpost::runtime {

ExitState exitState;

namespace {

bool terminating = false;
/// Standard output failed once; nothing more is written to it.
bool standardOutputLost = false;
/// The line on standard error has been written: a termination cut short and run again writes
/// it no second time.
bool diagnosticWritten = false;

constexpr std::string_view kNewLine = "\r\n";
constexpr std::string_view kReturnPrompt = "Hit any key to return to system";
/// How long keys typed right after a failure are still swallowed before the key wait.
constexpr std::chrono::microseconds kReturnKeyPause{300'000};

std::string hex4(std::uint16_t value) {
  char digits[5];
  std::snprintf(digits, sizeof digits, "%04X", static_cast<unsigned>(value));
  return digits;
}

[[noreturn]] void standardOutputFailed(int error) {
  standardOutputLost = true;
  if (terminal::outputIsScreen())
    endProgramByHangUp();
  noteFatalCause({"standard output", systemReason(error)});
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

// After the terminal is put back, so that the line is the last thing it shows.
void writeDiagnostic() {
  if (exitState.endReason != EndReason::FatalError || std::exchange(diagnosticWritten, true))
    return;
  processHost().writeStandardError(diagnosticLine(exitState.fatalError, exitState.fatalCause));
}

// Runs once. An end that comes while it runs (a signal during the key wait, a failure while the
// display is put back) only cuts it short: the display is still put back, and the status and the
// line on standard error stay those of the first end.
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
  writeDiagnostic();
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

std::string diagnosticLine(ErrorNumber number, const FatalCause& cause) {
  std::string line = "viewpost: ";
  if (cause.standsAlone)
    return line + cause.reason + "\n";
  line += errorText(number);
  for (const std::string* piece : {&cause.subject, &cause.reason}) {
    if (!piece->empty())
      line += ": " + *piece;
  }
  return line + "\n";
}

void noteFatalCause(FatalCause cause) {
  if (terminating || exitState.endReason != EndReason::Normal)
    return;
  exitState.fatalCause = std::move(cause);
}

void raiseFatalError(ErrorNumber number, CodeLocation location) {
  // A report that cannot be written, or a wait that fails inside it, would otherwise report
  // itself again and again.
  if (terminating || exitState.endReason != EndReason::Normal)
    terminateProgram();
  exitState.endReason = EndReason::FatalError;
  exitState.fatalError = number;
  // The operator has no console left to stop the camera with, and the report may wait for a
  // stalled terminal.
  if (!exitState.fatalCause.lineDown)
    console::stopCameraAtEnd();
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

void finishSendingBeforeStop() {
  console::finishSendingBeforeStop();
}

void writeStandardOutput(std::string_view text) {
  if (terminal::outputIsScreen())
    terminal::finishScreenOutput();  // the screen's own output first: the text goes at its cursor
  if (!standardOutputLost && !processHost().writeStandardOutput(text))
    standardOutputFailed(errno);
}

bool programEnding() {
  return terminating;
}

void resetExitState() {
  exitState = ExitState{};
  terminating = false;
  standardOutputLost = false;
  diagnosticWritten = false;
}

}  // namespace viewpost::runtime
