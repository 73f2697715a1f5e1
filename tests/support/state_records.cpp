/*
 * Copies the open line's shared state into a plain record under the line's mutex, and resets the
 * exit and terminal records by assigning freshly constructed ones.
 */
#include "tests/support/state_records.h"

#include <mutex>

#include "line/line_state.h"
#include "runtime/program_end.h"
#include "terminal/terminal_state.h"

namespace viewpost {

line::LineStatus line::inspectLine(std::int16_t fileNumber) {
  CameraLine* line = registeredLine.get();
  if (line == nullptr || line->fileNumber != fileNumber)
    return {};
  // Held until the return, so that the fields and the queue's bytes belong to the same moment.
  std::lock_guard guard(line->mutex);
  LineStatus status;
  status.open = true;
  status.transmitter = line->transmitter;
  status.transmitterBusy = transmitterBusy(line->transmitter);
  status.transmitHeld = line->transmitHeld;
  status.modemStatus = line->modemStatus;
  status.lineErrors = line->lineErrors;
  status.overflowed = line->overflowed;
  status.deviceLost = line->transmitter == TransmitterState::Lost;
  status.transmitQueued = line->transmitQueue.size();
  // Reading by index leaves the bytes in the queue for the program.
  for (std::size_t i = 0; i < line->receiveQueue.size(); ++i)
    status.received.push_back(line->receiveQueue.at(i));
  return status;
}

void runtime::resetExitState() {
  exitState = ExitState{};
}

void terminal::resetTerminalState() {
  terminalState = TerminalState{};
}

}  // namespace viewpost
