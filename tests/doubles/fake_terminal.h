// FakeTerminal: an in-process terminal for tests, of this subsystem and of the others.
//
// While a FakeTerminal exists it is the terminal in force: every operation of terminal.h runs
// its real logic against it, and the screen model (terminal_state.h) is what the test reads.
// It starts with a fresh model, standard input the keyboard and standard output the screen.
//
// Keys: the test queues them, as key strings (pushKey, pushText), as Ctrl-Break, or as the raw
// bytes a terminal would send (pushBytes), which go through the same escape-sequence decoder
// as the Linux terminal's. Queued bytes count as having arrived together; a sequence left
// partial is cut short once the fake's time has moved kEscapeTimeout on (waitForKey and sleepFor
// move it; a wait with only a partial sequence left moves it to the cut-off).
//
// Waiting for a key with nothing left to give (waitForKey, editLine, inputInteger,
// awaitKeyPress) first runs the action set with whenKeysRunOut, if any: it can look at the
// screen as it stands during the wait (the editor's cursor is shown then) and queue more keys.
// If still nothing is queued, the wait throws KeysExhausted instead of hanging, so that the test
// ends there.
//
// The wait that the line can wake (waitForInputOrWake) returns at once for a queued key, for
// redirected input, for a partial sequence (whose cut-off is a timer's) and for a wake-up
// (wakeInputWait, from any thread) that no such wait has taken yet. With none of these it runs the
// action set with duringQuietWait, if any, as if it came during the wait: it may move the clock,
// make the line receive (whose wake-up then ends the wait) or queue keys. If still nothing ends
// it, the operator types nothing for the idle time (setIdleTime, 250 ms by default): the clock
// moves on by that much and the wait returns, as it does for a signal, the key that ends the
// idle coming to the key wait that follows.
//
// The clock starts at 12:00:00.00. By default it moves as the PC's does, in steps of 5 or 6
// hundredths, one step each 1/18.2 s of time slept; ClockMode::Exact moves it by exactly the
// time slept. sleepFor moves the clock instead of sleeping.
//
// Redirected streams: redirectStandardInput gives bytes and then the end; redirectStandardOutput
// sends what the terminal writes to runtime::processHost(), so use it with a runtime::FakeProcess.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "terminal/key_string.h"
#include "terminal/terminal_host.h"
#include "terminal/vt/key_sequences.h"

namespace viewpost::terminal {

/// Thrown by the fake when something waits for a key and none is queued.
struct KeysExhausted : std::exception {
  const char* what() const noexcept override { return "no more keys queued"; }
};

class FakeTerminal final : public TerminalHost {
 public:
  enum class ClockMode { PcTicks, Exact };

  FakeTerminal();
  ~FakeTerminal() override;
  FakeTerminal(const FakeTerminal&) = delete;
  FakeTerminal& operator=(const FakeTerminal&) = delete;

  // The screen.
  /// The 80 codes of a row, 1 to 30, as bytes.
  std::string rowText(int row) const;
  /// The row without its trailing blanks.
  std::string rowTrimmed(int row) const;
  int cursorRow() const;
  int cursorColumn() const;
  bool editorCursorShown() const;
  /// The editor's cursor has its insert-mode shape.
  bool editorCursorInsert() const;
  int bellCount() const { return bells_; }
  /// How many times the terminal was asked to show the screen model.
  int screenShows() const { return screenShows_; }
  /// setScreenMode has taken the display and nothing has put it back.
  bool displayTaken() const { return displayTaken_; }
  int restoreCount() const { return restores_; }
  /// How many times recordStartupDisplay ran.
  int startupRecordCount() const { return startupRecords_; }
  /// From now on setScreenMode finds a display it cannot use (error 5), for that reason.
  void refuseScreenMode(DisplayTaking refusal = {DisplayTaking::Outcome::NoTerminal}) {
    refusal_ = refusal;
  }

