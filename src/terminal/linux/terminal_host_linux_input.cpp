// The Linux terminal's input: the keys read from the terminal into the type-ahead, a redirected
// standard input read a block at a time, and the waits for either, the sleep included, during
// which the keyboard goes on collecting keys and the screen goes on writing what the terminal
// could not take before.

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <span>

#include "runtime/descriptor_wait.h"
#include "runtime/signals.h"
#include "terminal/linux/terminal_host_linux.h"
#include "terminal/standard_streams.h"
#include "terminal/type_ahead.h"
#include "terminal/vt/key_sequences.h"

namespace viewpost::terminal {
namespace {

using runtime::WaitEnd;

enum class Readiness { Nothing, Bytes, Broken };

// Whether a read of fd would return at once, and with what. A hang-up may still leave bytes to
// read; an error or a descriptor that is not open never gives any.
Readiness readiness(int fd) {
  const runtime::DescriptorWait look = runtime::waitForDescriptor(fd, POLLIN, -1, KeyClock::now());
  if (look.end != runtime::WaitEnd::Ready)
    return Readiness::Nothing;
  if ((look.events & (POLLIN | POLLHUP)) != 0)
    return Readiness::Bytes;
  return (look.events & (POLLERR | POLLNVAL)) != 0 ? Readiness::Broken : Readiness::Nothing;
}

bool hungUp(int fd) {
  const runtime::DescriptorWait look = runtime::waitForDescriptor(fd, POLLIN, -1, KeyClock::now());
  return (look.events & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

// A signal noted while input keeps coming without a wait (standard input from /dev/zero, keys
// that never stop) is acted on between two of its bytes.
void serviceSignalsBetweenBytes() {
  if (runtime::signalsPending())
    runtime::serviceSignals();
}

}  // namespace

// With output pending the terminal is watched for room too, in the same ppoll: as the
// descriptor when the wait is for the keyboard or a sleep, and for a redirected input with the
// input in the place of the other wake-up, whose readiness then ends the wait as the input's own
// would; an input with a wake-up beside it leaves the terminal no place (waitForInputOrWake does
// not wait then). Room that comes is filled, and the wait goes on.
WaitEnd LinuxTerminal::waitFor(int fd, std::optional<KeyClock::time_point> deadline,
                               int otherWake) {
  using runtime::SignalsActedOn;
  const int tty = tty_.get();
  for (;;) {
    const bool keyboard = fd >= 0 && fd == tty;
    if (!outputWaiting() || (!keyboard && fd >= 0 && otherWake >= 0))
      return runtime::waitActingOnSignals(fd, POLLIN, deadline, SignalsActedOn::All, otherWake);
    const bool input = !keyboard && fd >= 0;
    const WaitEnd result =
        runtime::waitActingOnSignals(tty, keyboard ? POLLIN | POLLOUT : POLLOUT, deadline,
                                     SignalsActedOn::All, input ? fd : otherWake);
    switch (result) {
      case WaitEnd::Ready:
        flush();
        if (!keyboard)
          continue;
        switch (readiness(tty)) {
          case Readiness::Nothing:
            continue;
          case Readiness::Bytes:
            return WaitEnd::Ready;
          case Readiness::Broken:
            return WaitEnd::HungUp;
        }
        continue;
      case WaitEnd::OtherWoken:
        return input ? WaitEnd::Ready : WaitEnd::OtherWoken;
      case WaitEnd::HungUp:
        if (keyboard)
          return result;
        terminalGone();  // the program is ending already: nothing more is written
        continue;
      case WaitEnd::TimedOut:
      case WaitEnd::Signalled:
      default:  // no other end of waitActingOnSignals
        return result;
    }
  }
}

InputRead LinuxTerminal::readStandardInput(std::uint8_t& byte) {
  serviceSignalsBetweenBytes();
  if (inputAt_ < inputLength_) {
    byte = input_[inputAt_++];
    return InputRead::Byte;
  }
  if (inputEnded_)
    return InputRead::End;
  switch (readiness(STDIN_FILENO)) {
    case Readiness::Nothing:
      return InputRead::NotYet;
    case Readiness::Broken:
      inputEnded_ = true;
      return InputRead::End;
    case Readiness::Bytes:
      break;
  }
  const ssize_t count = ::read(STDIN_FILENO, input_.data(), input_.size());
  if (count > 0) {
    inputAt_ = 0;
    inputLength_ = static_cast<std::size_t>(count);
    byte = input_[inputAt_++];
    return InputRead::Byte;
  }
  if (count < 0 && (errno == EINTR || errno == EAGAIN))
    return InputRead::NotYet;
  inputEnded_ = true;
  return InputRead::End;
}

KeyEvent LinuxTerminal::takeKeyEvent() {
  if (!tty_)
    return {};
  serviceSignalsBetweenBytes();
  readKeyboard();
  return takeTypedKey(typeAhead_);
}

void LinuxTerminal::waitForInput() {
  if (!inputIsConsole()) {
    if (redirectedInputHeld())
      return;
    // A hang-up or an error is seen by the read that follows.
    waitFor(STDIN_FILENO, std::nullopt);
    return;
  }
  if (waitForKeyboard() == WaitEnd::HungUp)
    terminalGone();
}

bool LinuxTerminal::inputWakeReady() {
  if (!inputWakeTried_) {
    inputWakeTried_ = true;
    inputWake_ = runtime::WakeUp::make();
  }
  return static_cast<bool>(inputWake_);
}

void LinuxTerminal::waitForInputOrWake() {
  if (!inputWake_)
    return;
  const bool keyboard = inputIsConsole();
  if (keyboard) {
    if (terminalGone_ || !typeAheadEmpty(typeAhead_) ||
        bufferState(keys_) == BufferState::WaitingForRest)
      return;
  } else if (redirectedInputHeld() || outputWaiting()) {
    // With output pending, the input and the wake-up leave the terminal no place in the wait:
    // the pacing sleep that follows writes it.
    return;
  }
  // A hang-up or an error of a redirected input is seen by the read that follows.
  switch (waitFor(keyboard ? tty_.get() : STDIN_FILENO, std::nullopt, inputWake_.fd())) {
    case WaitEnd::HungUp:
      if (keyboard)
        terminalGone();
      break;
    case WaitEnd::OtherWoken:
      inputWake_.clear();
      break;
    case WaitEnd::Ready:
    case WaitEnd::TimedOut:
    case WaitEnd::Signalled:
    default:  // no other end of waitFor
      break;
  }
}

void LinuxTerminal::wakeInputWait() {
  inputWake_.wake();
}

void LinuxTerminal::discardTypeAhead() {
  if (tty_)
    ::tcflush(tty_.get(), TCIFLUSH);
  clearKeyBuffer(keys_);
  clearTypeAhead(typeAhead_);
}

void LinuxTerminal::awaitKeyPress() {
  recordStartupDisplay();
  if (!tty_ || !haveStartupSettings_)
    return;
  const bool wasRaw = keyboardRaw_;
  takeKeyboard();
  while (takeKeyEvent().kind == KeyEvent::Kind::None) {
    if (waitForKeyboard() == WaitEnd::HungUp)
      break;
  }
  if (!wasRaw)
    releaseKeyboard();
}

// The keyboard goes on collecting keys meanwhile, as a PC's does on its own.
void LinuxTerminal::sleepFor(std::chrono::microseconds duration) {
  const auto deadline = KeyClock::now() + duration;
  for (;;) {
    const bool keyboard = keyboardRaw_ && !terminalGone_;
    auto wakeAt = deadline;
    if (keyboard && bufferState(keys_) == BufferState::WaitingForRest)
      wakeAt = std::min(wakeAt, restDeadline(keys_));
    const WaitEnd result = waitFor(keyboard ? tty_.get() : -1, wakeAt);
    if (result == WaitEnd::HungUp)
      terminalGone();
    if (keyboard && result == WaitEnd::Ready)
      readKeyboard();
    else if (keyboard)
      collectTypedKeys();  // a sequence whose rest did not come is taken as it stands
    if (result == WaitEnd::TimedOut && KeyClock::now() >= deadline)
      return;
  }
}

// Reads whatever the terminal holds into the type-ahead, and rings the bell for the keys that
// found it full. The terminal is open without blocking, so a read never waits.
void LinuxTerminal::readKeyboard() {
  if (terminalGone_)
    return;
  for (;;) {
    std::span<std::uint8_t> room = freeSpace(keys_);
    if (room.empty()) {
      // Only a sequence longer than the buffer can fill it: taken as it stands.
      collectTypedKeys(restDeadline(keys_));
      room = freeSpace(keys_);
    }
    const ssize_t count = ::read(tty_.get(), room.data(), room.size());
    if (count < 0 && errno == EINTR)
      continue;
    // The waits give bytes before a hang-up, and a hung-up terminal polls readable for ever:
    // it reads as empty, or fails.
    if ((count < 0 && errno != EAGAIN) || (count == 0 && hungUp(tty_.get()))) {
      terminalGone();
      return;
    }
    if (count > 0)
      noteArrival(keys_, static_cast<std::size_t>(count), KeyClock::now());
    collectTypedKeys();
    if (count <= 0 || static_cast<std::size_t>(count) < room.size())
      break;
  }
}

// Moves the complete keys read so far into the type-ahead; rings the bell for those that find
// it full.
void LinuxTerminal::collectTypedKeys(KeyClock::time_point now) {
  if (collectKeys(keys_, typeAhead_, now) != 0)
    bell();
}

WaitEnd LinuxTerminal::waitForKeyboard() {
  if (!typeAheadEmpty(typeAhead_))
    return WaitEnd::Ready;
  if (bufferState(keys_) == BufferState::WaitingForRest)
    return waitFor(tty_.get(), restDeadline(keys_));
  return waitFor(tty_.get(), std::nullopt);
}

}  // namespace viewpost::terminal
