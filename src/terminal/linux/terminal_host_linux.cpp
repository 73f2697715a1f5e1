// The one Linux terminal, and the signals' way to it: SIGWINCH, SIGTSTP and SIGCONT reach it
// through the handlers it installs once it has the display (terminal_host_linux.h).

#include "terminal/linux/terminal_host_linux.h"

namespace viewpost::terminal {
namespace {

void onResize();
void onSuspend();
void onResume();

LinuxTerminal& linuxTerminal() {
  static LinuxTerminal terminal({onResize, onSuspend, onResume});
  return terminal;
}

void onResize() {
  linuxTerminal().redraw();
}

void onSuspend() {
  linuxTerminal().suspend();
}

void onResume() {
  linuxTerminal().resume();
}

}  // namespace

TerminalHost& linuxTerminalHost() {
  return linuxTerminal();
}

}  // namespace viewpost::terminal
