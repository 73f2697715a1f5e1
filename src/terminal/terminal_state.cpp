/*
 * Defines the global record; a reset overwrites it with a default-constructed one.
 */
#include "terminal/terminal_state.h"

namespace viewpost::terminal {

TerminalState terminalState;

void resetTerminalState() {
  terminalState = TerminalState{};
}

}  // namespace viewpost::terminal
