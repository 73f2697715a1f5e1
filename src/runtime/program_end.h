// The frame of the program: every way it ends.
//
// The console catches no error. A failure of the terminal or the camera line calls
// raiseFatalError at the place where it happens; the camera is told to stop what moves where the
// line can still carry it, the report is written to standard output, the one termination runs
// (open lines are closed, the display is put back) and the process exits.
// None of the three ends returns: the operation that failed is abandoned where it stood.
//
// The report names only the error and the place. What failed and why is for the operator, who
// may no longer see the screen: just before it raises the error, the failing layer notes the
// cause (noteFatalCause), and once the terminal is put back the termination writes it on
// standard error in one line, "viewpost: Device unavailable: /dev/ttyUSB0: held by another
// program (flock)", which stays in the terminal's scroll-back and in a log. Other ends write
// nothing there.
//
// The ends are the run-time's, so that every layer can end the program; the steps of an end that
// belong to the layers above it (the camera's stop, the line's close, the display put back) are
// handed to it as a table, EndSteps, which the program installs at its start (app/program.h).
#pragma once

#include <string>

#include "runtime/errors.h"
#include "runtime/truth.h"

namespace viewpost::runtime {

enum class EndReason { Normal, FatalError, Break };

/// Why a fatal error came, as the line on standard error after the end says it.
struct FatalCause {
  /// The device or stream that failed ("/dev/ttyUSB0", "standard output"); empty when the
  /// failure concerns nothing in particular.
  std::string subject = {};
  /// What the system or the program's own check found ("held by another program (flock)").
  std::string reason = {};
  /// The reason is a sentence that says everything, in place of the error's text and the
  /// subject (a window too small says what to do about it).
  bool standsAlone = false;
  /// The camera line can carry nothing more (a device timeout, the device gone): the end sends
  /// it no stop.
  bool lineDown = false;
};

/// The one process-wide record of the frame.
struct ExitState {
  EndReason endReason = EndReason::Normal;
  /// The number raised by the fatal error that ends the program, 0 otherwise.
  ErrorNumber fatalError = 0;
  /// The signal from outside that ends the program, 0 otherwise.
  int endingSignal = 0;
  /// True when standard input and standard output are both the controlling terminal.
  Truth consoleInteractive = kFalse;
  /// Why the fatal error came, noted by the layer that raised it.
  FatalCause fatalCause;
  /// The termination has begun (programEnding).
  bool terminating = false;
  /// Standard output failed once; nothing more is written to it.
  bool standardOutputLost = false;
  /// The line on standard error has been written: a termination cut short and run again writes
  /// it no second time.
  bool diagnosticWritten = false;
};

extern ExitState exitState;

inline constexpr std::string_view kModuleName = "VIEWPOST";

/// The steps of the ends that the layers above the run-time take. Until they are installed each
/// does nothing, and the output is no screen.
struct EndSteps {
  /// Tells the camera to stop what moves, bounded.
  void (*stopCamera)() = [] {};
  /// Closes the open lines.
  void (*closeAllFiles)() = [] {};
  /// Throws the keys typed ahead away.
  void (*discardTypeAhead)() = [] {};
  /// After a failure or a break on the console: asks for the key that returns to the system.
  void (*waitForReturnKey)() = [] {};
  /// Puts the display back as it was found.
  void (*restoreStartupDisplay)() = [] {};
  /// True when standard output is the terminal's screen.
  bool (*outputIsScreen)() = [] { return false; };
  /// Writes out what the screen holds back, so that a text written next goes at its cursor.
  void (*finishScreenOutput)() = [] {};
};

/// Installs the steps, before anything can end the program.
void setEndSteps(const EndSteps& steps);

/// The bytes of the report of a numbered error, line ends included.
std::string errorReport(ErrorNumber number, CodeLocation location);

/// The line on standard error after a fatal end: "viewpost: ", the error's text, the subject and
/// the reason, each after ": ", those that are empty left out; or "viewpost: " and a reason that
/// stands alone. It ends in a line feed.
std::string diagnosticLine(ErrorNumber number, const FatalCause& cause);

/// Notes why the fatal error that the caller is about to raise comes. Once the program is
/// ending, the cause of the first end stays and later notes are dropped.
void noteFatalCause(FatalCause cause);

/// Reports the error and ends the program; the status is the error number. Unless the cause
/// noted before it says the line is down, the stop of every movement that runs is sent first,
/// bounded as at a signal. The cause goes to standard error once the terminal is put back. A
/// failure while an end is reported or run only cuts that end short: its status and its line
/// stay.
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
/// screen, error 57 "Device I/O error" with the system's reason, unless the output is the
/// terminal, whose loss is a hang-up; nothing more is written to standard output then.
void writeStandardOutput(std::string_view text);

/// True once the termination has begun: from then on nothing may wait without a bound.
bool programEnding();

}  // namespace viewpost::runtime
