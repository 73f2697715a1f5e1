// The Linux terminal host: the controlling terminal (/dev/tty) as screen and keyboard, the
// system clock, and the process's standard input.
//
// The terminal's settings and window size are recorded once, before anything changes them.
// Taking the display puts the terminal into raw mode (no echo, no signal or flow-control keys,
// Enter as 13, reads that never wait) and draws the model through VtDisplay; every way out
// puts back the recorded settings (restoreStartupDisplay, or the suspend handler for SIGTSTP).
// Every wait blocks in ppoll() on its file and the signal wake-up pipe, so a signal is serviced
// at once and an idle program costs nothing.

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

#include "runtime/program.h"
#include "runtime/signals.h"
#include "terminal/key_sequences.h"
#include "terminal/standard_streams.h"
#include "terminal/terminal_host.h"
#include "terminal/terminal_state.h"
#include "terminal/vt_display.h"

namespace viewpost::terminal {
namespace {

// How long a window too small for the screen gets to grow after it was asked to.
constexpr std::chrono::milliseconds kGrowWait{500};
// Without the signal pipe, how often the window's size is looked at while it may grow.
constexpr std::chrono::milliseconds kGrowCheckInterval{50};

enum class WaitResult { Ready, TimedOut, Signalled, HungUp };

timespec timespecOf(KeyClock::duration duration) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(duration);
  const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(duration - seconds);
  return {static_cast<time_t>(seconds.count()), static_cast<long>(nanoseconds.count())};
}

// Blocks until fd (if any) is readable, the deadline (if any) passes or a signal comes; a
// signal is serviced before this returns.
WaitResult waitFor(int fd, std::optional<KeyClock::time_point> deadline) {
  for (;;) {
    pollfd fds[2];
    nfds_t count = 0;
    if (fd >= 0)
      fds[count++] = {fd, POLLIN, 0};
    const int wake = runtime::signalWakeFd();
    if (wake >= 0)
      fds[count++] = {wake, POLLIN, 0};
    timespec timeout{};
    if (deadline) {
      const auto left = *deadline - KeyClock::now();
      if (left <= KeyClock::duration::zero())
        return WaitResult::TimedOut;
      timeout = timespecOf(left);
    }
    const int ready = ::ppoll(fds, count, deadline ? &timeout : nullptr, nullptr);
    if (ready < 0 && errno == EINTR)
      continue;
    if (ready <= 0)
      return WaitResult::TimedOut;
    if (wake >= 0 && fds[count - 1].revents != 0) {
      runtime::serviceSignals();
      return WaitResult::Signalled;
    }
    // A terminal that hung up stays readable with nothing to read; callers must not go on.
    if (fd >= 0 && (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0)
      return WaitResult::HungUp;
    return WaitResult::Ready;
  }
}

bool readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLIN | POLLHUP)) != 0;
}

void writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR)
      continue;
    if (written < 0 && errno == EAGAIN) {
      pollfd p{fd, POLLOUT, 0};
      ::poll(&p, 1, -1);
      continue;
    }
    if (written <= 0)
      return;  // the terminal is gone; nothing left to show it on
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

