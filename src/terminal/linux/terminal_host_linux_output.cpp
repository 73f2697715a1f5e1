// The Linux terminal's output: the screen model drawn through VtDisplay, the bell, and the writes.
// The terminal takes at once what it has room for; the rest stays pending (PendingOutput) and
// goes as room comes, from the waits the program makes anyway (waitFor), so that a terminal that
// stalls holds up neither the keys nor the camera. A drawing of the whole screen replaces the
// drawing the terminal has yet to take: after a resize, and wherever the whole screen is the
// shorter way to show the model.

#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "runtime/descriptor_wait.h"
#include "terminal/linux/terminal_host_linux.h"
#include "terminal/terminal_state.h"
#include "terminal/vt/vt_display.h"

namespace viewpost::terminal {

void LinuxTerminal::scrollRegionUp() {
  if (displayTaken_)
    appendScrollUp(display_, terminalState, out_.bytes);
}

void LinuxTerminal::showScreen() {
  if (!displayTaken_)
    return;
  appendUpdate(display_, terminalState, out_);
  flush();
}

void LinuxTerminal::bell() {
  if (!tty_)
    return;
  putBell(out_);
  flush();
}

void LinuxTerminal::redraw() {
  if (!displayTaken_)
    return;
  readWindowSize();
  appendWholeScreen(display_, terminalState, out_);
  flush();
}

void LinuxTerminal::finishOutput() {
  flush();
  if (!outputWaiting())
    return;
  PendingOutput pending;
  std::swap(pending, out_);  // a signal acted on inside the write may write more
  if (runtime::writeForProgram(tty_.get(), pending.bytes) == runtime::WriteResult::Failed)
    terminalGone();
}

void LinuxTerminal::flush() {
  if (!tty_ || terminalGone_) {
    out_ = {};
    return;
  }
  while (!out_.bytes.empty()) {
    const ssize_t written = ::write(tty_.get(), out_.bytes.data(), out_.bytes.size());
    if (written > 0) {
      noteWritten(out_, static_cast<std::size_t>(written));
      continue;
    }
    if (written < 0 && errno == EINTR)
      continue;
    if (written < 0 && errno == EAGAIN)
      return;
    terminalGone();
    return;
  }
}

void LinuxTerminal::putTakeDisplay() {
  dropDrawing(out_);
  std::string take;
  appendTakeDisplay(display_, take);
  putKept(out_, take);
}

void LinuxTerminal::putDisplayBack() {
  if (!displayTaken_)
    return;
  dropDrawing(out_);  // the release clears the window
  std::string release;
  appendReleaseDisplay(display_, release);
  putKept(out_, release);
  displayTaken_ = false;
}

}  // namespace viewpost::terminal
