#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>

#include "runtime/crash_record.h"
#include "runtime/program_end.h"
#include "runtime/signals.h"

namespace viewpost::runtime {
namespace {

/// What the program does with a signal.
enum class Role : std::uint8_t {
  Ends,      ///< noted; ends the program with 128 plus its number
  Crash,     ///< the crash's handler, and the process dies by it
  Terminal,  ///< noted; reaches the terminal's handlers
  Ignored,   ///< ignored
  Left,      ///< left at its default, which ends nothing, or not to be caught
};

struct SignalRole {
  int number;
  Role role;
};

// Every signal not listed here ends the process by default (SIGHUP, SIGTERM, SIGPWR, SIGIO,
// SIGSTKFLT, the real-time signals, ...), and so ends the program. SIGPIPE is ignored: a failed
// write reports itself. SIGTRAP and SIGSYS come, like the faults, from an instruction of the
// thread that gets them (a breakpoint, a system call that a filter refused), which must not go
// on as if nothing had happened: they are crashes.
constexpr SignalRole kSignalRoles[] = {
    {SIGKILL, Role::Left},      {SIGSTOP, Role::Left},     {SIGCHLD, Role::Left},
    {SIGURG, Role::Left},       {SIGTTIN, Role::Left},     {SIGTTOU, Role::Left},
    {SIGWINCH, Role::Terminal}, {SIGTSTP, Role::Terminal}, {SIGCONT, Role::Terminal},
    {SIGPIPE, Role::Ignored},   {SIGSEGV, Role::Crash},    {SIGBUS, Role::Crash},
    {SIGILL, Role::Crash},      {SIGFPE, Role::Crash},     {SIGABRT, Role::Crash},
    {SIGTRAP, Role::Crash},     {SIGSYS, Role::Crash},
};

constexpr int kSignalLimit = _NSIG;

constexpr Role roleOf(int number) {
  for (const SignalRole& row : kSignalRoles) {
    if (row.number == number)
      return row.role;
  }
  return Role::Ends;
}

constexpr auto kCrashSignals = [] {
  std::array<int, std::ranges::count(kSignalRoles, Role::Crash, &SignalRole::role)> numbers{};
  std::size_t at = 0;
  for (const SignalRole& row : kSignalRoles) {
    if (row.role == Role::Crash)
      numbers[at++] = row.number;
  }
  return numbers;
}();

/// The kernel's record of a signal's action, whatever its layout on this architecture.
using KernelAction = std::array<std::uint64_t, 8>;

volatile std::sig_atomic_t pendingSignals[kSignalLimit];
/// The first signal that ends the program to come since the last service, 0 for none.
std::atomic<int> firstEnding{0};
static_assert(std::atomic<int>::is_always_lock_free);
/// Set with any of pendingSignals and firstEnding, so that a look at it costs one load.
volatile std::sig_atomic_t anySignal = 0;
std::atomic<int> wakeReadFd{-1};
std::atomic<int> wakeWriteFd{-1};
SignalHandlers registered;
void (*beforeStopHook)() = nullptr;

extern "C" void noteSignal(int number, siginfo_t* info, void*) {
  const int savedErrno = errno;
  // The program's own thread wake-up, which only cuts a call short; the same signal from
  // outside ends the program.
  if (number == SIGRTMIN && info != nullptr && info->si_code == SI_TKILL &&
      info->si_pid == ::getpid())
    return;
  if (number <= 0 || number >= kSignalLimit)
    return;
  if (roleOf(number) == Role::Terminal) {
    pendingSignals[number] = 1;
  } else {
    int none = 0;
    firstEnding.compare_exchange_strong(none, number);
  }
  anySignal = 1;
  const int fd = wakeWriteFd.load(std::memory_order_relaxed);
  if (fd >= 0) {
    const char byte = 0;
    [[maybe_unused]] const ssize_t ignored = ::write(fd, &byte, 1);
  }
  errno = savedErrno;
}

extern "C" void onCrash(int number, siginfo_t*, void*) {
  actOnCrashRecord();
  // At its default the signal, raised again, ends the process as soon as the handler returns, at
  // the instruction that faulted (or where it was sent), and the core shows that place.
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(number, &fallback, nullptr);
  std::raise(number);
}

void setNoting(int number) {
  struct sigaction action {};
  action.sa_sigaction = noteSignal;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a blocking call that the signal interrupts fails with EINTR, and the caller
  // looks at the flags.
  action.sa_flags = SA_SIGINFO;
  if (sigaction(number, &action, nullptr) == 0 || errno != EINVAL)
    return;
  // glibc keeps two signals for its threads and refuses them to sigaction: SIGCANCEL (32), whose
  // handler it installs only at the first pthread_cancel, which this program never calls, so that
  // until then the signal ends the process; and SIGSETXID (33), whose handler is there from the
  // start and passes over a signal from outside. One still at the kernel's default is given the
  // action that glibc gave SIGTERM, handler, flags and return trampoline alike.
  KernelAction found{};
  KernelAction noting{};
  if (::syscall(SYS_rt_sigaction, number, nullptr, found.data(), _NSIG / 8) == 0 &&
      found == KernelAction{} &&
      ::syscall(SYS_rt_sigaction, SIGTERM, nullptr, noting.data(), _NSIG / 8) == 0)
    ::syscall(SYS_rt_sigaction, number, noting.data(), nullptr, _NSIG / 8);
}

void setDefault(int number, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  sigaction(number, &action, nullptr);
}

void setCrashHandler(int number) {
  struct sigaction action {};
  action.sa_sigaction = onCrash;
  // Nothing interrupts it; a fault inside it, blocked, ends the process at once.
  sigfillset(&action.sa_mask);
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigaction(number, &action, nullptr);
}

bool takeSignal(int number) {
  if (pendingSignals[number] == 0)
    return false;
  pendingSignals[number] = 0;
  return true;
}

void stopHere() {
  if (beforeStopHook != nullptr)
    beforeStopHook();
  if (registered.suspend != nullptr)
    registered.suspend();
  setDefault(SIGTSTP, SIG_DFL);
  sigset_t tstp;
  sigemptyset(&tstp);
  sigaddset(&tstp, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &tstp, nullptr);
  std::raise(SIGTSTP);  // the process stops here until SIGCONT
  setNoting(SIGTSTP);
  takeSignal(SIGCONT);
  if (registered.resume != nullptr)
    registered.resume();
}

std::size_t alternateStackSize() {
  constexpr long kLeast = 64 * 1024;
  return static_cast<std::size_t>(std::max(kLeast, ::sysconf(_SC_SIGSTKSZ)));
}

}  // namespace

AlternateSignalStack::AlternateSignalStack() {
  const std::size_t size = alternateStackSize();
  void* memory = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED)
    return;
  const stack_t stack{memory, 0, size};
  if (::sigaltstack(&stack, nullptr) != 0) {
    ::munmap(memory, size);
    return;
  }
  memory_ = memory;
  size_ = size;
}

