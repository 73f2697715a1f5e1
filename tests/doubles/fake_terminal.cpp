/*
 * Feeds the real terminal logic from queues and a clock the test controls. Keys wait in keys_ as
 * finished events or raw bytes; takeKeyEvent moves the bytes into bytes_ and decodes them there.
 * Two times are kept: now_, which decides when a partial sequence is cut short, and hundredths_,
 * the time of day. advanceTime moves both, while waiting out a partial sequence moves only now_.
 */
#include "tests/doubles/fake_terminal.h"

#include <algorithm>

#include "terminal/terminal_state.h"
#include "tests/support/state_records.h"
#include "tests/support/test_hosts.h"

namespace viewpost::terminal {
namespace {

constexpr std::int64_t kHundredthsPerDay = 24 * 360000;
// The PC clock ticks 1193182 / 65536 times a second (about 18.2).
constexpr std::int64_t kTimerRate = 1193182;
// Keeping the phase in these units avoids rounding: 54,925 µs times the rate is 65,535,521,350,
// just short of a tick, and 54,926 µs completes it.
constexpr std::int64_t kTickPhase = 65536LL * 1000000;  // one tick, in microseconds times the rate

// The hundredths the PC clock moves by at its tick number n: 5 or 6.
std::int64_t tickStep(std::int64_t n) {
  constexpr std::int64_t kHundredthsPerTick = 6553600;  // over kTimerRate
  // Subtracting two rounded-down totals keeps the error from building up: the totals 0, 5, 10, 16,
  // 21 give steps of 5, 5, 6, 5.
  return (n + 1) * kHundredthsPerTick / kTimerRate - n * kHundredthsPerTick / kTimerRate;
}

// The key must not be empty; both callers check that. In a longer key the second byte is the
// extended code.
KeyEvent eventOf(const KeyString& key) {
  if (key.length() == 1)
    return characterEvent(key[0]);
  return extendedEvent(key[1]);
}

}  // namespace

FakeTerminal::FakeTerminal() {
  resetTerminalState();
  terminalState.streamsNoted = true;
  setTerminalHost(this);
}

FakeTerminal::~FakeTerminal() {
  setTerminalHost(nullptr);
  resetTerminalState();
}

std::string FakeTerminal::rowText(int row) const {
  const ScreenRow& cells = terminalState.cells.at(static_cast<std::size_t>(row - 1));
  return std::string(cells.begin(), cells.end());
}

std::string FakeTerminal::rowTrimmed(int row) const {
  std::string text = rowText(row);
  // On an all-blank row the search gives npos, and adding 1 wraps to 0, so the whole text is
  // erased.
  text.erase(text.find_last_not_of(static_cast<char>(kBlank)) + 1);
  return text;
}

int FakeTerminal::cursorRow() const {
  return terminalState.cursorRow;
}

int FakeTerminal::cursorColumn() const {
  return terminalState.cursorColumn;
}

bool FakeTerminal::editorCursorShown() const {
  return terminalState.editorCursorShown;
}

bool FakeTerminal::editorCursorInsert() const {
  return terminalState.editorCursorInsert;
}

void FakeTerminal::pushKey(const KeyString& key) {
  if (!key.empty())
    keys_.emplace_back(eventOf(key));
}

void FakeTerminal::pushText(std::string_view text) {
  for (const char c : text)
    keys_.emplace_back(characterEvent(static_cast<std::uint8_t>(c)));
}

void FakeTerminal::pushCtrlBreak() {
  keys_.emplace_back(KeyEvent{KeyEvent::Kind::CtrlBreak, 0});
}

void FakeTerminal::pushBytes(std::string_view bytes) {
  keys_.emplace_back(std::string(bytes));
}

void FakeTerminal::pushKeyAfterDiscard(const KeyString& key) {
  if (!key.empty())
    keysAfterDiscard_.emplace_back(eventOf(key));
}

bool FakeTerminal::keysQueued() const {
  // Unlike keyReady, this also counts an unfinished sequence in the buffer.
  return !keys_.empty() || bufferState(bytes_) != BufferState::Empty;
}

void FakeTerminal::setTimeOfDay(int hours, int minutes, int seconds, int hundredths) {
  hundredths_ = ((hours * 60 + minutes) * 60 + seconds) * 100 + hundredths;
  // Dropping the leftover fraction makes the first tick come a full tick after the setting. now_
  // is untouched, so pending sequence time-outs do not shift.
  tickPhase_ = 0;
  ticks_ = 0;
  microseconds_ = 0;
}

void FakeTerminal::advanceTime(std::chrono::microseconds duration) {
  now_ += duration;
  if (clockMode_ == ClockMode::Exact) {
    // The remainder carries over: 25,000 µs adds 2 hundredths and keeps 5,000 µs for the next
    // call.
    microseconds_ += duration.count();
    hundredths_ += microseconds_ / 10000;
    microseconds_ %= 10000;
  } else {
    // From a freshly set clock, 250 ms completes 4 ticks, which add 5 + 5 + 6 + 5 = 21 hundredths;
    // the rest stays in tickPhase_.
    tickPhase_ += duration.count() * kTimerRate;
    while (tickPhase_ >= kTickPhase) {
      tickPhase_ -= kTickPhase;
      hundredths_ += tickStep(ticks_++);
    }
  }
  hundredths_ %= kHundredthsPerDay;
}

void FakeTerminal::redirectStandardInput(std::string_view bytes) {
  inputRedirected_ = true;
  input_ = std::string(bytes);
  inputAt_ = 0;
  terminalState.inputIsKeyboard = kFalse;
}

void FakeTerminal::redirectStandardOutput() {
  outputRedirected_ = true;
  terminalState.outputIsScreen = kFalse;
}

InputRead FakeTerminal::readStandardInput(std::uint8_t& byte) {
  if (inputAt_ >= input_.size())
    return InputRead::End;
  byte = static_cast<std::uint8_t>(input_[inputAt_++]);
  return InputRead::Byte;
}

DisplayTaking FakeTerminal::takeDisplay() {
  if (refusal_.outcome != DisplayTaking::Outcome::Taken)
    return refusal_;
  displayTaken_ = true;
  return {};
}

void FakeTerminal::restoreStartupDisplay() {
  displayTaken_ = false;
  ++restores_;
}

KeyEvent FakeTerminal::takeKeyEvent() {
  for (;;) {
    // Only bytes at the front are fed, so those queued behind a finished key keep their place.
    while (!keys_.empty() && std::holds_alternative<std::string>(keys_.front())) {
      std::string& bytes = std::get<std::string>(keys_.front());
      const std::size_t room = freeSpace(bytes_).size();
      // When the buffer is full, the remaining bytes stay queued until decoding makes room.
      if (room == 0)
        break;
      const std::size_t count = std::min(room, bytes.size());
      appendBytes(bytes_, {reinterpret_cast<const std::uint8_t*>(bytes.data()), count}, now_);
      bytes.erase(0, count);
      if (bytes.empty())
        keys_.pop_front();
    }
    if (bufferState(bytes_) != BufferState::Empty) {
      const KeyEvent key = terminal::takeKeyEvent(bytes_, now_);
      // No key and an empty buffer means the bytes gave nothing, so the loop goes on to the next
      // queued item.
      if (key.kind != KeyEvent::Kind::None)
        return key;
      if (bufferState(bytes_) != BufferState::Empty)
        return {};  // the rest of a sequence may still come
    }
    if (keys_.empty())
      return {};
    if (std::holds_alternative<KeyEvent>(keys_.front())) {
      const KeyEvent key = std::get<KeyEvent>(keys_.front());
      keys_.pop_front();
      return key;
    }
  }
}

bool FakeTerminal::keyReady() const {
  return !keys_.empty() || bufferState(bytes_) == BufferState::KeyReady;
}

void FakeTerminal::waitForKeyboard() {
  if (keyReady())
    return;
  if (bufferState(bytes_) == BufferState::WaitingForRest) {
    // Moves to the cut-off, so the next takeKeyEvent can settle the partial sequence instead of
    // the wait throwing.
    now_ = std::max(now_, restDeadline(bytes_));
    return;
  }
  if (whenKeysRunOut_)
    whenKeysRunOut_();
  if (!keyReady())
    throw KeysExhausted{};
}

void FakeTerminal::waitForInput() {
  if (inputRedirected_)
    return;  // its bytes, or its end, are always there
  waitForKeyboard();
}

void FakeTerminal::waitForInputOrWake() {
  ++wakeableWaits_;
  const auto ended = [this] {
    if (inputRedirected_ || keyReady() || bufferState(bytes_) == BufferState::WaitingForRest)
      return true;
    // Tested last, so a wake-up is used up only when nothing else ends the wait; otherwise it
    // remains for a later one.
    if (!woken_.exchange(false))
      return false;
    ++waitsEndedByWake_;
    return true;
  };
  if (ended())
    return;
  if (duringQuietWait_)
    duringQuietWait_();
  if (ended())
    return;
  advanceTime(idleTime_);
}

void FakeTerminal::discardTypeAhead() {
  ++discards_;
  keys_.clear();
  clearKeyBuffer(bytes_);
  // Added after the clearing, so these keys survive this discard but not the next.
  keys_.insert(keys_.end(), keysAfterDiscard_.begin(), keysAfterDiscard_.end());
  keysAfterDiscard_.clear();
}

void FakeTerminal::awaitKeyPress() {
  // Queued bytes may decode to no key, hence the loop. Ctrl-Break counts as a key press here.
  while (takeKeyEvent().kind == KeyEvent::Kind::None)
    waitForKeyboard();
  ++keyPressesAwaited_;
}

TimeOfDay FakeTerminal::timeOfDay() {
  // Below 8,640,000, so it fits an int. For example, 4,320,105 reads as 12:00:01.05.
  const auto h = static_cast<int>(hundredths_);
  return {h / 360000, h / 6000 % 60, h / 100 % 60, h % 100};
}

void FakeTerminal::sleepFor(std::chrono::microseconds duration) {
  ++sleeps_;
  slept_ += duration;
  advanceTime(duration);
}

}  // namespace viewpost::terminal
