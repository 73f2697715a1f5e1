/*
 * Finds out whether input and output are the console. The host is asked once, on first need, and
 * the answers stay in terminalState until streamsNoted is cleared.
 */
#include "terminal/standard_streams.h"

#include "terminal/terminal_host.h"
#include "terminal/terminal_state.h"

namespace viewpost::terminal {

void noteStandardStreams() {
  TerminalState& t = terminalState;
  if (t.streamsNoted)
    return;
  t.inputIsKeyboard = truthOf(terminalHost().standardInputIsConsole());
  t.outputIsScreen = truthOf(terminalHost().standardOutputIsScreen());
  t.streamsNoted = true;
}

bool inputIsConsole() {
  noteStandardStreams();
  return terminalState.inputIsKeyboard != kFalse;
}

bool outputIsScreen() {
  noteStandardStreams();
  return terminalState.outputIsScreen != kFalse;
}

}  // namespace viewpost::terminal
