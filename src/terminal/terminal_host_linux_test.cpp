// The Linux terminal on a pseudo-terminal: a child process makes the pty's slave its controlling
// terminal (setsid, TIOCSCTTY) with standard input and output on it, and runs the terminal's
// operations; the test is the terminal emulator at the master side, reading what is drawn and
// typing keys. The child reports what it saw through a pipe.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "runtime/file_descriptor.h"
#include "runtime/program.h"
#include "runtime/signals.h"
#include "terminal/terminal.h"
#include "terminal/terminal_host.h"
#include "terminal/vt_emulator.h"

namespace viewpost::terminal {
namespace {

using namespace std::chrono_literals;

// Generous, for a loaded machine; a passing run never waits this long.
constexpr auto kPatience = 20s;

// The last thing the display writes when it is put back: leaving the alternate screen.
constexpr std::string_view kLastOfTheEnd = "\033[?1049l";

bool sameSettings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag &&
         std::equal(std::begin(a.c_cc), std::end(a.c_cc), std::begin(b.c_cc));
}

void writeReport(int fd, const std::string& line) {
  const std::string text = line + "\n";
  [[maybe_unused]] const ssize_t written = ::write(fd, text.data(), text.size());
}

std::string describe(const KeyString& key) {
  std::string text = std::to_string(key.length());
  for (int i = 0; i < key.length(); ++i)
    text += ":" + std::to_string(key[i]);
  return text;
}

void reportKeysUntilQ(int report);

class PtyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    master_.reset(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    ASSERT_TRUE(master_);
    ASSERT_EQ(::grantpt(master_.get()), 0);
    ASSERT_EQ(::unlockpt(master_.get()), 0);
    slaveName_ = ::ptsname(master_.get());
    // Held open here too, so that the settings can be read before, during and after.
    slave_.reset(::open(slaveName_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
    ASSERT_TRUE(slave_);
    ASSERT_EQ(::tcgetattr(slave_.get(), &startSettings_), 0);
  }

  void TearDown() override {
    if (child_ > 0) {
      ::kill(child_, SIGKILL);
      ::waitpid(child_, nullptr, 0);
    }
  }

  void resize(int rows, int columns) {
    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(columns);
    ASSERT_EQ(::ioctl(master_.get(), TIOCSWINSZ, &size), 0);
  }

  // Runs body in a child whose controlling terminal is the pty; body gets the report pipe.
  void start(const std::function<void(int)>& body, bool inputIsTerminal = true) {
    // The keys typed for an earlier child, to end its key wait, are not this one's: more of
    // them than its type-ahead holds would push out the keys typed for it.
    ::tcflush(slave_.get(), TCIFLUSH);
    int pipeFds[2];
    ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
    child_ = ::fork();
    ASSERT_GE(child_, 0);
    if (child_ == 0) {
      master_.reset();  // the emulator's side stays with the test alone
      slave_.reset();
      ::setsid();
      const int tty = ::open(slaveName_.c_str(), O_RDWR);
      if (tty < 0 || ::ioctl(tty, TIOCSCTTY, 0) != 0)
        ::_exit(90);
      const int input = inputIsTerminal ? tty : ::open("/dev/null", O_RDONLY);
      ::dup2(input, 0);
      ::dup2(tty, 1);
      const int report = ::dup(pipeFds[1]);
      try {
        // The run-time frame's start, without the console.
        runtime::installSignalHandlers();
        noteStandardStreams();
        recordStartupDisplay();
        runtime::exitState.consoleInteractive = truthOf(inputIsConsole() && outputIsScreen());
        body(report);
      } catch (...) {
        ::_exit(91);
      }
      ::_exit(0);
    }
    ::close(pipeFds[1]);
    reports_.reset(pipeFds[0]);
    reportText_.clear();
  }

  // Reads from the master until the output seen since `from` holds text.
  bool readUntil(std::string_view text, std::size_t from = 0) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (output_.find(text, from) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline)
        return false;
      readSome(100);
    }
    return true;
  }

