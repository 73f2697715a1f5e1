// The Linux terminal host: the controlling terminal (/dev/tty) as screen and keyboard, the
// system clock, and the process's standard input.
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
// blocking: a write takes what the terminal has room for and waits for more room beside the
// pipe, so that a stalled terminal never holds up a signal. A terminal whose writes or reads
// fail has gone: that ends the program as its hang-up does.
//
// The keys are read into the type-ahead (type_ahead.h) whenever the program looks at the
// keyboard or sleeps, so they are collected as they come, also during the pacing wait, and a
// key that finds the type-ahead full is dropped with the bell.

#include <fcntl.h>
#include <linux/kd.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <optional>
#include <string>

#include "runtime/descriptor_wait.h"
#include "runtime/file_descriptor.h"
#include "runtime/program.h"
#include "runtime/signals.h"
#include "terminal/key_sequences.h"
#include "terminal/standard_streams.h"
#include "terminal/terminal_host.h"
#include "terminal/terminal_state.h"
#include "terminal/type_ahead.h"
#include "terminal/vt_display.h"

namespace viewpost::terminal {
namespace {

// How long a window too small for the screen gets to grow after it was asked to.
constexpr std::chrono::milliseconds kGrowWait{500};
// Without the signal pipe, how often the window's size is looked at while it may grow.
constexpr std::chrono::milliseconds kGrowCheckInterval{50};

using runtime::WaitResult;

// Blocks until fd (if any) is readable, the deadline (if any) passes or a signal comes; a
// signal is serviced before this returns.
WaitResult waitFor(int fd, std::optional<KeyClock::time_point> deadline) {
  return runtime::waitActingOnSignals(fd, POLLIN, deadline, runtime::SignalsActedOn::All);
}

enum class Readiness { Nothing, Bytes, Broken };

// Whether a read of fd would return at once, and with what. A hang-up may still leave bytes to
// read; an error or a descriptor that is not open never gives any.
Readiness readiness(int fd) {
  const runtime::DescriptorWait look = runtime::waitForDescriptor(fd, POLLIN, -1, KeyClock::now());
  if (look.end != runtime::DescriptorWait::End::Ready)
    return Readiness::Nothing;
  if ((look.events & (POLLIN | POLLHUP)) != 0)
    return Readiness::Bytes;
  return (look.events & (POLLERR | POLLNVAL)) != 0 ? Readiness::Broken : Readiness::Nothing;
}

int setAttributes(int fd, const termios& settings) {
  return runtime::uninterrupted([&] { return ::tcsetattr(fd, TCSANOW, &settings); });
}

// A signal noted while input keeps coming without a wait (standard input from /dev/zero, keys
// that never stop) is acted on between two of its bytes.
void serviceSignalsBetweenBytes() {
  if (runtime::signalsPending())
    runtime::serviceSignals();
}

// A file is the console when it is the controlling terminal: the terminal that has our session.
bool isControllingTerminal(int fd) {
  if (::isatty(fd) == 0)
    return false;
  pid_t session = 0;
  return ::ioctl(fd, TIOCGSID, &session) == 0 && session == ::getsid(0);
}

void onResize();
void onSuspend();
void onResume();

class LinuxTerminal final : public TerminalHost {
 public:
  LinuxTerminal() = default;
  LinuxTerminal(const LinuxTerminal&) = delete;
  LinuxTerminal& operator=(const LinuxTerminal&) = delete;

  ~LinuxTerminal() override { restoreStartupDisplay(); }

  bool standardInputIsConsole() override { return openTerminal() && isControllingTerminal(0); }
  bool standardOutputIsScreen() override { return openTerminal() && isControllingTerminal(1); }