  // The keyboard.
  void pushKey(const KeyString& key);
  /// One one-character key per byte of the text.
  void pushText(std::string_view text);
  void pushCtrlBreak();
  /// Bytes as a terminal sends them, decoded like the Linux terminal's.
  void pushBytes(std::string_view bytes);
  /// A key pressed after the next discardTypeAhead (the key that ends "Hit any key").
  void pushKeyAfterDiscard(const KeyString& key);
  /// Keys (or bytes) are still queued.
  bool keysQueued() const;
  /// Runs action whenever a wait finds no key queued; it may queue more.
  void whenKeysRunOut(std::function<void()> action) { whenKeysRunOut_ = std::move(action); }
  /// Runs action when waitForInputOrWake finds nothing to end it at once.
  void duringQuietWait(std::function<void()> action) { duringQuietWait_ = std::move(action); }
  /// How long the operator types nothing when nothing ends waitForInputOrWake.
  void setIdleTime(std::chrono::microseconds idle) { idleTime_ = idle; }
  /// How many times waitForInputOrWake ran, and how many of those the line's wake-up ended.
  int wakeableWaits() const { return wakeableWaits_; }
  int waitsEndedByWake() const { return waitsEndedByWake_; }
  int discardCount() const { return discards_; }
  int keyPressesAwaited() const { return keyPressesAwaited_; }

  // The clock.
  void setTimeOfDay(int hours, int minutes, int seconds, int hundredths);
  void setClockMode(ClockMode mode) { clockMode_ = mode; }
  /// Moves the fake's time on, as if that much time passed.
  void advanceTime(std::chrono::microseconds duration);
  int sleepCount() const { return sleeps_; }
  std::chrono::microseconds timeSlept() const { return slept_; }

  // Standard streams.
  /// Standard input is redirected: these bytes, then its end.
  void redirectStandardInput(std::string_view bytes);
  /// Standard output is redirected to runtime::processHost().
  void redirectStandardOutput();

  // TerminalHost
  bool standardInputIsConsole() override { return !inputRedirected_; }
  bool standardOutputIsScreen() override { return !outputRedirected_; }
  InputRead readStandardInput(std::uint8_t& byte) override;
  void recordStartupDisplay() override { ++startupRecords_; }
  DisplayTaking takeDisplay() override;
  void scrollRegionUp() override {}
  void showScreen() override { ++screenShows_; }
  void bell() override { ++bells_; }
  void finishOutput() override {}
  void restoreStartupDisplay() override;
  KeyEvent takeKeyEvent() override;
  void waitForInput() override;
  bool inputWakeReady() override { return true; }
  void waitForInputOrWake() override;
  void wakeInputWait() override { woken_ = true; }
  void discardTypeAhead() override;
  void awaitKeyPress() override;
  TimeOfDay timeOfDay() override;
  void sleepFor(std::chrono::microseconds duration) override;

 private:
  using QueuedKey = std::variant<KeyEvent, std::string>;

  void waitForKeyboard();
  bool keyReady() const;

  std::deque<QueuedKey> keys_;
  std::vector<QueuedKey> keysAfterDiscard_;
  KeyBuffer bytes_;
  std::function<void()> whenKeysRunOut_;
  std::function<void()> duringQuietWait_;
  std::chrono::microseconds idleTime_{250'000};
  std::atomic<bool> woken_{false};
  int wakeableWaits_ = 0;
  int waitsEndedByWake_ = 0;
  KeyClock::time_point now_{std::chrono::hours(1)};
  int discards_ = 0;
  int keyPressesAwaited_ = 0;

  ClockMode clockMode_ = ClockMode::PcTicks;
  std::int64_t hundredths_ = 12 * 360000;  // the reading, hundredths since midnight
  std::int64_t tickPhase_ = 0;             // PcTicks: microseconds times the PIT rate
  std::int64_t ticks_ = 0;                 // PcTicks: ticks since the clock was set
  std::int64_t microseconds_ = 0;          // Exact: part of a hundredth
  int sleeps_ = 0;
  std::chrono::microseconds slept_{0};

  bool inputRedirected_ = false;
  bool outputRedirected_ = false;
  std::string input_;
  std::size_t inputAt_ = 0;

  DisplayTaking refusal_;
  bool displayTaken_ = false;
  int restores_ = 0;
  int startupRecords_ = 0;
  int bells_ = 0;
  int screenShows_ = 0;
};

}  // namespace viewpost::terminal
