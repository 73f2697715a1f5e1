// The Linux terminal's session on a pseudo-terminal: taking the display and the keyboard, the
// window's size, suspend and resume, and every way out putting the terminal back.

#include <gtest/gtest.h>

#include <string>

#include "tests/support/terminal_host_linux_fixture.h"

namespace viewpost::terminal {
namespace {

TEST_F(PtyTest, DrawsTheScreenOnAn80By30WindowAndPutsEverythingBack) {
  resize(30, 80);
  start([](int report) {
    setScreenMode();
    printLine("Keys are:-");
    printLine("");
    printLine("Cursor keys - pan and tilt");
    writeReport(report, "drawn");
    reportKeysUntilQ(report);
    restoreStartupDisplay();
    restoreStartupDisplay();
  });
  ASSERT_EQ(nextReport(), "drawn");
  ASSERT_TRUE(readUntil("pan and tilt"));
  VtScreen screen = makeVtScreen(30, 80);
  feed(screen, output_);
  const std::size_t drawn = output_.size();
  EXPECT_TRUE(screen.onAlternate);
  EXPECT_EQ(trimmed(shownRow(screen, 1)), "Keys are:-");
  EXPECT_EQ(trimmed(shownRow(screen, 2)), "");
  EXPECT_EQ(trimmed(shownRow(screen, 3)), "Cursor keys - pan and tilt");
  const termios raw = settingsNow();
  EXPECT_EQ(raw.c_lflag & (ECHO | ICANON | ISIG | IEXTEN), 0u);
  EXPECT_EQ(raw.c_iflag & (ICRNL | IXON), 0u);
  EXPECT_EQ(raw.c_oflag & OPOST, 0u);
  expectQEndsIt();
  ASSERT_TRUE(readUntil(kLastOfTheEnd));

  feed(screen, std::string_view(output_).substr(drawn));
  for (const char* control : {"\033[?1049h", "\033[?25l", "\033[1;29r", "\033[0;97;40m",
                              "\033[?1049l", "\033[?25h", "\033[r", "\033[0m", "\033[<u"})
    EXPECT_TRUE(sawControl(screen, control)) << ::testing::PrintToString(control);
  // The screen was cleared before it was left, for a terminal that has no other.
  EXPECT_EQ(trimmed(alternateRow(screen, 1)), "");
  EXPECT_FALSE(screen.onAlternate);
  EXPECT_TRUE(screen.cursorVisible);
  EXPECT_EQ(screen.bottom, 29);
  // Nothing asked the window to change size.
  for (const std::string& control : screen.controls)
    EXPECT_NE(control.back(), 't') << ::testing::PrintToString(control);
}

// The report is followed, once the terminal is back as it was (the size asked back, the
// settings that turn a line feed into CR LF), by a note on standard error of what to do.
TEST_F(PtyTest, AWindowThatStaysTooSmallIsIllegalFunctionCallWithANoteAtTheEnd) {
  resize(24, 70);
  start([](int) {
    ::dup2(1, 2);
    setScreenMode();
  });
  ASSERT_TRUE(readUntil("Hit any key to return to system"));
  EXPECT_EQ(finishTypingKeys(), runtime::kIllegalFunctionCall);
  EXPECT_NE(output_.find("Illegal function call"), std::string::npos) << output_;
  EXPECT_NE(output_.find("\033[8;30;80t"), std::string::npos);
  EXPECT_EQ(output_.find("\033[?1049h"), std::string::npos);
  EXPECT_TRUE(sameSettings(settingsNow(), startSettings_));
  const std::string note =
      "viewpost: this window has 24 rows of 70 columns; the console needs 30 rows of 80 columns. "
      "Enlarge the window or make its font smaller, and start again (xterm grows it itself with "
      "XTerm*allowWindowOps: true).\r\n";
  const std::size_t noteAt = output_.find(note);
  ASSERT_NE(noteAt, std::string::npos) << output_;
  const std::size_t sizeAskedBackAt = output_.find("\033[8;24;70t");
  ASSERT_NE(sizeAskedBackAt, std::string::npos);
  EXPECT_GT(noteAt, sizeAskedBackAt);
  EXPECT_EQ(output_.find("viewpost:"), noteAt) << "said once";
}

TEST_F(PtyTest, NoControllingTerminalIsIllegalFunctionCall) {
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  child_ = ::fork();
  ASSERT_GE(child_, 0);
  if (child_ == 0) {
    ::setsid();  // a new session, with no terminal at all
    ::dup2(pipeFds[1], 1);
    setScreenMode();
    ::_exit(0);
  }
  ::close(pipeFds[1]);
  int status = 0;
  ::waitpid(child_, &status, 0);
  child_ = 0;
  char buffer[256] = {};
  const ssize_t count = ::read(pipeFds[0], buffer, sizeof buffer - 1);
  ::close(pipeFds[0]);
  ASSERT_GT(count, 0);
  EXPECT_NE(std::string(buffer).find("Illegal function call"), std::string::npos) << buffer;
}

TEST_F(PtyTest, AWindowThatGrowsWhenAskedIsUsedAndAskedBackAtTheEnd) {
  resize(24, 70);
  start([](int report) {
    setScreenMode();
    printLine("grown");
    writeReport(report, "drawn");
    restoreStartupDisplay();
  });
  ASSERT_TRUE(readUntil("\033[8;30;80t"));
  resize(30, 80);
  EXPECT_EQ(nextReport(), "drawn");
  EXPECT_EQ(finish(), 0);
  EXPECT_TRUE(readUntil("\033[8;24;70t"));
  EXPECT_NE(output_.find("grown"), std::string::npos);
  EXPECT_TRUE(sameSettings(settingsNow(), startSettings_));
}

TEST_F(PtyTest, SuspendPutsTheTerminalBackAndResumeTakesItAgain) {
  ASSERT_NO_FATAL_FAILURE(startDrawn("suspended?"));
  const std::size_t mark = output_.size();
  // The child leads its own session, so the stop itself does not happen (an orphaned process
  // group is not stopped by SIGTSTP); both handlers still run, in order.
  ::kill(child_, SIGTSTP);
  ASSERT_TRUE(readUntil("\033[?1049l", mark));
  ASSERT_TRUE(readUntil("suspended?", output_.find("\033[?1049l", mark)));
  EXPECT_NE(output_.find("\033[?1049h", mark), std::string::npos);
  EXPECT_EQ(settingsNow().c_lflag & ECHO, 0u);
  expectQEndsIt();
}

// A key still in the terminal when SIGTSTP comes is read into the type-ahead before the terminal
// goes back: left there, the change back to canonical input would give it to the shell as a line.
// The child looks at no key until the signal has been acted on.
TEST_F(PtyTest, SuspendKeepsTheKeysStillInTheTerminal) {
  resize(30, 80);
  start([](int report) {
    setScreenMode();
    printLine("typed ahead?");
    writeReport(report, "drawn");
    pollfd key{0, POLLIN, 0};
    while (::poll(&key, 1, -1) != 1) {
    }
    // What an earlier test of this process left noted is acted on first: the wait below is for
    // the test's signal.
    runtime::serviceSignals();
    writeReport(report, "typed");
    pollfd wake{runtime::signalWakeFd(), POLLIN, 0};
    while (!runtime::signalsPending())
      ::poll(&wake, 1, -1);
    runtime::serviceSignals();
    int waiting = -1;
    ::ioctl(0, FIONREAD, &waiting);
    writeReport(report, "left in the terminal: " + std::to_string(waiting));
    reportKeysUntilQ(report);
    restoreStartupDisplay();
  });
  ASSERT_EQ(nextReport(), "drawn");
  type("z");
  ASSERT_EQ(nextReport(), "typed");
  const std::size_t mark = output_.size();
  ::kill(child_, SIGTSTP);
  EXPECT_EQ(nextReport(), "left in the terminal: 0");
  EXPECT_TRUE(readUntil(kLastOfTheEnd, mark)) << "the terminal was not given back";
  EXPECT_EQ(nextReport(), "1:122");
  expectQEndsIt();
}

// A stop the program never sees (SIGSTOP) leaves the terminal to the shell, which sets it as it
// likes; the SIGCONT that follows takes it again and draws the screen anew.
TEST_F(PtyTest, AContinueAfterAStopItNeverSawTakesTheTerminalAgain) {
  ASSERT_NO_FATAL_FAILURE(startDrawn("stopped?"));
  ASSERT_EQ(::kill(child_, SIGSTOP), 0);
  ASSERT_EQ(::tcsetattr(slave_.get(), TCSANOW, &startSettings_), 0);  // what the shell does
  const std::size_t mark = output_.size();
  ASSERT_EQ(::kill(child_, SIGCONT), 0);
  ASSERT_TRUE(readUntil("stopped?", mark));
  EXPECT_EQ(settingsNow().c_lflag & (ECHO | ICANON), 0u);
  expectQEndsIt();
}

TEST_F(PtyTest, TheConsoleIsTheControllingTerminalAndOtherInputIsRedirected) {
  resize(30, 80);
  start([](int report) {
    writeReport(report,
                std::string(inputIsConsole() ? "in" : "-") + (outputIsScreen() ? "out" : "-"));
  });
  EXPECT_EQ(nextReport(), "inout");
  EXPECT_EQ(finish(), 0);
  start(
      [](int report) {
        writeReport(report,
                    std::string(inputIsConsole() ? "in" : "-") + (outputIsScreen() ? "out" : "-"));
      },
      false);
  EXPECT_EQ(nextReport(), "-out");
  EXPECT_EQ(finish(), 0);
}

void readyThenWaitForKeys(int report) {
  setScreenMode();
  printLine("running");
  writeReport(report, "ready");
  for (;;) {
    if (pollKey().empty())
      waitForKey();
  }
}

// A hung-up terminal polls readable for ever and reads as empty: the hang-up ends the program
// whether its SIGHUP and SIGCONT come or not, and the key wait never turns into a busy loop.
class HangUpTest : public PtyTest {
 protected:
  void expectHangUpEnds(void (*body)(int report)) {
    resize(30, 80);
    start(body);
    ASSERT_EQ(nextReport(), "ready");
    master_.reset();
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    int status = 0;
    while (::waitpid(child_, &status, WNOHANG) == 0) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "still running";
      ::usleep(10000);
    }
    child_ = 0;
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGHUP);
  }
};