  void readSome(int milliseconds) {
    pollfd p{master_.get(), POLLIN, 0};
    if (::poll(&p, 1, milliseconds) > 0 && (p.revents & POLLIN)) {
      char buffer[4096];
      const ssize_t count = ::read(master_.get(), buffer, sizeof buffer);
      if (count > 0)
        output_.append(buffer, static_cast<std::size_t>(count));
    }
  }

  // The child's next report line.
  std::string nextReport() {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    for (;;) {
      const auto end = reportText_.find('\n');
      if (end != std::string::npos) {
        std::string line = reportText_.substr(0, end);
        reportText_.erase(0, end + 1);
        return line;
      }
      if (std::chrono::steady_clock::now() > deadline)
        return "(no report)";
      readSome(0);
      pollfd p{reports_.get(), POLLIN, 0};
      if (::poll(&p, 1, 20) > 0) {
        char buffer[256];
        const ssize_t count = ::read(reports_.get(), buffer, sizeof buffer);
        if (count > 0)
          reportText_.append(buffer, static_cast<std::size_t>(count));
        else if (count == 0)
          return "(pipe closed)";
      }
    }
  }

  void type(std::string_view bytes) {
    ASSERT_EQ(::write(master_.get(), bytes.data(), bytes.size()),
              static_cast<ssize_t>(bytes.size()));
  }

