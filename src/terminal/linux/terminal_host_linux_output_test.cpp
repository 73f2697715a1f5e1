// The Linux terminal's output on a pseudo-terminal: the screen drawn again after a resize, and
// writes to a terminal that stops reading.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/support/terminal_host_linux_fixture.h"

namespace viewpost::terminal {
namespace {

using namespace std::chrono_literals;

TEST_F(PtyTest, AResizedWindowIsDrawnAgainFromTheModel) {
  ASSERT_NO_FATAL_FAILURE(startDrawn("before the resize"));
  const std::size_t mark = output_.size();
  resize(40, 120);
  ASSERT_TRUE(readUntil("before the resize", mark));
  EXPECT_NE(output_.find("\033[2J", mark), std::string::npos);
  EXPECT_NE(output_.find("\033[1;29r", mark), std::string::npos);
  expectQEndsIt();
}

// Each resize draws the whole screen again, in place of the drawing the terminal has not taken
// yet: after a storm of them on a terminal that takes nothing, it gets one drawing only, and
// shows the model. The keys are read meanwhile.
TEST_F(PtyTest, ARedrawReplacesTheOneTheTerminalHasNotTaken) {
  ASSERT_NO_FATAL_FAILURE(startDrawn("before the storm"));
  readOutput(false);
  const std::size_t mark = output_.size();
  const std::size_t filled = fillTerminal('.');
  ASSERT_TRUE(terminalFull());
  for (int change = 0; change < 10; ++change) {
    resize(31 + change % 2, 81 + change % 2);
    std::this_thread::sleep_for(20ms);
  }
  type("x");
  EXPECT_EQ(nextReport(), "1:120");
  resize(30, 80);
  std::this_thread::sleep_for(100ms);  // the last redraw waits too, for the key wait to write it
  readOutput(true);
  ASSERT_TRUE(readUntil("before the storm", mark + filled));
  for (std::size_t before = 0; before != output_.size();) {
    before = output_.size();
    readSome(200);
  }
  const std::string drawn = output_.substr(mark + filled);
  std::size_t redraws = 0;
  for (std::size_t at = drawn.find("\033[2J"); at != std::string::npos;
       at = drawn.find("\033[2J", at + 1))
    ++redraws;
  // The first may have gone in part before the terminal was full.
  EXPECT_LE(redraws, 2u) << drawn.size() << " bytes";
  VtScreen screen = makeVtScreen(30, 80);
  feed(screen, output_);
  EXPECT_EQ(trimmed(shownRow(screen, 1)), "before the storm");
  for (int row = 2; row <= 30; ++row)
    EXPECT_EQ(trimmed(shownRow(screen, row)), "") << "row " << row;
  EXPECT_EQ(screen.unread, "");
  expectQEndsIt();
}

// With standard input redirected and quiet, the wait for it also watches the terminal, so that
// what the screen could not write goes as soon as the terminal takes it again.
TEST_F(PtyTest, AQuietRedirectedInputLetsTheScreenCatchUp) {
  resize(30, 80);
  start(
      [](int report) {
        int quiet[2];
        if (::pipe(quiet) != 0 || ::dup2(quiet[0], 0) < 0)
          ::_exit(92);
        setScreenMode();
        printLine("before the stall");
        writeReport(report, "drawn");
        for (;;) {
          pollKey();
          waitForKey();
        }
      },
      false);
  ASSERT_EQ(nextReport(), "drawn");
  ASSERT_TRUE(readUntil("before the stall"));
  readOutput(false);
  const std::size_t mark = output_.size();
  const std::size_t filled = fillTerminal('.');
  resize(31, 81);
  std::this_thread::sleep_for(100ms);
  readOutput(true);
  ASSERT_TRUE(readUntil("before the stall", mark + filled));
  readSome(100);
  VtScreen screen = makeVtScreen(30, 80);
  feed(screen, output_);
  EXPECT_EQ(trimmed(shownRow(screen, 1)), "before the stall");
  for (int row = 2; row <= 30; ++row)
    EXPECT_EQ(trimmed(shownRow(screen, row)), "") << "row " << row;
  ::kill(child_, SIGTERM);
  EXPECT_EQ(finish(), 128 + SIGTERM);
}

// Text written straight to standard output on the same terminal ("*Break*", a report) comes
// after what the screen had still to show, so that it lands at the screen's cursor: here after
// the echo of the digits, which the stalled terminal had not taken when Ctrl-C came.
TEST_F(PtyTest, TextOnStandardOutputComesAfterWhatTheScreenHadStillToShow) {
  resize(30, 80);
  start([](int report) {
    setScreenMode();
    writeReport(report, "ready");
    inputInteger("Camera address ");
  });
  ASSERT_EQ(nextReport(), "ready");
  ASSERT_TRUE(readUntil("Camera address ? "));
  readOutput(false);
  fillTerminal('\0');  // bytes that a terminal shows nothing for
  type("12\x03");
  std::this_thread::sleep_for(200ms);
  readOutput(true);
  ASSERT_TRUE(readUntil("Hit any key to return to system"));
  VtScreen screen = makeVtScreen(30, 80);
  feed(screen, output_);
  EXPECT_EQ(trimmed(shownRow(screen, 1)), "Camera address ? 12*Break*");
  EXPECT_EQ(trimmed(shownRow(screen, 2)), "Hit any key to return to system");
  EXPECT_EQ(finishTypingKeys(), 0);
}

// A terminal that stops reading (a stalled connection) holds up neither the keys nor a signal
// that ends the program: the output it cannot take waits, and the settings are put back.
TEST_F(PtyTest, AStalledTerminalHoldsUpNeitherKeysNorAnEndingSignal) {
  resize(30, 80);
  start([](int report) {
    setScreenMode();
    writeReport(report, "writing");
    for (int line = 0;; ++line) {
      printLine("line " + std::to_string(line) + std::string(60, '.'));
      const KeyString key = pollKey();
      if (!key.empty())
        writeReport(report, describe(key));
    }
  });
  ASSERT_EQ(nextReport(), "writing");
  // Nothing is read any more: the pseudo-terminal's buffers fill.
  readOutput(false);
  ASSERT_TRUE(waitUntilFull());
  type("k");
  EXPECT_EQ(nextReport(), "1:107");
  const auto stalledAt = std::chrono::steady_clock::now();
  ASSERT_EQ(::kill(child_, SIGTERM), 0);
  int status = 0;
  while (::waitpid(child_, &status, WNOHANG) == 0) {
    ASSERT_LT(std::chrono::steady_clock::now() - stalledAt, kPatience) << "still writing";
    ::usleep(5000);
  }
  child_ = 0;
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
  EXPECT_TRUE(sameSettings(settingsNow(), startSettings_));
}

}  // namespace
}  // namespace viewpost::terminal
