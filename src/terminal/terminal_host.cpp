// The program's terminal: the Linux one, bound at link time. Tests link
// terminal_host_in_tests.cpp instead.
#include "terminal/terminal_host.h"

namespace viewpost::terminal {

TerminalHost& terminalHost() {
  return linuxTerminalHost();
}

}  // namespace viewpost::terminal
