// The layers' state records as the tests read and reset them: the open camera line at one moment
// (line/line_state.h), and the frame's and the terminal's records put back to their start values
// (runtime/program_end.h, terminal/terminal_state.h), so that another run can end. The program
// needs none of these, and no build of it holds them (tests/seams/no_test_doubles).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "line/line_types.h"
#include "line/transmitter.h"

namespace viewpost {
namespace line {

/// The shared state of an open line at one moment.
struct LineStatus {
  bool open = false;
  TransmitterState transmitter = TransmitterState::Idle;
  bool transmitterBusy = false;
  bool transmitHeld = false;
  ModemLines modemStatus;
  LineConditions lineErrors = kNoCondition;
  bool overflowed = false;
  bool deviceLost = false;
  std::size_t transmitQueued = 0;
  /// The receive queue, oldest byte first.
  std::vector<std::uint8_t> received;
};

/// The line open under the file number as it is now; open false when none is.
LineStatus inspectLine(std::int16_t fileNumber);

}  // namespace line

namespace runtime {

/// Puts the frame back to its start values, so that another run can end; the end steps
/// installed stay.
void resetExitState();

}  // namespace runtime

namespace terminal {

/// Puts the terminal's record back to its start values (the fake terminal does, for each test).
void resetTerminalState();

}  // namespace terminal
}  // namespace viewpost
