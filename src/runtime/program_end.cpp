#include "runtime/program_end.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "runtime/process.h"
#include "runtime/system_reason.h"

namespace viewpost::runtime {

ExitState exitState;

namespace {

EndSteps endSteps;

std::string hex4(std::uint16_t value) {
  char digits[5];
  std::snprintf(digits, sizeof digits, "%04X", static_cast<unsigned>(value));
  return digits;
}

[[noreturn]] void standardOutputFailed(int error) {
  exitState.standardOutputLost = true;
  if (endSteps.outputIsScreen())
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

// After the terminal is put back, so that the line is the last thing it shows.
void writeDiagnostic() {
  if (exitState.endReason != EndReason::FatalError ||
      std::exchange(exitState.diagnosticWritten, true))
    return;
  processHost().writeStandardError(diagnosticLine(exitState.fatalError, exitState.fatalCause));
}

// Runs once. An end that comes while it runs (a signal during the key wait, a failure while the
// display is put back) only cuts it short: the display is still put back, and the status and the
// line on standard error stay those of the first end.
[[noreturn]] void terminateProgram() {
  if (!exitState.terminating) {
    exitState.terminating = true;
    // An operator who is gone can no longer stop what the camera does.
    if (exitState.endingSignal != 0)
      endSteps.stopCamera();
    endSteps.closeAllFiles();
    if (exitState.endReason != EndReason::Normal && exitState.consoleInteractive != 0) {
      endSteps.waitForReturnKey();
    }
  }
  endSteps.restoreStartupDisplay();
  writeDiagnostic();
  processHost().exitProcess(exitStatus());
  std::abort();  // no host's exit returns
}

}  // namespace

void setEndSteps(const EndSteps& steps) {
  endSteps = steps;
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
  if (exitState.terminating || exitState.endReason != EndReason::Normal)
    return;
  exitState.fatalCause = std::move(cause);
}

void raiseFatalError(ErrorNumber number, CodeLocation location) {
  // A report that cannot be written, or a wait that fails inside it, would otherwise report
  // itself again and again.
  if (exitState.terminating || exitState.endReason != EndReason::Normal)
    terminateProgram();
  exitState.endReason = EndReason::FatalError;
  exitState.fatalError = number;
  // The operator has no console left to stop the camera with, and the report may wait for a
  // stalled terminal.
  if (!exitState.fatalCause.lineDown)
    endSteps.stopCamera();
  writeStandardOutput(errorReport(number, location));
  terminateProgram();
}

void breakProgram() {
  endSteps.discardTypeAhead();
  exitState.endReason = EndReason::Break;
  writeStandardOutput("*Break*");
  terminateProgram();
}

void endProgram() {
  terminateProgram();
}

void endProgramBySignal(int signalNumber) {
  if (!exitState.terminating && exitState.endReason == EndReason::Normal)
    exitState.endingSignal = signalNumber;
  terminateProgram();
}

void endProgramByHangUp() {
  endProgramBySignal(SIGHUP);
}

void writeStandardOutput(std::string_view text) {
  if (endSteps.outputIsScreen())
    endSteps.finishScreenOutput();  // the screen's own output first: the text goes at its cursor
  if (!exitState.standardOutputLost && !processHost().writeStandardOutput(text))
    standardOutputFailed(errno);
}

bool programEnding() {
  return exitState.terminating;
}

}  // namespace viewpost::runtime
