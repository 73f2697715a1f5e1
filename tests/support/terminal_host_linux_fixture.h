// The Linux terminal on a pseudo-terminal: a child process makes the pty's slave its controlling
// terminal (setsid, TIOCSCTTY) with standard input and output on it, and runs the terminal's
// operations; the test is the terminal emulator at the master side, reading what is drawn and
// typing keys. The child reports what it saw through a pipe. The tests of the session, the
// output and the input (terminal_host_linux_*_test.cpp) share this fixture.
#pragma once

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
#include <functional>
#include <string>
#include <string_view>

#include "runtime/file_descriptor.h"
#include "runtime/program_end.h"
#include "runtime/signals.h"
#include "terminal/terminal.h"
#include "terminal/terminal_host.h"
#include "tests/support/pty_child.h"
#include "tests/support/vt_emulator.h"

namespace viewpost::terminal {

// Generous, for a loaded machine; a passing run never waits this long.
inline constexpr std::chrono::seconds kPatience{20};

// The last thing the display writes when it is put back: leaving the alternate screen.
inline constexpr std::string_view kLastOfTheEnd = "\033[?1049l";

inline bool sameSettings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag &&
         std::equal(std::begin(a.c_cc), std::end(a.c_cc), std::begin(b.c_cc));
}

inline void writeReport(int fd, const std::string& line) {
  const std::string text = line + "\n";
  [[maybe_unused]] const ssize_t written = ::write(fd, text.data(), text.size());
}

inline std::string describe(const KeyString& key) {
  std::string text = std::to_string(key.length());
  for (int i = 0; i < key.length(); ++i)
    text += ":" + std::to_string(key[i]);
  return text;
}

inline void reportKeysUntilQ(int report);

class PtyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    support::Pty pty = support::openPty();
    ASSERT_TRUE(pty.master);
    master_ = std::move(pty.master);
    slaveName_ = std::move(pty.slavePath);
    // Held open here too, so that the settings can be read before, during and after.
    slave_.reset(::open(slaveName_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
    ASSERT_TRUE(slave_);
    ASSERT_EQ(::tcgetattr(slave_.get(), &startSettings_), 0);
  }

  void TearDown() override { support::endChild(child_); }

  void resize(int rows, int columns) {
    ASSERT_TRUE(support::setWindowSize(
        master_.get(), {static_cast<unsigned short>(rows), static_cast<unsigned short>(columns)}));
  }

  // Runs body in a child whose controlling terminal is the pty; body gets the report pipe.
  void start(const std::function<void(int)>& body, bool inputIsTerminal = true) {
    // The keys typed for an earlier child, to end its key wait, are not this one's: more of
    // them than its type-ahead holds would push out the keys typed for it.
    ::tcflush(slave_.get(), TCIFLUSH);
    int pipeFds[2];
    ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
    const runtime::FileDescriptor noInput(
        inputIsTerminal ? -1 : ::open("/dev/null", O_RDONLY | O_CLOEXEC));
    support::ChildTerminal terminal;
    terminal.slavePath = slaveName_;
    terminal.input = inputIsTerminal ? support::kTheTerminal : noInput.get();
    terminal.errors = support::kInheritedStream;
    terminal.closed = {master_.get(), slave_.get()};  // the emulator's side stays with the test
    child_ = support::startChild(terminal, [&] {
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
    });
    ASSERT_GE(child_, 0);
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
    if (readingOutput_)
      support::readSome(master_.get(), output_, milliseconds);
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
  int finishTypingKeys() { return awaitEnd(true); }

  // Reads on until the child has ended; its exit status, or -1.
  int finish() { return awaitEnd(false); }

  int awaitEnd(bool typingKeys) {
    const std::optional<int> status =
        support::waitForEnd(child_, std::chrono::steady_clock::now() + kPatience, [&] {
          if (typingKeys)
            type("k");
          readSome(typingKeys ? 50 : 10);
        });
    if (!status)
      return -1;
    child_ = 0;
    for (std::size_t before = 0; before != output_.size();) {
      before = output_.size();
      readSome(0);
    }
    return WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
  }

  // Starts a child that takes the screen and then reports each key until 'q'; returns once it is
  // ready for keys.
  void startReportingKeys() {
    resize(30, 80);
    start([](int report) {
      setScreenMode();
      writeReport(report, "ready");
      reportKeysUntilQ(report);
    });
    ASSERT_EQ(nextReport(), "ready");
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

  /// The terminal's output is no longer read (a stalled connection), or read again.
  void readOutput(bool reading) { readingOutput_ = reading; }

  /// The terminal takes no more of the child's output: the master's side is full.
  bool terminalFull() {
    pollfd writable{slave_.get(), POLLOUT, 0};
    return ::poll(&writable, 1, 0) == 0;
  }

  /// Waits until the terminal is full and stays so over a pause: a slave that is being written
  /// polls unwritable for a moment now and then, and what it holds moves on to the master's
  /// side a moment after it was written, which makes room again.
  bool waitUntilFull() {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < deadline) {
      if (terminalFull()) {
        ::usleep(100'000);
        if (terminalFull())
          return true;
      }
      ::usleep(5000);
    }
    return false;
  }

  /// Fills what the terminal holds for its emulator with `fill` bytes, written on the test's
  /// own side of the slave, until it takes no more; how many it took. The kernel moves what a
  /// slave wrote on to the master's side a moment later, which makes room again: full is when
  /// twice in a row a pause brought none.
  std::size_t fillTerminal(char fill) {
    const int flags = ::fcntl(slave_.get(), F_GETFL);
    ::fcntl(slave_.get(), F_SETFL, flags | O_NONBLOCK);
    const std::string block(512, fill);
    std::size_t taken = 0;
    for (int still = 0; still < 2;) {
      std::size_t now = 0;
      for (ssize_t written; (written = ::write(slave_.get(), block.data(), block.size())) > 0;)
        now += static_cast<std::size_t>(written);
      taken += now;
      still = now == 0 ? still + 1 : 0;
      ::usleep(100'000);
    }
    ::fcntl(slave_.get(), F_SETFL, flags);
    return taken;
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
  bool readingOutput_ = true;
};

// The child's main loop for key tests: reports each non-empty key until 'q'.
inline void reportKeysUntilQ(int report) {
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

}  // namespace viewpost::terminal
