// The Linux terminal's output: the screen model drawn through VtDisplay, the bell, and the one
// way bytes reach the terminal, a write that gives way to a signal that ends the program.

#include <string>

#include "runtime/descriptor_wait.h"
#include "terminal/terminal_host_linux.h"
#include "terminal/terminal_state.h"
#include "terminal/vt_display.h"

namespace viewpost::terminal {

void LinuxTerminal::scrollRegionUp() {
  if (displayTaken_)
    appendScrollUp(display_, terminalState, out_);
}

void LinuxTerminal::showScreen() {
  if (!displayTaken_)
    return;
  appendScreen(display_, terminalState, out_);
  flush();
}

void LinuxTerminal::bell() {
  if (tty_)
    out_ += '\a';
}

void LinuxTerminal::redraw() {
  if (!displayTaken_)
    return;
  readWindowSize();
  appendRedraw(display_, out_);
  showScreen();
}

void LinuxTerminal::flush() {
  std::string pending;
  pending.swap(out_);  // a signal acted on inside the write may write more
  if (!tty_ || terminalGone_ || pending.empty())
    return;
  if (runtime::writeForProgram(tty_.get(), pending) == runtime::WriteResult::Failed)
    terminalGone();
  if (out_.empty()) {
    pending.clear();
    out_.swap(pending);  // keeps the buffer's room for the next update
  }
}

}  // namespace viewpost::terminal
