#include "runtime/program.h"

#include <cstdio>
#include <cstdlib>

#include "line/camera_line.h"
#include "runtime/process.h"

namespace viewpost::runtime {

ExitState exitState;

namespace {

bool terminating = false;

std::string hex4(std::uint16_t value) {
  char digits[5];
  std::snprintf(digits, sizeof digits, "%04X", static_cast<unsigned>(value));
  return digits;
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

[[noreturn]] void terminateProgram() {
  if (!terminating) {
    terminating = true;
    line::closeAllFiles();
  }
  processHost().exitProcess(exitStatus());
  std::abort();  // no host's exit returns
}

}  // namespace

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
  exitState.endReason = EndReason::FatalError;
  exitState.fatalError = number;
  processHost().writeStandardOutput(errorReport(number, location));
  terminateProgram();
}

void breakProgram() {
  exitState.endReason = EndReason::Break;
  processHost().writeStandardOutput("*Break*");
  terminateProgram();
}

void endProgram() {
  terminateProgram();
}

void endProgramBySignal(int signalNumber) {
  exitState.endingSignal = signalNumber;
  terminateProgram();
}

void resetExitState() {
  exitState = ExitState{};
  terminating = false;
}

}  // namespace viewpost::runtime
