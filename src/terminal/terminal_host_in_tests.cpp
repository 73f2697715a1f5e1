// The tests' terminal: the host a test has put in force with setTerminalHost (fake_terminal.h),
// else the Linux terminal, for the host's own tests. The program links terminal_host.cpp instead.
#include "terminal/terminal_host.h"
#include "tests/doubles/fake_terminal.h"

namespace viewpost::terminal {
namespace {

TerminalHost* hostInForce = nullptr;

}  // namespace

TerminalHost& terminalHost() {
  return hostInForce != nullptr ? *hostInForce : linuxTerminalHost();
}

void setTerminalHost(TerminalHost* host) {
  hostInForce = host;
}

}  // namespace viewpost::terminal
