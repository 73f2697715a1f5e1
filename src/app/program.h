// The program's start, and the steps of its ends that belong above the run-time.
//
// The run-time ends the program (runtime/program_end.h) but calls nothing above it: the stop of
// the camera, the close of the line, the prompt after a failure and the display put back are
// the console's, the line's and the terminal's, and reach it as the table kEndSteps, installed
// before anything can end.
#pragma once

#include "runtime/program_end.h"

namespace viewpost::app {

/// The steps of the program's ends that the console, the line and the terminal take.
extern const runtime::EndSteps kEndSteps;

/// The program's entry: installs kEndSteps, notes the display and the standard streams, then
/// runs the console.
[[noreturn]] void startProgram();

}  // namespace viewpost::app