  // Types a key now and then until the child has ended (keys typed during the pause before
  // "Hit any key" are thrown away, so one typed once could come too early).
  int finishTypingKeys() {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    int status = 0;
    while (::waitpid(child_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline)
        return -1;
      type("k");
      readSome(50);
    }
    child_ = 0;
    for (std::size_t before = 0; before != output_.size();) {
      before = output_.size();
      readSome(0);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // Reads on until the child has ended; its exit status, or -1.
  int finish() {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    int status = 0;
    while (::waitpid(child_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline)
        return -1;
      readSome(10);
    }
    child_ = 0;
    for (std::size_t before = 0; before != output_.size();) {
      before = output_.size();
      readSome(0);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // Starts a child that draws the text and then reports each key until 'q'; returns once the
  // text is on the screen.
  void startDrawn(const std::string& text) {
    resize(30, 80);
    start([text](int report) {
      setScreenMode();
      printLine(text);
      writeReport(report, "drawn");
      reportKeysUntilQ(report);
      restoreStartupDisplay();
    });
    ASSERT_EQ(nextReport(), "drawn");
    ASSERT_TRUE(readUntil(text));
  }

  // The child still takes keys: 'q' ends it, with the terminal as it was.
  void expectQEndsIt() {
    type("q");
    EXPECT_EQ(nextReport(), "1:113");
    EXPECT_EQ(finish(), 0);
    EXPECT_TRUE(sameSettings(settingsNow(), startSettings_));
  }

  // Waits until the child has switched echo off.
  bool waitForRawMode() {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while ((settingsNow().c_lflag & ECHO) != 0) {
      if (std::chrono::steady_clock::now() > deadline)
        return false;
      readSome(5);
    }
    return true;
  }

  termios settingsNow() {
    termios now{};
    ::tcgetattr(slave_.get(), &now);
    return now;
  }

  runtime::FileDescriptor master_;
  runtime::FileDescriptor slave_;
  runtime::FileDescriptor reports_;
  pid_t child_ = 0;
  std::string slaveName_;
  termios startSettings_{};
  std::string output_;
  std::string reportText_;
};

// The child's main loop for key tests: reports each non-empty key until 'q'.
void reportKeysUntilQ(int report) {
  for (;;) {
    const KeyString key = pollKey();
    if (key.empty()) {
      waitForKey();
      continue;
    }
    writeReport(report, describe(key));
    if (key == KeyString::character('q'))
      return;
  }
}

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

TEST_F(PtyTest, KeysArriveAsPcKeyStrings) {
  resize(30, 80);
  start([](int report) {
    setScreenMode();
    writeReport(report, "ready");
    reportKeysUntilQ(report);
  });
  ASSERT_EQ(nextReport(), "ready");
  // A lone Esc is told from Alt by the pause after it.
  type("\x1b");
  EXPECT_EQ(nextReport(), "1:27");
  type("\x1bq");  // Alt-Q
  EXPECT_EQ(nextReport(), "2:0:16");
  // A burst, in order; Ctrl-Up is taken and gives nothing; Ctrl-C, Enter and Backspace arrive
  // as plain codes in raw mode.
  type("a\x1b[A\x1b[1;5A\x03\r\x7f\xc3\xa9\x1b[[E\x1b[1;5D");
  for (const char* expected :
       {"1:97", "2:0:72", "1:3", "1:13", "1:8", "1:130", "2:0:63", "2:0:115"})
    EXPECT_EQ(nextReport(), expected);
  type("\x1b[21~\x1bOP");
  EXPECT_EQ(nextReport(), "2:0:68");
  EXPECT_EQ(nextReport(), "2:0:59");
  type("q");
  EXPECT_EQ(nextReport(), "1:113");
  finish();
}

TEST_F(PtyTest, AResizedWindowIsDrawnAgainFromTheModel) {
  ASSERT_NO_FATAL_FAILURE(startDrawn("before the resize"));
  const std::size_t mark = output_.size();
  resize(40, 120);
  ASSERT_TRUE(readUntil("before the resize", mark));
  EXPECT_NE(output_.find("\033[2J", mark), std::string::npos);
  EXPECT_NE(output_.find("\033[1;29r", mark), std::string::npos);
  expectQEndsIt();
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

TEST_F(PtyTest, TheConsoleIsTheControllingTerminalAndOtherInputIsRedirected) {
  resize(30, 80);
  start([](int report) {
    writeReport(report,
                std::string(inputIsConsole() ? "in" : "-") + (outputIsScreen() ? "out" : "-"));
  });
  EXPECT_EQ(nextReport(), "inout");
  finish();
  start(
      [](int report) {
        writeReport(report,
                    std::string(inputIsConsole() ? "in" : "-") + (outputIsScreen() ? "out" : "-"));
      },
      false);
  EXPECT_EQ(nextReport(), "-out");
  finish();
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

void readyThenWaitForKeys(int report) {
  setScreenMode();
  printLine("running");
  writeReport(report, "ready");
  for (;;) {
    if (pollKey().empty())
      waitForKey();
  }
}

TEST_F(PtyTest, ATerminalThatHangsUpEndsTheProgram) {
  resize(30, 80);
  start(readyThenWaitForKeys);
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

// The clock converts the time zone once a second: each reading, the first of a new second
// included, has the local time of that moment.
TEST(LinuxClock, EachReadingHasTheLocalTimeOfItsOwnSecond) {
  TerminalHost& host = linuxTerminalHost();
  // The clock the host reads; time() may read a coarser one.
  const auto now = [] {
    timespec reading{};
    clock_gettime(CLOCK_REALTIME, &reading);
    return reading;
  };
  const auto expectTheLocalTime = [&] {
    time_t second = 0;
    TimeOfDay got;
    do {  // again when a second began during the reading
      second = now().tv_sec;
      got = host.timeOfDay();
    } while (now().tv_sec != second);
    tm local{};
    localtime_r(&second, &local);
    EXPECT_EQ(got.hours, local.tm_hour);
    EXPECT_EQ(got.minutes, local.tm_min);
    EXPECT_EQ(got.seconds, std::min(local.tm_sec, 59));
    EXPECT_GE(got.hundredths, 0);
    EXPECT_LE(got.hundredths, 99);
  };
  expectTheLocalTime();
  // Just into the next second, whose first reading converts again.
  std::this_thread::sleep_for(std::chrono::nanoseconds(1'000'000'000 - now().tv_nsec) + 2ms);
  expectTheLocalTime();
}

}  // namespace
}  // namespace viewpost::terminal
