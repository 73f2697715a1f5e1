// The Linux terminal's session: the controlling terminal opened once, the settings and the
// window's size found at start, the raw mode of the keyboard and the taking of the display, and
// the ways the terminal is put back: at the end, at SIGTSTP, and when it has gone.

#include <fcntl.h>
#include <linux/kd.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "runtime/crash_record.h"
#include "runtime/descriptor_wait.h"
#include "runtime/program_end.h"
#include "runtime/signals.h"
#include "terminal/linux/terminal_host_linux.h"
#include "terminal/standard_streams.h"
#include "terminal/vt/vt_display.h"

namespace viewpost::terminal {
namespace {

// How long a window too small for the screen gets to grow after it was asked to.
constexpr std::chrono::milliseconds kGrowWait{500};
// Without the signal pipe, how often the window's size is looked at while it may grow.
constexpr std::chrono::milliseconds kGrowCheckInterval{50};

int setAttributes(int fd, const termios& settings) {
  return runtime::uninterrupted([&] { return ::tcsetattr(fd, TCSANOW, &settings); });
}

// A file is the console when it is the controlling terminal: the terminal that has our session.
bool isControllingTerminal(int fd) {
  if (::isatty(fd) == 0)
    return false;
  pid_t session = 0;
  return ::ioctl(fd, TIOCGSID, &session) == 0 && session == ::getsid(0);
}

}  // namespace

LinuxTerminal::~LinuxTerminal() {
  restoreStartupDisplay();
}

bool LinuxTerminal::standardInputIsConsole() {
  return openTerminal() && isControllingTerminal(0);
}

bool LinuxTerminal::standardOutputIsScreen() {
  return openTerminal() && isControllingTerminal(1);
}

bool LinuxTerminal::openTerminal() {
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

void LinuxTerminal::recordStartupDisplay() {
  if (startupRecorded_ || !openTerminal())
    return;
  startupRecorded_ = true;
  haveStartupSettings_ = ::tcgetattr(tty_.get(), &startupSettings_) == 0;
  if (haveStartupSettings_)
    runtime::keepTerminalForCrash(tty_.get(), startupSettings_);
  else
    terminalError_ = errno;
  haveStartupSize_ = ::ioctl(tty_.get(), TIOCGWINSZ, &startupSize_) == 0;
  if (display_.linuxConsole && ::ioctl(tty_.get(), KDGKBMETA, &startupMetaMode_) != 0)
    startupMetaMode_ = -1;
}

DisplayTaking LinuxTerminal::takeDisplay() {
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
  putTakeDisplay();
  displayTaken_ = true;
  keepRestoreReadyForCrash();
  runtime::setSignalHandlers(signals_);
  return {};
}

void LinuxTerminal::restoreStartupDisplay() {
  if (!tty_)
    return;
  putDisplayBack();
  suspendedDisplay_ = false;
  suspendedKeyboard_ = false;
  if (const std::string request = startupSizeRequest(); !request.empty())
    putKept(out_, request);
  askedToGrow_ = false;
  finishOutput();
  // The keys typed into the console are not for the shell.
  if (keyboardRaw_)
    ::tcflush(tty_.get(), TCIFLUSH);
  releaseKeyboard();
  keepRestoreReadyForCrash();
}

// What restoreStartupDisplay would write now, for a crash to write (runtime/crash_record.h).
void LinuxTerminal::keepRestoreReadyForCrash() {
  std::string bytes;
  if (displayTaken_) {
    VtDisplay released;
    released.linuxConsole = display_.linuxConsole;
    appendReleaseDisplay(released, bytes);
  }
  bytes += startupSizeRequest();
  runtime::keepDisplayRestoreForCrash(bytes);
}

// The request that gives a window this program grew its size at start back; empty where there
// is nothing to give back.
std::string LinuxTerminal::startupSizeRequest() const {
  if (!askedToGrow_ || !haveStartupSize_)
    return {};
  return windowSizeRequest(startupSize_.ws_row, startupSize_.ws_col);
}

void LinuxTerminal::readWindowSize() {
  winsize size{};
  if (::ioctl(tty_.get(), TIOCGWINSZ, &size) == 0) {
    display_.windowRows = size.ws_row;
    display_.windowColumns = size.ws_col;
  }
}

// Asks the window to grow (xterm does; the size found at start is asked back at the end) and
// waits a little for it to.
bool LinuxTerminal::growWindow() {
  if (display_.linuxConsole)
    return false;
  putKept(out_, windowSizeRequest(std::max(display_.windowRows, kScreenRows),
                                  std::max(display_.windowColumns, kScreenColumns)));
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

void LinuxTerminal::takeKeyboard() {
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

void LinuxTerminal::releaseKeyboard() {
  if (!keyboardRaw_)
    return;
  setAttributes(tty_.get(), startupSettings_);
  if (display_.linuxConsole && startupMetaMode_ >= 0)
    ::ioctl(tty_.get(), KDSKBMETA, startupMetaMode_);
  keyboardRaw_ = false;
}

// SIGTSTP: the terminal goes back to the shell while the program is stopped. The keys typed
// ahead are read into the type-ahead first, for when the program goes on: left in the terminal,
// the change back to canonical input would hand them to the shell as a line of its own.
void LinuxTerminal::suspend() {
  suspendedDisplay_ = suspendedDisplay_ || displayTaken_;
  suspendedKeyboard_ = suspendedKeyboard_ || keyboardRaw_;
  if (keyboardRaw_)
    readKeyboard();
  putDisplayBack();
  finishOutput();
  releaseKeyboard();
  keepRestoreReadyForCrash();
}

// SIGCONT, after SIGTSTP or after a stop the program never saw (SIGSTOP), while the shell may
// have set the terminal as it likes: the terminal is taken again and the screen drawn from the
// model.
void LinuxTerminal::resume() {
  if (keyboardRaw_ || displayTaken_)
    suspend();  // a stop it did not see: put back what it had, to take it again in one way
  if (suspendedKeyboard_)
    takeKeyboard();
  if (suspendedDisplay_) {
    readWindowSize();
    putTakeDisplay();
    displayTaken_ = true;
    keepRestoreReadyForCrash();
    showScreen();
  }
  suspendedDisplay_ = false;
  suspendedKeyboard_ = false;
}

// The terminal hung up, or its writes fail: nothing more can be shown or read there. Ends the
// program as the hang-up's SIGHUP does, unless it is ending already.
void LinuxTerminal::terminalGone() {
  terminalGone_ = true;
  out_ = {};
  if (!runtime::programEnding())
    runtime::endProgramByHangUp();
}

}  // namespace viewpost::terminal
