#include "runtime/signals.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "tests/doubles/fake_process.h"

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

/// The signals whose default action ends the process and that the program ends on, from
/// signal(7): all but SIGKILL, the faults (crashes, which never return into the program) and
/// SIGPIPE (ignored). 33 has glibc's own handler, which passes over a signal from outside.
std::vector<int> endingSignals() {
  std::vector<int> numbers = {SIGHUP,    SIGINT,  SIGQUIT,   SIGUSR1, SIGUSR2,
                              SIGALRM,   SIGTERM, SIGSTKFLT, SIGXCPU, SIGXFSZ,
                              SIGVTALRM, SIGPROF, SIGIO,     SIGPWR,  32};
  for (int number = SIGRTMIN; number <= SIGRTMAX; ++number)
    numbers.push_back(number);
  return numbers;
}

/// The status the service of the signals ends with, -1 when it does not end the program.
int endingStatus() {
  FakeProcess process;
  try {
    serviceSignals();
  } catch (const ProgramExit& exit) {
    EXPECT_EQ(process.output, "");
    return exit.status;
  }
  return -1;
}

TEST(Signals, EveryEndingSignalEndsWithItsStatus) {
  installSignalHandlers();
  for (const int number : endingSignals()) {
    SCOPED_TRACE("signal " + std::to_string(number));
    // From outside, as kill(1) sends it: raise() would be the program's own thread wake-up.
    ASSERT_EQ(::kill(::getpid(), number), 0);
    EXPECT_TRUE(endingSignalPending());
    EXPECT_EQ(endingStatus(), 128 + number);
    EXPECT_FALSE(endingSignalPending());
  }
}

// Of the ending signals that came before the program's thread looked, the first decides; the
// others were the same request and are gone with it.
TEST(Signals, OfSeveralEndingSignalsTheFirstToComeDecides) {
  installSignalHandlers();
  struct Case {
    std::vector<int> sent;
    int status;
  };
  const Case cases[] = {
      {{SIGTERM, SIGINT}, 128 + SIGTERM},
      {{SIGINT, SIGTERM}, 128 + SIGINT},
      {{SIGRTMAX, SIGHUP, SIGQUIT}, 128 + SIGRTMAX},
      {{SIGPWR, SIGPWR, SIGUSR1}, 128 + SIGPWR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("first " + std::to_string(c.sent.front()));
    for (const int number : c.sent)
      ASSERT_EQ(::kill(::getpid(), number), 0);
    EXPECT_EQ(endingStatus(), c.status);
    EXPECT_FALSE(endingSignalPending());
    serviceSignals();  // nothing left to end on
  }
}

// The wake-up that one thread of the program sends another only cuts a call short; the same
// signal from outside ends the program.
TEST(Signals, TheThreadWakeUpEndsTheProgramOnlyFromOutside) {
  installSignalHandlers();
  const int wake = threadWakeSignal();
  ASSERT_EQ(::pthread_kill(::pthread_self(), wake), 0);
  EXPECT_FALSE(endingSignalPending());
  ASSERT_EQ(::kill(::getpid(), wake), 0);
  EXPECT_EQ(endingStatus(), 128 + wake);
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

// SIGTSTP first lets the bytes for the camera go out (the program's hook), then puts the terminal
// back and stops; SIGCONT takes the terminal again. In a child of its own process group, so that
// the stop stops only it.
int stepsPipe = -1;
void noteStep(char step) {
  (void)!::write(stepsPipe, &step, 1);
}

std::string readSteps(int fd) {
  std::string steps;
  char byte;
  while (::read(fd, &byte, 1) == 1)
    steps += byte;
  return steps;
}

TEST(Signals, AStopFinishesSendingBeforeTheTerminalIsPutBack) {
  int steps[2];
  ASSERT_EQ(::pipe2(steps, O_CLOEXEC | O_NONBLOCK), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::setpgid(0, 0);
    stepsPipe = steps[1];
    installSignalHandlers();
    setBeforeStop([] { noteStep('b'); });
    setSignalHandlers({.suspend = [] { noteStep('s'); }, .resume = [] { noteStep('r'); }});
    std::raise(SIGTSTP);
    serviceSignals();
    ::_exit(0);
  }
  ::close(steps[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, WUNTRACED), child);
  ASSERT_TRUE(WIFSTOPPED(status)) << "status " << status;
  EXPECT_EQ(readSteps(steps[0]), "bs");
  ASSERT_EQ(::kill(child, SIGCONT), 0);
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  EXPECT_EQ(readSteps(steps[0]), "r");
  ::close(steps[0]);
}

}  // namespace
}  // namespace viewpost::runtime
