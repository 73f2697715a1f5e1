// The Linux terminal's input on a pseudo-terminal: keys as PC key strings, the type-ahead while
// the program sleeps and across a suspend, redirected standard input, the key wait.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <string>
#include <thread>

#include "terminal/scan_codes.h"
#include "terminal/vt/key_sequences.h"
#include "tests/support/terminal_host_linux_fixture.h"

namespace viewpost::terminal {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;

// The child's report of an extended key.
std::string reported(std::uint8_t scanCode) {
  return describe(KeyString::extended(scanCode));
}

TEST_F(PtyTest, KeysArriveAsPcKeyStrings) {
  ASSERT_NO_FATAL_FAILURE(startReportingKeys());
  // A lone Esc is told from Alt by the pause after it.
  type("\x1b");
  EXPECT_EQ(nextReport(), "1:27");
  type("\x1bq");
  EXPECT_EQ(nextReport(), reported(kScanAltQ));
  // A burst, in order; Ctrl-Up is taken and gives nothing; Ctrl-C, Enter and Backspace arrive
  // as plain codes in raw mode.
  type("a\x1b[A\x1b[1;5A\x03\r\x7f\xc3\xa9\x1b[[E\x1b[1;5D");
  for (const std::string& expected : {"1:97"s, reported(kScanUp), "1:3"s, "1:13"s, "1:8"s, "1:130"s,
                                      reported(kScanF5), reported(kScanCtrlLeft)})
    EXPECT_EQ(nextReport(), expected);
  type("\x1b[21~\x1bOP");
  EXPECT_EQ(nextReport(), reported(kScanF10));
  EXPECT_EQ(nextReport(), reported(kScanF1));
  type("q");
  EXPECT_EQ(nextReport(), "1:113");
  EXPECT_EQ(finish(), 0);
}

// A key whose bytes the line holds apart: within the escape time-out it is still the one key,
// the key wait sleeping on the time-out meanwhile; past it the rest is no key, and the key
// after it is its own.
TEST_F(PtyTest, ASequenceHeldApartIsOneKeyAndItsLateRestNone) {
  ASSERT_NO_FATAL_FAILURE(startReportingKeys());
  type("\x1b");
  std::this_thread::sleep_for(kEscapeTimeout - 150ms);
  type("[");
  std::this_thread::sleep_for(kEscapeTimeout - 150ms);
  type("A");
  EXPECT_EQ(nextReport(), reported(kScanUp));
  type("\x1bO");
  std::this_thread::sleep_for(kEscapeTimeout + 300ms);
  type("Sz");
  EXPECT_EQ(nextReport(), reported(altScanCode('O')));  // ESC O alone is Alt-O
  EXPECT_EQ(nextReport(), "1:122");
  type("\x1b[1;");
  std::this_thread::sleep_for(kEscapeTimeout + 300ms);
  type("5Aq");
  EXPECT_EQ(nextReport(), "1:113");
  EXPECT_EQ(finish(), 0);
}

// The child's body for the type-ahead tests: sleeps as the pacing wait does, then reports the
// characters of the keys waiting by then, in the order taken.
void reportKeysTypedWhileSleeping(int report, std::chrono::milliseconds sleep) {
  setScreenMode();
  writeReport(report, "sleeping");
  sleepFor(sleep);
  std::string keys;
  for (KeyString key = pollKey(); !key.empty(); key = pollKey())
    keys += static_cast<char>(key[0]);
  writeReport(report, keys);
  restoreStartupDisplay();
}

// Keys are collected while the program sleeps, as the pacing wait does: fifteen of a burst of
// twenty are kept, in order, and the bell rings for the rest.
TEST_F(PtyTest, KeysTypedWhileItSleepsFillATypeAheadOfFifteenAndTheRestRingTheBell) {
  resize(30, 80);
  start([](int report) { reportKeysTypedWhileSleeping(report, 500ms); });
  ASSERT_EQ(nextReport(), "sleeping");
  const std::size_t mark = output_.size();
  type("abcdefghijklmnopqrst");
  EXPECT_EQ(nextReport(), "abcdefghijklmno");
  EXPECT_EQ(finish(), 0);
  EXPECT_NE(output_.find('\a', mark), std::string::npos);
}

// The keys typed before SIGTSTP are still there after SIGCONT: the terminal is put back for the
// stop without throwing away what it holds, and the type-ahead keeps what it took.
TEST_F(PtyTest, KeysTypedBeforeASuspendAreTakenAfterIt) {
  resize(30, 80);
  start([](int report) { reportKeysTypedWhileSleeping(report, 600ms); });
  ASSERT_EQ(nextReport(), "sleeping");
  type("abc");
  ASSERT_EQ(::kill(child_, SIGTSTP), 0);
  type("def");
  EXPECT_EQ(nextReport(), "abcdef");
  EXPECT_EQ(finish(), 0);
}

// Standard input whose poll reports only an error (the write end of a pipe without a reader)
// has ended; a read of it never comes.
TEST_F(PtyTest, RedirectedInputThatReportsOnlyAnErrorHasEnded) {
  resize(30, 80);
  start(
      [](int report) {
        int pipeFds[2];
        if (::pipe(pipeFds) != 0)
          return;
        ::close(pipeFds[0]);
        ::dup2(pipeFds[1], 0);
        std::uint8_t byte = 0;
        InputRead read = InputRead::NotYet;
        for (int look = 0; look < 1000 && read == InputRead::NotYet; ++look)
          read = terminalHost().readStandardInput(byte);
        writeReport(report, read == InputRead::End ? "ended" : "not ended");
      },
      false);
  EXPECT_EQ(nextReport(), "ended");
  EXPECT_EQ(finish(), 0);
}

// The processor time of the calling thread.
std::chrono::nanoseconds threadCpuTime() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// The wait that another thread can end: it blocks, using no processor time, until the wake-up
// from another thread, a key or a signal; a wake-up that came before it ends it at once, and
// only once.
TEST_F(PtyTest, TheWakeableKeyWaitEndsForAWakeUpAKeyOrASignalAndCostsNothingMeanwhile) {
  resize(30, 80);
  start([](int report) {
    setScreenMode();
    writeReport(report, keyWaitCanBeWoken() ? "ready" : "no wake-up");
    // A wake-up from another thread, 200 ms on.
    std::atomic<bool> wakeCalled = false;
    std::thread waker([&] {
      std::this_thread::sleep_for(200ms);
      wakeCalled = true;
      wakeKeyWait();
    });
    const auto cpuBefore = threadCpuTime();
    waitForKeyOrWake();
    const auto cpu = threadCpuTime() - cpuBefore;
    waker.join();
    writeReport(report, wakeCalled ? "woken" : "ended early");
    writeReport(report, cpu < 20ms ? "idle" : "busy");
    // A wake-up that no wait has ended yet ends the next one at once, and no more.
    wakeKeyWait();
    waitForKeyOrWake();
    writeReport(report, "woken at once");
    waitForKeyOrWake();
    writeReport(report, describe(pollKey()));
    waitForKeyOrWake();
    writeReport(report, "signalled");
    restoreStartupDisplay();
  });
  ASSERT_EQ(nextReport(), "ready");
  EXPECT_EQ(nextReport(), "woken");
  EXPECT_EQ(nextReport(), "idle");
  EXPECT_EQ(nextReport(), "woken at once");
  type("a");
  EXPECT_EQ(nextReport(), "1:97");
  ASSERT_EQ(::kill(child_, SIGWINCH), 0);
  EXPECT_EQ(nextReport(), "signalled");
  EXPECT_EQ(finish(), 0);
}

TEST_F(PtyTest, TheAnyKeyWaitTakesOneKeyWithoutEcho) {
  resize(30, 80);
  start([](int report) {
    writeReport(report, "waiting");
    awaitKeyPress();
    writeReport(report, "pressed");
    writeReport(report, describe(pollKey()));
  });
  ASSERT_EQ(nextReport(), "waiting");
  ASSERT_TRUE(waitForRawMode());
  type("\x1b[15~");
  EXPECT_EQ(nextReport(), "pressed");
  EXPECT_EQ(nextReport(), "0");  // the key was taken whole
  EXPECT_EQ(finish(), 0);
  EXPECT_EQ(output_.find("[15~"), std::string::npos) << "echoed";
  EXPECT_TRUE(sameSettings(settingsNow(), startSettings_));
}

}  // namespace
}  // namespace viewpost::terminal
