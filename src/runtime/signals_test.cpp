#include "runtime/signals.h"

#include <poll.h>

#include <gtest/gtest.h>

#include <csignal>

#include "runtime/fake_process.h"

namespace viewpost::runtime {
namespace {

bool wakeFdReadable() {
  pollfd fd{signalWakeFd(), POLLIN, 0};
  return ::poll(&fd, 1, 0) == 1;
}

int resizes = 0;

TEST(Signals, ResizeWakesTheWaitAndReachesItsHandler) {
  installSignalHandlers();
  resizes = 0;
  setSignalHandlers({.resize = [] { ++resizes; }});
  EXPECT_FALSE(wakeFdReadable());
  std::raise(SIGWINCH);
  EXPECT_TRUE(wakeFdReadable());
  serviceSignals();
  EXPECT_EQ(resizes, 1);
  EXPECT_FALSE(wakeFdReadable());
  serviceSignals();  // nothing new
  EXPECT_EQ(resizes, 1);
  setSignalHandlers({});
}

TEST(Signals, EndingSignalsEndWithTheirStatus) {
  installSignalHandlers();
  // Every signal whose default action ends the process and that a program can catch, but
  // SIGPIPE, which is ignored.
  for (const int number : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM,
                           SIGPROF, SIGXCPU, SIGXFSZ}) {
    FakeProcess process;
    std::raise(number);
    try {
      serviceSignals();
      FAIL() << "signal " << number << " did not end the program";
    } catch (const ProgramExit& exit) {
      EXPECT_EQ(exit.status, 128 + number);
    }
    EXPECT_EQ(process.output, "");
  }
}

// A signal that ends the program, noted while a write waits, ends it there; one that does not is
// kept, with its wake-up, for the next full service, where a redraw can run.
TEST(Signals, AWriteActsOnlyOnEndingSignalsAndKeepsTheOthers) {
  installSignalHandlers();
  resizes = 0;
  setSignalHandlers({.resize = [] { ++resizes; }});
  std::raise(SIGWINCH);
  EXPECT_TRUE(signalsPending());
  serviceEndingSignals();
  EXPECT_EQ(resizes, 0);
  EXPECT_TRUE(signalsPending());
  serviceSignals();
  EXPECT_EQ(resizes, 1);
  EXPECT_FALSE(signalsPending());
  FakeProcess process;
  std::raise(SIGUSR2);
  try {
    serviceEndingSignals();
    ADD_FAILURE() << "SIGUSR2 did not end the program";
  } catch (const ProgramExit& exit) {
    EXPECT_EQ(exit.status, 128 + SIGUSR2);
  }
  setSignalHandlers({});
}

}  // namespace
}  // namespace viewpost::runtime