  InputRead readStandardInput(std::uint8_t& byte) override {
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

  void recordStartupDisplay() override {
    if (startupRecorded_ || !openTerminal())
      return;
    startupRecorded_ = true;
    haveStartupSettings_ = ::tcgetattr(tty_.get(), &startupSettings_) == 0;
    if (!haveStartupSettings_)
      terminalError_ = errno;
    haveStartupSize_ = ::ioctl(tty_.get(), TIOCGWINSZ, &startupSize_) == 0;
    if (display_.linuxConsole && ::ioctl(tty_.get(), KDGKBMETA, &startupMetaMode_) != 0)
      startupMetaMode_ = -1;
  }

  DisplayTaking takeDisplay() override {
    recordStartupDisplay();
    if (displayTaken_)
      return {};
    if (!tty_ || !haveStartupSettings_)
      return {.outcome = DisplayTaking::Outcome::NoTerminal, .hostError = terminalError_};
    readWindowSize();
    if (!windowHoldsScreen(display_.windowRows, display_.windowColumns) && !growWindow()) {
      return {display_.linuxConsole ? DisplayTaking::Outcome::ConsoleTooSmall
                                    : DisplayTaking::Outcome::WindowTooSmall,
              display_.windowRows, display_.windowColumns};
    }
    takeKeyboard();
    appendTakeDisplay(display_, out_);
    displayTaken_ = true;
    runtime::setSignalHandlers({onResize, onSuspend, onResume});
    return {};
  }

  void scrollRegionUp() override {
    if (displayTaken_)
      appendScrollUp(display_, terminalState, out_);
  }

  void showScreen() override {
    if (!displayTaken_)
      return;
    appendScreen(display_, terminalState, out_);
    flush();
  }

  void bell() override {
    if (tty_)
      out_ += '\a';
  }

  void restoreStartupDisplay() override {
    if (!tty_)
      return;
    if (displayTaken_)
      appendReleaseDisplay(display_, out_);
    displayTaken_ = false;
    suspendedDisplay_ = false;
    suspendedKeyboard_ = false;
    if (askedToGrow_ && haveStartupSize_)
      out_ += windowSizeRequest(startupSize_.ws_row, startupSize_.ws_col);
    askedToGrow_ = false;
    flush();
    // The keys typed into the console are not for the shell.
    if (keyboardRaw_)
      ::tcflush(tty_.get(), TCIFLUSH);
    releaseKeyboard();
  }

  KeyEvent takeKeyEvent() override {
    if (!tty_)
      return {};
    serviceSignalsBetweenBytes();
    readKeyboard();
    return takeTypedKey(typeAhead_);
  }

  void waitForInput() override {
    if (!inputIsConsole()) {
      if (inputAt_ < inputLength_ || inputEnded_)
        return;
      // A hang-up or an error is seen by the read that follows.
      waitFor(STDIN_FILENO, std::nullopt);
      return;
    }
    if (waitForKeyboard() == WaitResult::HungUp)
      terminalGone();
  }

  void discardTypeAhead() override {
    if (tty_)
      ::tcflush(tty_.get(), TCIFLUSH);
    clearKeyBuffer(keys_);
    clearTypeAhead(typeAhead_);
  }

  void awaitKeyPress() override {
    recordStartupDisplay();
    if (!tty_ || !haveStartupSettings_)
      return;
    const bool wasRaw = keyboardRaw_;
    takeKeyboard();
    while (takeKeyEvent().kind == KeyEvent::Kind::None) {
      if (waitForKeyboard() == WaitResult::HungUp)
        break;
    }
    if (!wasRaw)
      releaseKeyboard();
  }

  TimeOfDay timeOfDay() override {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    // The time zone's conversion costs more than the rest of a key's handling together; within
    // one second of the clock it gives the same hours, minutes and seconds.
    if (now.tv_sec != convertedSecond_) {
      tm local{};
      ::localtime_r(&now.tv_sec, &local);
      converted_ = {local.tm_hour, local.tm_min, std::min(local.tm_sec, 59), 0};
      convertedSecond_ = now.tv_sec;
    }
    TimeOfDay time = converted_;
    time.hundredths = static_cast<int>(now.tv_nsec / 10'000'000);
    return time;
  }

  // The keyboard goes on collecting keys meanwhile, as a PC's does on its own.
  void sleepFor(std::chrono::microseconds duration) override {
    const auto deadline = KeyClock::now() + duration;
    for (;;) {
      const bool keyboard = keyboardRaw_ && !terminalGone_;
      auto wakeAt = deadline;
      if (keyboard && bufferState(keys_) == BufferState::WaitingForRest)
        wakeAt = std::min(wakeAt, restDeadline(keys_));
      const WaitResult result = waitFor(keyboard ? tty_.get() : -1, wakeAt);
      if (result == WaitResult::HungUp)
        terminalGone();
      if (keyboard && result == WaitResult::Ready)
        readKeyboard();
      else if (keyboard)
        collectTypedKeys();  // a sequence whose rest did not come is taken as it stands
      if (result == WaitResult::TimedOut && KeyClock::now() >= deadline)
        return;
    }
  }

  // SIGWINCH: the window has a new size; everything is drawn again.
  void redraw() {
    if (!displayTaken_)
      return;
    readWindowSize();
    appendRedraw(display_, out_);
    showScreen();
  }

  // SIGTSTP: the terminal goes back to the shell while the program is stopped. Keys typed ahead
  // stay, in the terminal and in the type-ahead, for when the program goes on.
  void suspend() {
    suspendedDisplay_ = suspendedDisplay_ || displayTaken_;
    suspendedKeyboard_ = suspendedKeyboard_ || keyboardRaw_;
    if (displayTaken_)
      appendReleaseDisplay(display_, out_);
    displayTaken_ = false;
    flush();
    releaseKeyboard();
  }

  // SIGCONT, after SIGTSTP or after a stop the program never saw (SIGSTOP), while the shell may
  // have set the terminal as it likes: the terminal is taken again and the screen drawn from the
  // model.
  void resume() {
    if (keyboardRaw_ || displayTaken_)
      suspend();  // a stop it did not see: put back what it had, to take it again in one way
    if (suspendedKeyboard_)
      takeKeyboard();
    if (suspendedDisplay_) {
      readWindowSize();
      appendTakeDisplay(display_, out_);
      displayTaken_ = true;
      showScreen();
    }
    suspendedDisplay_ = false;
    suspendedKeyboard_ = false;
  }

 private:
  bool openTerminal() {
    if (!terminalTried_) {
      terminalTried_ = true;
      tty_.reset(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
      // ENXIO: the process has no controlling terminal, which is no failure of the host.
      if (!tty_ && errno != ENXIO)
        terminalError_ = errno;
      char keyboardType = 0;
      display_.linuxConsole = tty_ && ::ioctl(tty_.get(), KDGKBTYPE, &keyboardType) == 0;
    }
    return static_cast<bool>(tty_);
  }

  void readWindowSize() {
    winsize size{};
    if (::ioctl(tty_.get(), TIOCGWINSZ, &size) == 0) {
      display_.windowRows = size.ws_row;
      display_.windowColumns = size.ws_col;
    }
  }

  // Asks the window to grow (xterm does; the size found at start is asked back at the end) and
  // waits a little for it to.
  bool growWindow() {
    if (display_.linuxConsole)
      return false;
    out_ += windowSizeRequest(std::max(display_.windowRows, kScreenRows),
                              std::max(display_.windowColumns, kScreenColumns));
    flush();
    askedToGrow_ = true;
    const auto deadline = KeyClock::now() + kGrowWait;
    while (KeyClock::now() < deadline) {
      if (runtime::signalWakeFd() >= 0)
        waitFor(-1, deadline);
      else
        waitFor(-1, std::min(deadline, KeyClock::now() + kGrowCheckInterval));
      readWindowSize();
      if (windowHoldsScreen(display_.windowRows, display_.windowColumns))
        return true;
    }
    return false;
  }

  void takeKeyboard() {
    if (keyboardRaw_)
      return;
    termios raw = startupSettings_;
    raw.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF);
    raw.c_oflag &= ~OPOST;
    raw.c_lflag &= ~(ECHO | ECHONL | ICANON | IEXTEN);
    // With standard input redirected the keyboard takes no keys; its Ctrl-C still stops the
    // program then.
    if (inputIsConsole())
      raw.c_lflag &= ~ISIG;
    raw.c_cflag &= ~(CSIZE | PARENB);
    raw.c_cflag |= CS8;
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    if (setAttributes(tty_.get(), raw) != 0)
      return;
    keyboardRaw_ = true;
    if (display_.linuxConsole && startupMetaMode_ >= 0)
      ::ioctl(tty_.get(), KDSKBMETA, K_ESCPREFIX);
  }

  void releaseKeyboard() {
    if (!keyboardRaw_)
      return;
    setAttributes(tty_.get(), startupSettings_);
    if (display_.linuxConsole && startupMetaMode_ >= 0)
      ::ioctl(tty_.get(), KDSKBMETA, startupMetaMode_);
    keyboardRaw_ = false;
  }

  // Reads whatever the terminal holds into the type-ahead, and rings the bell for the keys that
  // found it full. The terminal is open without blocking, so a read never waits.
  void readKeyboard() {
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
      if (count < 0 && errno != EAGAIN) {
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
  void collectTypedKeys(KeyClock::time_point now = KeyClock::now()) {
    if (collectKeys(keys_, typeAhead_, now) == 0)
      return;
    bell();
    flush();
  }

  WaitResult waitForKeyboard() {
    if (!typeAheadEmpty(typeAhead_))
      return WaitResult::Ready;
    if (bufferState(keys_) == BufferState::WaitingForRest)
      return waitFor(tty_.get(), restDeadline(keys_));
    return waitFor(tty_.get(), std::nullopt);
  }

  void flush() {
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

  // The terminal hung up, or its writes fail: nothing more can be shown or read there. Ends the
  // program as the hang-up's SIGHUP does, unless it is ending already.
  void terminalGone() {
    terminalGone_ = true;
    out_.clear();
    if (!runtime::programEnding())
      runtime::endProgramByHangUp();
  }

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
  std::string out_;
  bool terminalGone_ = false;
  /// The bytes of a key sequence whose rest has yet to come.
  KeyBuffer keys_;
  TypeAhead typeAhead_;
  std::array<std::uint8_t, 4096> input_{};
  std::size_t inputAt_ = 0;
  std::size_t inputLength_ = 0;
  bool inputEnded_ = false;
  time_t convertedSecond_ = -1;
  TimeOfDay converted_;
};

LinuxTerminal& linuxTerminal() {
  static LinuxTerminal terminal;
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
