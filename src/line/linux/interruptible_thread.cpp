#include "line/interruptible_thread.h"

#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>

#include <chrono>

#include "runtime/signals.h"

namespace viewpost::line {
namespace {

constexpr auto kResendInterval = std::chrono::milliseconds(5);

}  // namespace

std::thread startSignalFreeThread(std::function<void()> body) {
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  // A fault of the thread's own must reach the crash's handler, on a stack of the thread's.
  for (const int crash : runtime::crashSignals())
    sigdelset(&all, crash);
  pthread_sigmask(SIG_SETMASK, &all, &previous);  // the new thread inherits the mask
  std::thread thread;
  try {
    thread = std::thread([body = std::move(body)] {
      const runtime::AlternateSignalStack stack;
      body();
    });
  } catch (...) {
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    throw;
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return thread;
}

void wakeOnTime() {
  // The smallest slack the host takes; 0 would mean the default again.
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
}

void InterruptibleThread::start(std::function<void()> body) {
  const int signal = runtime::threadWakeSignal();  // installed before any can be sent
  thread_ = startSignalFreeThread([this, signal, body = std::move(body)] {
    sigset_t wake;
    sigemptyset(&wake);
    sigaddset(&wake, signal);
    pthread_sigmask(SIG_UNBLOCK, &wake, nullptr);
    body();
    std::lock_guard guard(mutex_);
    done_ = true;
    finished_.notify_all();
  });
}

InterruptibleThread::~InterruptibleThread() {
  interruptAndJoin();
}

void InterruptibleThread::interruptAndJoin() {
  if (!thread_.joinable())
    return;
  {
    std::unique_lock lock(mutex_);
    while (!done_) {
      pthread_kill(thread_.native_handle(), runtime::threadWakeSignal());
      finished_.wait_for(lock, kResendInterval);
    }
  }
  thread_.join();
}

}  // namespace viewpost::line
