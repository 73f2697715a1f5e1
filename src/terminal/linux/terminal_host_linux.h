// The Linux terminal host: the controlling terminal (/dev/tty) as screen and keyboard, the
// system clock, and the process's standard input. This header is its files' own; the rest of
// the program reaches it as a TerminalHost (terminal_host.h).
//
// The terminal's settings and window size are recorded once, before anything changes them.
// Taking the display puts the terminal into raw mode (no echo, no signal or flow-control keys,
// Enter as 13, reads that never wait) and draws the model through VtDisplay; every way out
// puts back the recorded settings (restoreStartupDisplay, or the suspend handler for SIGTSTP),
// and every SIGCONT takes the terminal again, whatever stopped the program. Settings change at
// once (TCSANOW): the terminal has processed every byte written before the change already, and a
// change that waits for the output to drain would wait for ever on a terminal that stalls.
//
// Every wait blocks in ppoll() on its file and the signal wake-up pipe (descriptor_wait.h), so a
// signal is serviced at once and an idle program costs nothing. The terminal is open without
// blocking: a write takes what the terminal has room for, and the rest waits for the next wait,
// which watches the terminal for room as well, so that a stalled terminal holds up neither a
// signal nor a key. Only what must come before other output (text on standard output, the
// shell's screen at the end or at SIGTSTP) is waited for, beside the pipe and bounded once the
// program ends. A terminal whose writes or reads fail has gone: that ends the program as its
// hang-up does.
//
// The keys are read into the type-ahead (type_ahead.h) whenever the program looks at the
// keyboard or sleeps, so they are collected as they come, also during the pacing wait, and a
// key that finds the type-ahead full is dropped with the bell.
//
// The wait that another thread can end (waitForInputOrWake) adds an eventfd of the terminal's
// own to the same ppoll; wakeInputWait writes to it, and the wait that it ends empties it. It is
// made at the first inputWakeReady, once the terminal and the camera's port are open, so that
// where descriptors run short it is the wake-up that goes without (the pacing wait then sleeps on
// its timer), never the port.
//
// Its files, one concern each:
//   terminal_host_linux.cpp          the one terminal, and the signals' way to it
//   terminal_host_linux_session.cpp  the terminal and its modes: opening, the settings found at
//                                    start, taking and putting back, the window's size, suspend
//                                    and resume, the end of the terminal
//   terminal_host_linux_output.cpp   what is shown: the screen, the bell, the writes
//   terminal_host_linux_input.cpp    the keys and standard input: reading, the waits, the sleep
//   terminal_host_linux_clock.cpp    the time of day
#pragma once

#include <sys/ioctl.h>
#include <termios.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

#include "runtime/descriptor_wait.h"
#include "runtime/file_descriptor.h"
#include "runtime/signals.h"
#include "runtime/wake_up.h"
#include "terminal/terminal_host.h"
#include "terminal/type_ahead.h"
#include "terminal/vt/key_sequences.h"
#include "terminal/vt/vt_display.h"

namespace viewpost::terminal {

class LinuxTerminal final : public TerminalHost {
 public:
  /// `signals` are the handlers that reach this terminal, installed once it has the display.
  explicit LinuxTerminal(const runtime::SignalHandlers& signals) : signals_(signals) {}
  LinuxTerminal(const LinuxTerminal&) = delete;
  LinuxTerminal& operator=(const LinuxTerminal&) = delete;
  ~LinuxTerminal() override;

  // Session (terminal_host_linux_session.cpp).
  bool standardInputIsConsole() override;
  bool standardOutputIsScreen() override;
  void recordStartupDisplay() override;
  DisplayTaking takeDisplay() override;
  void restoreStartupDisplay() override;
  /// At SIGTSTP.
  void suspend();
  /// At SIGCONT.
  void resume();

  // Output (terminal_host_linux_output.cpp).
  void scrollRegionUp() override;
  void showScreen() override;
  void bell() override;
  void finishOutput() override;
  /// SIGWINCH: the window has a new size; everything is drawn again.
  void redraw();

  // Input (terminal_host_linux_input.cpp).
  InputRead readStandardInput(std::uint8_t& byte) override;
  KeyEvent takeKeyEvent() override;
  void waitForInput() override;
  bool inputWakeReady() override;
  void waitForInputOrWake() override;
  void wakeInputWait() override;
  void discardTypeAhead() override;
  void awaitKeyPress() override;
  void sleepFor(std::chrono::microseconds duration) override;

  // Clock (terminal_host_linux_clock.cpp).
  TimeOfDay timeOfDay() override;

 private:
  // Session.
  bool openTerminal();
  void readWindowSize();
  bool growWindow();
  void takeKeyboard();
  void releaseKeyboard();
  void keepRestoreReadyForCrash();
  std::string startupSizeRequest() const;
  void terminalGone();

  // Output.
  /// Writes what the terminal takes now; the rest stays pending.
  void flush();
  bool outputWaiting() const { return tty_ && !terminalGone_ && !out_.bytes.empty(); }
  /// The switch to the program's screen, in place of any drawing still pending.
  void putTakeDisplay();
  /// Puts the release of the display in place of the drawing still pending.
  void putDisplayBack();

  // Input.
  /// Blocks until fd (if any) is readable, the deadline (if any) passes, otherWake (if any) is
  /// readable or a signal comes; a signal is serviced before this returns. Meanwhile the output
  /// pending goes to the terminal as it takes it.
  runtime::WaitEnd waitFor(int fd, std::optional<KeyClock::time_point> deadline,
                           int otherWake = -1);
  void readKeyboard();
  void collectTypedKeys(KeyClock::time_point now = KeyClock::now());
  runtime::WaitEnd waitForKeyboard();
  /// Redirected input has bytes read ahead or has ended: a read would not wait.
  bool redirectedInputHeld() const { return inputAt_ < inputLength_ || inputEnded_; }

  const runtime::SignalHandlers signals_;
  runtime::FileDescriptor tty_;
  bool terminalTried_ = false;
  /// Why the terminal could not be opened or read, when something other than its absence.
  int terminalError_ = 0;
  bool startupRecorded_ = false;
  bool haveStartupSettings_ = false;
  termios startupSettings_{};
  bool haveStartupSize_ = false;
  winsize startupSize_{};
  int startupMetaMode_ = -1;
  bool keyboardRaw_ = false;
  bool displayTaken_ = false;
  bool suspendedDisplay_ = false;  // taken when SIGTSTP came, to be taken again at SIGCONT
  bool suspendedKeyboard_ = false;
  bool askedToGrow_ = false;
  VtDisplay display_;
  PendingOutput out_;
  bool terminalGone_ = false;
  /// The bytes of a key sequence whose rest has yet to come.
  KeyBuffer keys_;
  TypeAhead typeAhead_;
  std::array<std::uint8_t, 4096> input_{};
  std::size_t inputAt_ = 0;
  std::size_t inputLength_ = 0;
  bool inputEnded_ = false;
  /// waitForInputOrWake's wake-up; set once, before any thread that may write to it can.
  runtime::WakeUp inputWake_;
  bool inputWakeTried_ = false;
  time_t convertedSecond_ = -1;
  TimeOfDay converted_;
};

}  // namespace viewpost::terminal
