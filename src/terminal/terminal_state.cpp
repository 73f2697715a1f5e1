#include "terminal/terminal_state.h"

namespace viewpost::terminal {

TerminalState terminalState;

}  // namespace viewpost::terminal