int setAttributes(int fd, int when, const termios& settings) {
  int result;
  do {
    result = ::tcsetattr(fd, when, &settings);
  } while (result < 0 && errno == EINTR);
  return result;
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

  ~LinuxTerminal() override {
    restoreStartupDisplay();
    if (tty_ >= 0)
      ::close(tty_);
  }

  bool standardInputIsConsole() override { return openTerminal() && isControllingTerminal(0); }
  bool standardOutputIsScreen() override { return openTerminal() && isControllingTerminal(1); }

  InputRead readStandardInput(std::uint8_t& byte) override {
    if (inputAt_ < inputLength_) {
      byte = input_[inputAt_++];
      return InputRead::Byte;
    }
    if (inputEnded_)
      return InputRead::End;
    if (!readable(STDIN_FILENO))
      return InputRead::NotYet;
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
    haveStartupSettings_ = ::tcgetattr(tty_, &startupSettings_) == 0;
    haveStartupSize_ = ::ioctl(tty_, TIOCGWINSZ, &startupSize_) == 0;
    if (display_.linuxConsole && ::ioctl(tty_, KDGKBMETA, &startupMetaMode_) != 0)
      startupMetaMode_ = -1;
  }

  bool takeDisplay() override {
    recordStartupDisplay();
    if (displayTaken_)
      return true;
    if (tty_ < 0 || !haveStartupSettings_)
      return false;
    readWindowSize();
    if (!windowHoldsScreen(display_.windowRows, display_.windowColumns) && !growWindow())
      return false;
    takeKeyboard();
    appendTakeDisplay(display_, out_);
    displayTaken_ = true;
    runtime::setSignalHandlers({onResize, onSuspend, onResume});
    return true;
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
    if (tty_ >= 0)
      out_ += '\a';
  }

  void restoreStartupDisplay() override {
    if (tty_ < 0)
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
    releaseKeyboard();
  }

  KeyEvent takeKeyEvent() override {
    if (tty_ < 0)
      return {};
    readKeyboard();
    return terminal::takeKeyEvent(keys_, KeyClock::now());
  }

  void waitForInput() override {
    if (!inputIsConsole()) {
      if (inputAt_ < inputLength_ || inputEnded_)
        return;
      waitFor(STDIN_FILENO, std::nullopt);
      return;
    }
    if (waitForKeyboard() == WaitResult::HungUp) {
      runtime::serviceSignals();
      runtime::endProgramBySignal(SIGHUP);
    }
  }

  void discardTypeAhead() override {
    if (tty_ >= 0)
      ::tcflush(tty_, TCIFLUSH);
    clearKeyBuffer(keys_);
  }

  void awaitKeyPress() override {
    recordStartupDisplay();
    if (tty_ < 0 || !haveStartupSettings_)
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

  void sleepFor(std::chrono::microseconds duration) override {
    const auto deadline = KeyClock::now() + duration;
    while (waitFor(-1, deadline) != WaitResult::TimedOut) {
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

  // SIGTSTP: the terminal goes back to the shell while the program is stopped.
  void suspend() {
    suspendedDisplay_ = displayTaken_;
    suspendedKeyboard_ = keyboardRaw_;
    if (displayTaken_)
      appendReleaseDisplay(display_, out_);
    displayTaken_ = false;
    flush();
    releaseKeyboard();
  }

  // SIGCONT after a stop: the terminal is taken again and the screen drawn from the model.
  void resume() {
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
      tty_ = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
      char keyboardType = 0;
      display_.linuxConsole = tty_ >= 0 && ::ioctl(tty_, KDGKBTYPE, &keyboardType) == 0;
    }
    return tty_ >= 0;
  }

  void readWindowSize() {
    winsize size{};
    if (::ioctl(tty_, TIOCGWINSZ, &size) == 0) {
      display_.windowRows = size.ws_row;
      display_.windowColumns = size.ws_col;
    }
  }

  // Asks the window to grow (xterm does; the size found at start is asked back at the end) and
  // waits a little for it to.
  bool growWindow() {
    if (display_.linuxConsole)
      return false;
    writeAll(tty_, windowSizeRequest(std::max(display_.windowRows, kScreenRows),
                                     std::max(display_.windowColumns, kScreenColumns)));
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
    if (setAttributes(tty_, TCSADRAIN, raw) != 0)
      return;
    keyboardRaw_ = true;
    if (display_.linuxConsole && startupMetaMode_ >= 0)
      ::ioctl(tty_, KDSKBMETA, K_ESCPREFIX);
  }

  void releaseKeyboard() {
    if (!keyboardRaw_)
      return;
    setAttributes(tty_, TCSAFLUSH, startupSettings_);
    if (display_.linuxConsole && startupMetaMode_ >= 0)
      ::ioctl(tty_, KDSKBMETA, startupMetaMode_);
    keyboardRaw_ = false;
    clearKeyBuffer(keys_);
  }

  void readKeyboard() {
    const std::span<std::uint8_t> room = freeSpace(keys_);
    // Raw, with VMIN and VTIME 0, the terminal never makes a read wait; otherwise only a
    // terminal that polls readable is read.
    if (room.empty() || (!keyboardRaw_ && !readable(tty_)))
      return;
    const ssize_t count = ::read(tty_, room.data(), room.size());
    if (count > 0)
      noteArrival(keys_, static_cast<std::size_t>(count), KeyClock::now());
  }

  WaitResult waitForKeyboard() {
    switch (bufferState(keys_)) {
      case BufferState::KeyReady:
        return WaitResult::Ready;
      case BufferState::WaitingForRest:
        return waitFor(tty_, restDeadline(keys_));
      case BufferState::Empty:
        break;
    }
    return waitFor(tty_, std::nullopt);
  }

  void flush() {
    if (tty_ >= 0)
      writeAll(tty_, out_);
    out_.clear();
  }

  int tty_ = -1;
  bool terminalTried_ = false;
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
  KeyBuffer keys_;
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
