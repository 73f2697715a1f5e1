// The frame of the program: how it starts and every way it ends.
//
// The console catches no error. A failure of the terminal or the camera line calls
// raiseFatalError at the place where it happens; the report is written to standard output, the
// one termination runs (open lines are closed, the display is put back) and the process exits.
// None of the three ends returns: the operation that failed is abandoned where it stood.
#pragma once

#include <string>

#include "runtime/errors.h"
#include "runtime/truth.h"

namespace viewpost::runtime {

enum class EndReason { Normal, FatalError, Break };

/// The one process-wide record of the frame.
struct ExitState {
  EndReason endReason = EndReason::Normal;
  /// The number raised by the fatal error that ends the program, 0 otherwise.
  ErrorNumber fatalError = 0;
  /// The signal from outside that ends the program, 0 otherwise.
  int endingSignal = 0;
  /// True when standard input and standard output are both the controlling terminal.
  Truth consoleInteractive = kFalse;
};

extern ExitState exitState;

inline constexpr std::string_view kModuleName = "VIEWPOST";

/// The program's entry: notes the display and the standard streams, then runs the console.
[[noreturn]] void startProgram();

/// The bytes of the report of a numbered error, line ends included.
std::string errorReport(ErrorNumber number, CodeLocation location);

/// Reports the error and ends the program; the status is the error number.
[[noreturn]] void raiseFatalError(ErrorNumber number, CodeLocation location);

/// The end by Ctrl-C or Ctrl-Break at the address prompt: "*Break*", status 0.
[[noreturn]] void breakProgram();

/// The normal end: nothing is written, status 0.
[[noreturn]] void endProgram();

/// The end by a signal from outside (SIGTERM, SIGHUP, ...): nothing is written, no key is
/// asked for, the camera is told to stop what moves, the status is 128 plus the signal number.
[[noreturn]] void endProgramBySignal(int signalNumber);

/// The controlling terminal has gone (hung up, or its writes fail): the end of a hang-up.
[[noreturn]] void endProgramByHangUp();

/// Writes the text to standard output. A failure (a full disk, an I/O error) is a failure of the
/// screen, error 57 "Device I/O error", unless the output is the terminal, whose loss is a
/// hang-up; nothing more is written to standard output then.
void writeStandardOutput(std::string_view text);

/// Writes the text to standard error: a note for the operator once the terminal is put back.
void writeStandardError(std::string_view text);

/// True once the termination has begun: from then on nothing may wait without a bound.
bool programEnding();

/// Puts the frame back to its start values, so that another run can end (tests).
void resetExitState();

}  // namespace viewpost::runtime
