#include "line/interruptible_thread.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <semaphore>
#include <thread>

namespace viewpost::line {
namespace {

// A thread blocked in a call that only a signal can end, as TIOCMIWAIT is.
TEST(InterruptibleThread, ABlockedCallEndsWithEintrAndTheThreadJoins) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::atomic<bool> stop{false};
  std::atomic<int> interruptions{0};
  std::atomic<bool> blocksOtherSignals{false};
  std::binary_semaphore reading{0};
  {
    InterruptibleThread thread;
    thread.start([&] {
      sigset_t mask;
      pthread_sigmask(SIG_BLOCK, nullptr, &mask);
      blocksOtherSignals = sigismember(&mask, SIGTERM) == 1 && sigismember(&mask, SIGINT) == 1;
      reading.release();
      char byte;
      while (!stop) {
        if (read(fds[0], &byte, 1) < 0 && errno == EINTR)
          ++interruptions;
      }
    });
    reading.acquire();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // into read(), which never returns
    stop = true;
    thread.interruptAndJoin();
  }
  EXPECT_GE(interruptions, 1);
  EXPECT_TRUE(blocksOtherSignals);
  close(fds[0]);
  close(fds[1]);
}

TEST(InterruptibleThread, ABodyThatHasEndedJoinsAtOnce) {
  InterruptibleThread thread;
  thread.start([] {});
  thread.interruptAndJoin();
  thread.interruptAndJoin();  // a second time does nothing
}

}  // namespace
}  // namespace viewpost::line