TEST_F(HangUpTest, ATerminalThatHangsUpEndsTheProgram) {
  expectHangUpEnds(readyThenWaitForKeys);
}

TEST_F(HangUpTest, ATerminalThatHangsUpEndsTheProgramWithoutItsSignals) {
  expectHangUpEnds([](int report) {
    sigset_t hangUp;
    sigemptyset(&hangUp);
    sigaddset(&hangUp, SIGHUP);
    sigaddset(&hangUp, SIGCONT);  // which a hang-up sends too, and whose resume finds it
    ::sigprocmask(SIG_BLOCK, &hangUp, nullptr);
    readyThenWaitForKeys(report);
  });
}

struct EndCase {
  const char* name;
  void (*body)(int report);
  const char* typed;  // once the child reported "ready"
  int signal;         // sent once the child reported "ready"
  bool inputIsTerminal;
  bool asksForAKey;  // "Hit any key to return to system"
};

const EndCase kEnds[] = {
    {"normal end",
     [](int report) {
       setScreenMode();
       printLine("running");
       writeReport(report, "ready");
       runtime::endProgram();
     },
     "", 0, true, false},
    {"fatal error",
     [](int report) {
       setScreenMode();
       printLine("running");
       writeReport(report, "ready");
       runtime::raiseFatalError(runtime::kDeviceIoError, runtime::here());
     },
     "", 0, true, true},
    {"break at the prompt",
     [](int report) {
       setScreenMode();
       writeReport(report, "ready");
       inputInteger("Camera address ");
     },
     "12\x03", 0, true, true},
    {"SIGTERM while waiting for a key", readyThenWaitForKeys, "", SIGTERM, true, false},
    {"SIGHUP while waiting for a key", readyThenWaitForKeys, "", SIGHUP, true, false},
    {"redirected input at its end",
     [](int report) {
       setScreenMode();
       writeReport(report, "ready");
       for (;;)
         pollKey();
     },
     "", 0, false, false},
};

