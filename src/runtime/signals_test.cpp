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
  for (const int number : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) {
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

}  // namespace
}  // namespace viewpost::runtime
