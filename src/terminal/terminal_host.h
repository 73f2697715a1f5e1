// TerminalHost: the narrow interface between the operator terminal's logic and the machine.
//
// The logic (screen.h, line_input.h, keys.h, clock.h) keeps the screen model and decides what
// happens; a host shows the model, delivers keys, reads the clock and reaches standard input.
// terminalHost() gives the host in force. No library defines it: each executable binds it when it
// is linked (app/hosts.h), the program to the Linux one (linux/terminal_host_linux.cpp), which
// drives the controlling terminal, the tests to the one a test has put in force, such as a
// FakeTerminal, else the Linux one.
//
// Keys arrive as KeyEvents, already decoded from whatever the host receives; the key poll turns
// them into key strings. A host never blocks except in waitForInput, waitForInputOrWake, sleepFor
// and awaitKeyPress, and those wake for signals too (and have them serviced); besides, taking
// the display waits up to half a second for the window it asked to grow, and finishOutput and
// the putting back of the display wait for a stalled terminal to take what is shown. Output that
// a terminal cannot take at once waits, and goes during those waits.
#pragma once

#include <chrono>
#include <cstdint>

namespace viewpost::terminal {

/// One key as the keyboard reports it, before the key poll's rules.
struct KeyEvent {
  enum class Kind : std::uint8_t {
    None,       ///< no key is waiting
    Character,  ///< a key with a character code (1 to 255)
    Extended,   ///< a key without one, by its PC scan code
    CtrlBreak,  ///< Ctrl-Break
    Unmapped,   ///< an extended key outside the PC set (Ctrl-Up, Alt-Left, ...): consumed
  };
  Kind kind = Kind::None;
  std::uint8_t code = 0;

  friend constexpr bool operator==(const KeyEvent&, const KeyEvent&) = default;
};

constexpr KeyEvent characterEvent(std::uint8_t code) {
  return {KeyEvent::Kind::Character, code};
}
constexpr KeyEvent extendedEvent(std::uint8_t scanCode) {
  return {KeyEvent::Kind::Extended, scanCode};
}

/// The local time of day as the clock gives it.
struct TimeOfDay {
  int hours = 0;
  int minutes = 0;
  int seconds = 0;
  int hundredths = 0;
};

/// What taking the display came to.
struct DisplayTaking {
  enum class Outcome : std::uint8_t {
    Taken,
    NoTerminal,       ///< no controlling terminal to show the screen on
    WindowTooSmall,   ///< a window smaller than the screen, which did not grow when asked
    ConsoleTooSmall,  ///< a text console whose mode has fewer rows or columns than the screen
  };
  Outcome outcome = Outcome::Taken;
  /// For a window or console too small: the rows and columns it has.
  int rows = 0;
  int columns = 0;
  /// For NoTerminal: the host's error (an errno value) that kept the terminal from being used,
  /// such as EMFILE; 0 when the process simply has no controlling terminal.
  int hostError = 0;
};

/// What reading one byte of a redirected standard input found.
enum class InputRead { Byte, NotYet, End };

class TerminalHost {
 public:
  virtual ~TerminalHost() = default;

  // Standard streams.
  /// Standard input is the controlling terminal.
  virtual bool standardInputIsConsole() = 0;
  /// Standard output is the controlling terminal.
  virtual bool standardOutputIsScreen() = 0;
  /// Takes the next byte of a redirected standard input without waiting.
  virtual InputRead readStandardInput(std::uint8_t& byte) = 0;

  // Display.
  /// Notes the display as found at start; shows nothing.
  virtual void recordStartupDisplay() = 0;
  /// Switches to the 80 by 30 screen, unless the display cannot show it.
  virtual DisplayTaking takeDisplay() = 0;
  /// Called just before the model's scrolling region moves up one row.
  virtual void scrollRegionUp() = 0;
  /// Shows the model's cells and cursor (terminalState) as they are now.
  virtual void showScreen() = 0;
  /// Rings the bell at once, ahead of any drawing still waiting for the terminal.
  virtual void bell() = 0;
  /// Writes out what the display has still to show: before output that goes to the same
  /// terminal another way (standard output), which must come after it.
  virtual void finishOutput() = 0;
  /// Puts the display and the keyboard back as found at start. Safe to call more than once.
  virtual void restoreStartupDisplay() = 0;

  // Keyboard.
  /// The oldest waiting key; KeyEvent::Kind::None when there is none. Never waits.
  virtual KeyEvent takeKeyEvent() = 0;
  /// Waits until a key may be taken, redirected standard input has a byte or has ended, or a
  /// signal came (and was serviced). Takes nothing.
  virtual void waitForInput() = 0;
  /// Gets the wake-up of waitForInputOrWake ready (the first call makes it); false when the host
  /// has none, and then nothing is to rely on wakeInputWait.
  virtual bool inputWakeReady() = 0;
  /// Waits as waitForInput does, with no time-out, and also until wakeInputWait is called (a
  /// call that no such wait has ended yet ends the next one); returns at once where a key could
  /// come only by a timer (the rest of a key sequence). Takes nothing but the wake-up.
  virtual void waitForInputOrWake() = 0;
  /// Ends the waitForInputOrWake under way, or else the next one that waits. From any thread;
  /// never blocks.
  virtual void wakeInputWait() = 0;
  virtual void discardTypeAhead() = 0;
  /// Waits for one key press and takes it; nothing is echoed.
  virtual void awaitKeyPress() = 0;

  // Clock.
  virtual TimeOfDay timeOfDay() = 0;
  virtual void sleepFor(std::chrono::microseconds duration) = 0;
};

/// The host in force, as the executable binds it.
TerminalHost& terminalHost();

/// The Linux terminal (linux/terminal_host_linux.cpp), for the bindings of terminalHost() and the
/// host's own tests.
TerminalHost& linuxTerminalHost();

}  // namespace viewpost::terminal