TEST_F(PtyTest, EveryEndPutsTheTerminalBackAsItWas) {
  resize(30, 80);
  for (const EndCase& c : kEnds) {
    SCOPED_TRACE(c.name);
    output_.clear();
    start(c.body, c.inputIsTerminal);
    ASSERT_EQ(nextReport(), "ready");
    type(c.typed);
    if (c.signal != 0)
      ::kill(child_, c.signal);
    if (c.asksForAKey) {
      ASSERT_TRUE(readUntil("Hit any key to return to system")) << output_;
    }
    EXPECT_NE(c.asksForAKey ? finishTypingKeys() : finish(), -1);
    EXPECT_TRUE(sameSettings(settingsNow(), startSettings_));
    // What the child wrote last may reach the master side only after the child has gone.
    ASSERT_TRUE(readUntil(kLastOfTheEnd));
    VtScreen screen = makeVtScreen(30, 80);
    feed(screen, output_);
    EXPECT_TRUE(sawControl(screen, "\033[?1049h"));
    EXPECT_FALSE(screen.onAlternate);
    EXPECT_TRUE(screen.cursorVisible);
    EXPECT_EQ(screen.top, 0);
    EXPECT_EQ(screen.bottom, 29);
    ASSERT_FALSE(screen.controls.empty());
    EXPECT_EQ(screen.controls.back(), kLastOfTheEnd);
  }
}

}  // namespace
}  // namespace viewpost::terminal