AlternateSignalStack::~AlternateSignalStack() {
  if (memory_ == nullptr)
    return;
  const stack_t none{nullptr, SS_DISABLE, 0};
  ::sigaltstack(&none, nullptr);
  ::munmap(memory_, size_);
}

void installSignalHandlers() {
  if (wakeReadFd.load() < 0) {
    int fds[2];
    if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) == 0) {
      wakeReadFd = fds[0];
      wakeWriteFd = fds[1];
    }
  }
  // The program's thread's, for as long as the process runs.
  static const AlternateSignalStack programStack;
  sigset_t handled;
  sigemptyset(&handled);
  // SIGTERM first: a signal that glibc keeps for itself takes its action (setNoting).
  setNoting(SIGTERM);
  for (int number = 1; number < kSignalLimit; ++number) {
    switch (roleOf(number)) {
      case Role::Ends:
      case Role::Terminal:
        setNoting(number);
        break;
      case Role::Crash:
        setCrashHandler(number);
        break;
      case Role::Ignored:
        setDefault(number, SIG_IGN);
        continue;
      case Role::Left:
        continue;
    }
    sigaddset(&handled, number);
  }
  // The mask is inherited: a parent that left these blocked would leave the program deaf to
  // SIGTERM and SIGHUP, and a crash would end it without its handler.
  pthread_sigmask(SIG_UNBLOCK, &handled, nullptr);
}

std::span<const int> crashSignals() {
  return kCrashSignals;
}

int threadWakeSignal() {
  // Where the program has not installed its handlers (a test of the line), the wake-up's own.
  static const int number = [] {
    struct sigaction found {};
    if (sigaction(SIGRTMIN, nullptr, &found) == 0 && found.sa_sigaction != noteSignal)
      setNoting(SIGRTMIN);
    return SIGRTMIN;
  }();
  return number;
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
  return firstEnding.load() != 0;
}

void setSignalHandlers(const SignalHandlers& handlers) {
  registered = handlers;
}

void setBeforeStop(void (*beforeStop)()) {
  beforeStopHook = beforeStop;
}

void serviceEndingSignals() {
  drainSignalWake();
  // Those that came after it are the same request; one that comes from now on is a new one,
  // which cuts the end short.
  if (const int number = firstEnding.exchange(0); number != 0)
    endProgramBySignal(number);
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
