#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>

#include "runtime/program.h"
#include "runtime/signals.h"

namespace viewpost::runtime {
namespace {

// Every signal whose default action ends the process and that can be caught, except SIGPIPE,
// which is ignored (a failed write reports itself), and the faults (SIGSEGV, SIGBUS, ...), which
// are the program's own and must not return into it.
constexpr std::array kEndingSignals = {SIGHUP,  SIGINT,    SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2,
                                       SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ};
constexpr std::array kTerminalSignals = {SIGWINCH, SIGTSTP, SIGCONT};

constexpr int kSignalLimit = 65;
volatile std::sig_atomic_t pendingSignals[kSignalLimit];
/// Set with any of pendingSignals, so that a look at it costs one load.
volatile std::sig_atomic_t anySignal = 0;
std::atomic<int> wakeReadFd{-1};
std::atomic<int> wakeWriteFd{-1};
SignalHandlers registered;

extern "C" void noteSignal(int number) {
  const int savedErrno = errno;
  if (number > 0 && number < kSignalLimit)
    pendingSignals[number] = 1;
  anySignal = 1;
  const int fd = wakeWriteFd.load(std::memory_order_relaxed);
  if (fd >= 0) {
    const char byte = 0;
    [[maybe_unused]] const ssize_t ignored = ::write(fd, &byte, 1);
  }
  errno = savedErrno;
}

void setHandler(int number, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a blocking call that the signal interrupts fails with EINTR, and the caller
  // looks at the flags.
  action.sa_flags = 0;
  sigaction(number, &action, nullptr);
}

bool takeSignal(int number) {
  if (pendingSignals[number] == 0)
    return false;
  pendingSignals[number] = 0;
  return true;
}

void stopHere() {
  if (registered.suspend != nullptr)
    registered.suspend();
  setHandler(SIGTSTP, SIG_DFL);
  sigset_t tstp;
  sigemptyset(&tstp);
  sigaddset(&tstp, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &tstp, nullptr);
  std::raise(SIGTSTP);  // the process stops here until SIGCONT
  setHandler(SIGTSTP, noteSignal);
  takeSignal(SIGCONT);
  if (registered.resume != nullptr)
    registered.resume();
}

}  // namespace

void installSignalHandlers() {
  if (wakeReadFd.load() < 0) {
    int fds[2];
    if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) == 0) {
      wakeReadFd = fds[0];
      wakeWriteFd = fds[1];
    }
  }
  sigset_t handled;
  sigemptyset(&handled);
  for (const int number : kEndingSignals) {
    setHandler(number, noteSignal);
    sigaddset(&handled, number);
  }
  for (const int number : kTerminalSignals) {
    setHandler(number, noteSignal);
    sigaddset(&handled, number);
  }
  setHandler(SIGPIPE, SIG_IGN);
  // The mask is inherited: a parent that left these blocked would leave the program deaf to
  // SIGTERM and SIGHUP.
  pthread_sigmask(SIG_UNBLOCK, &handled, nullptr);
}

int signalWakeFd() {
  return wakeReadFd.load();
}

void drainSignalWake() {
  const int fd = wakeReadFd.load();
  if (fd < 0)
    return;
  char buffer[64];
  while (::read(fd, buffer, sizeof buffer) > 0) {
  }
}

bool signalsPending() {
  return anySignal != 0;
}

bool endingSignalPending() {
  return std::ranges::any_of(kEndingSignals,
                             [](int number) { return pendingSignals[number] != 0; });
}

void setSignalHandlers(const SignalHandlers& handlers) {
  registered = handlers;
}

void serviceEndingSignals() {
  drainSignalWake();
  for (const int number : kEndingSignals) {
    if (takeSignal(number))
      endProgramBySignal(number);
  }
}

void serviceSignals() {
  // Cleared first: a signal that comes while these run is noted again and seen by the next look.
  anySignal = 0;
  serviceEndingSignals();
  if (takeSignal(SIGTSTP))
    stopHere();
  if (takeSignal(SIGCONT) && registered.resume != nullptr)
    registered.resume();
  if (takeSignal(SIGWINCH) && registered.resize != nullptr)
    registered.resize();
}

}  // namespace viewpost::runtime
