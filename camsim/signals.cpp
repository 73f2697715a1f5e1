/*
 * Turns signals into flags and a byte on a pipe. onSignal shares only the three sig_atomic_t
 * globals with the rest: the constructor stores the pipe's write end in one, and stopSignal and
 * takeResize read the other two.
 */
#include "camsim/signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>

namespace viewpost::camsim {
namespace {

// SIGPIPE is ignored; the others go to onSignal.
constexpr std::array kHandled = {SIGINT, SIGTERM, SIGHUP, SIGWINCH, SIGPIPE};

volatile std::sig_atomic_t gStopSignal = 0;
volatile std::sig_atomic_t gResized = 0;
volatile std::sig_atomic_t gWakeFd = -1;

struct sigaction gPrevious[kHandled.size()];

void onSignal(int signal) {
  // write can change errno, which the interrupted code may be about to read.
  const int savedErrno = errno;
  if (signal == SIGWINCH)
    gResized = 1;
  else
    gStopSignal = signal;
  if (gWakeFd >= 0) {
    const char byte = 0;
    // A full pipe refuses the byte, but then it is readable already and poll() returns all the
    // same.
    [[maybe_unused]] const ssize_t written = write(gWakeFd, &byte, 1);
  }
  errno = savedErrno;
}

}  // namespace

SignalWake::SignalWake() {
  int fds[2];
  if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0)
    throw std::system_error(errno, std::generic_category(), "pipe");
  read_ = runtime::FileDescriptor(fds[0]);
  write_ = runtime::FileDescriptor(fds[1]);
  gStopSignal = 0;
  gResized = 0;
  // Set before the handlers go in, so that the first signal already finds the pipe.
  gWakeFd = write_.get();
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  sigset_t handled;
  sigemptyset(&handled);
  for (std::size_t i = 0; i < kHandled.size(); ++i) {
    action.sa_handler = kHandled[i] == SIGPIPE ? SIG_IGN : onSignal;
    sigaction(kHandled[i], &action, &gPrevious[i]);
    sigaddset(&handled, kHandled[i]);
  }
  // A mask inherited from whoever started us would keep the stop signals from ever arriving.
  pthread_sigmask(SIG_UNBLOCK, &handled, nullptr);
}

// The handlers go back first, so that onSignal is no longer installed when the members close the
// pipe after this body.
SignalWake::~SignalWake() {
  for (std::size_t i = 0; i < kHandled.size(); ++i)
    sigaction(kHandled[i], &gPrevious[i], nullptr);
  gWakeFd = -1;
}

// Needs a non-blocking `fd`: the loop ends when read fails on the empty pipe instead of waiting.
void drainWake(int fd) {
  char bytes[64];
  while (read(fd, bytes, sizeof bytes) > 0) {
  }
}

int stopSignal() {
  return gStopSignal;
}

bool takeResize() {
  const bool resized = gResized != 0;
  gResized = 0;
  return resized;
}

}  // namespace viewpost::camsim
