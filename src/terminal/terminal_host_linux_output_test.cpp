// The Linux terminal's output on a pseudo-terminal: the screen drawn again after a resize, and
// writes to a terminal that stops reading.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "terminal/terminal_host_linux_fixture.h"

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

// A terminal that stops reading (a stalled connection) blocks the program's writes; a signal that
// ends the program still ends it at once, and the settings are put back.
TEST_F(PtyTest, AWriteToAStalledTerminalGivesWayToAnEndingSignal) {
  resize(30, 80);
  start([](int report) {
    setScreenMode();
    writeReport(report, "writing");
    for (int line = 0;; ++line)
      printLine("line " + std::to_string(line) + std::string(60, '.'));
  });
  ASSERT_EQ(nextReport(), "writing");
  // Nothing is read any more: the pseudo-terminal's buffers fill and the writes wait.
  const auto stalledAt = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(300ms);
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
