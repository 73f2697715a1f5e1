// The child on a pseudo-terminal as the tests and the benchmark take it for granted: in a session
// of its own whose controlling terminal is the pty (or none, where asked), its streams where they
// were put, none of the caller's descriptors that it was to leave, and at its end, or at the
// caller's deadline, what the caller needs to know.
#include "tests/support/pty_child.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace viewpost::support {
namespace {

using Clock = std::chrono::steady_clock;
// Bounds a child that hangs, so that the test fails instead of blocking the run.
constexpr auto kPatience = std::chrono::seconds(20);

// Gives each test a fresh 30 by 80 pseudo-terminal and kills whatever child it leaves behind.
// Tests store the child in pid_ and usually finish through exitStatus, which gathers the
// terminal's text in output_ for later checks.
class PtyChildTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pty_ = openPty(WindowSize{30, 80});
    ASSERT_TRUE(pty_.master);
    terminal_.slavePath = pty_.slavePath;
    // A forked child inherits the master despite its close-on-exec flag, since startChild executes
    // nothing.
    terminal_.closed = {pty_.master.get()};
  }
  void TearDown() override { endChild(pid_); }

  /// Waits for the end, reading the terminal; the exit status, or -1.
  int exitStatus() {
    // Reading between looks keeps the child from blocking on a full terminal, and its 10 ms
    // timeout paces the loop.
    const std::optional<int> status = waitForEnd(pid_, Clock::now() + kPatience,
                                                 [&] { readSome(pty_.master.get(), output_, 10); });
    // What the child wrote just before its end may still be in the terminal, so it is drained
    // without waiting.
    while (readSome(pty_.master.get(), output_, 0) > 0) {
    }
    return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
  }

  Pty pty_;
  ChildTerminal terminal_;
  // At -1 endChild does nothing, so TearDown also works when no child was started.
  pid_t pid_ = -1;
  std::string output_;
};

// The child says what it found in its exit status: 0, or the first check that failed.
[[noreturn]] void exitWithFirstFailed(std::initializer_list<bool> checks) {
  // Counting starts at 1 because status 0 means that all passed; if the third check is the first
  // to fail, the child exits with 3.
  int check = 1;
  for (const bool passed : checks) {
    if (!passed)
      ::_exit(check);
    ++check;
  }
  ::_exit(0);
}

TEST_F(PtyChildTest, TheChildLeadsASessionWhoseControllingTerminalIsThePty) {
  const std::string slave = pty_.slavePath;
  const int master = pty_.master.get();
  pid_ = startChild(terminal_, [&] {
    // This must come before /dev/tty is opened: the open takes the lowest free number, which may
    // be the one the master had.
    const bool masterLeft = ::fcntl(master, F_GETFD) < 0 && errno == EBADF;
    winsize size{};
    const bool sized = ::ioctl(0, TIOCGWINSZ, &size) == 0;
    const int tty = ::open("/dev/tty", O_RDWR);
    // The list is evaluated in order and in full before any check is judged, so the text is
    // written even when an earlier check fails. A master still open would give status 7.
    exitWithFirstFailed({
        ::getsid(0) == ::getpid(),
        ::tcgetpgrp(0) == ::getpid(),
        tty >= 0,
        ::isatty(0) && ::isatty(1) && ::isatty(2),
        std::string(::ttyname(1) ? ::ttyname(1) : "") == slave,
        sized && size.ws_row == 30 && size.ws_col == 80,
        masterLeft,
        ::write(2, "on the terminal", 15) == 15,
    });
  });
  ASSERT_GT(pid_, 0);
  EXPECT_EQ(exitStatus(), 0);
  EXPECT_NE(output_.find("on the terminal"), std::string::npos) << output_;
  EXPECT_EQ(pid_, -1);
}

TEST_F(PtyChildTest, AChildWithoutAControllingTerminalStillHasItsStreamsOnIt) {
  terminal_.controlling = false;
  pid_ = startChild(terminal_, [] {
    // Opening /dev/tty fails with ENXIO in a session that has no controlling terminal, while
    // isatty looks only at the descriptor.
    exitWithFirstFailed({
        ::getsid(0) == ::getpid(),
        ::open("/dev/tty", O_RDWR) < 0 && errno == ENXIO,
        ::isatty(0) && ::isatty(1),
        ::write(1, "no controlling terminal", 23) == 23,
    });
  });
  ASSERT_GT(pid_, 0);
  EXPECT_EQ(exitStatus(), 0);
  EXPECT_NE(output_.find("no controlling terminal"), std::string::npos) << output_;
}

TEST_F(PtyChildTest, TheStreamsAreWhatTheCallerPutThere) {
  // The process id in the name keeps test processes running at the same time from sharing the
  // file.
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("pty-child-" + std::to_string(::getpid()));
  const runtime::FileDescriptor output(
      ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  ASSERT_TRUE(output);
  // Device and inode together identify the file behind stream 2, so the child can compare its own
  // with the caller's.
  struct stat inherited {};
  ASSERT_EQ(::fstat(2, &inherited), 0);
  terminal_.input = kClosedStream;
  terminal_.output = output.get();
  terminal_.errors = kInheritedStream;
  const int outputFd = output.get();
  pid_ = startChild(terminal_, [&] {
    struct stat errors {};
    // The order matters: stream 0 must be checked before /dev/tty is opened, as that open would
    // take the free number 0. The last check shows that the terminal is still the controlling one
    // although no stream was put on it.
    exitWithFirstFailed({
        ::fcntl(0, F_GETFD) < 0 && errno == EBADF,
        !::isatty(1) && ::write(1, "to the file", 11) == 11,
        ::fstat(2, &errors) == 0 && errors.st_ino == inherited.st_ino &&
            errors.st_dev == inherited.st_dev,
        outputFd <= 2 || ::fcntl(outputFd, F_GETFD) < 0,  // given as a stream, not kept besides
        ::tcgetpgrp(::open("/dev/tty", O_RDWR)) == ::getpid(),
    });
  });
  ASSERT_GT(pid_, 0);
  EXPECT_EQ(exitStatus(), 0);
  std::ifstream written(file);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(written), {}), "to the file");
  std::filesystem::remove(file);
}

TEST_F(PtyChildTest, AProgramGetsItsArgumentsAndEnvironmentAndSigpipeAtItsDefault) {
  ::signal(SIGPIPE, SIG_IGN);  // a test run may ignore it; the program must not inherit that
  // The argument after the -c script becomes $0, so the echo prints "hello there". The script's
  // last command decides the exit status: SIGPIPE is signal 13, its bit in the mask is 1 << 12 =
  // 0x1000, and the status is 0 only if that bit is clear. PATH is given because the shell has to
  // find sed.
  pid_ =
      startProgram(terminal_, {{"/bin/sh", "-c",
                                "echo \"$GREETING $0\"; "
                                "ignored=$(sed -n 's/^SigIgn:[[:space:]]*//p' /proc/$$/status); "
                                "[ $((0x$ignored & 0x1000)) -eq 0 ]",  // bit 12: SIGPIPE's
                                "there"},
                               std::vector<std::string>{"GREETING=hello", "PATH=/usr/bin:/bin"}});
  ::signal(SIGPIPE, SIG_DFL);
  ASSERT_GT(pid_, 0);
  EXPECT_EQ(exitStatus(), 0);
  EXPECT_NE(output_.find("hello there"), std::string::npos) << output_;
}

TEST_F(PtyChildTest, AProgramThatCannotBeExecutedEndsTheChildWithItsOwnStatus) {
  // The callback's text reaching the terminal shows that it ran with the streams in place; execve
  // then fails and returns, which leads to kNoProgramStatus.
  pid_ = startProgram(terminal_, {{"/nonexistent/program"}, std::nullopt}, [] {
    [[maybe_unused]] const ssize_t written = ::write(1, "before exec", 11);
  });
  ASSERT_GT(pid_, 0);
  EXPECT_EQ(exitStatus(), kNoProgramStatus);
  EXPECT_NE(output_.find("before exec"), std::string::npos) << output_;
}

TEST_F(PtyChildTest, AtTheDeadlineTheChildIsLeftRunningAndEndChildKillsIt) {
  // The child never ends by itself, so only the deadline can end the wait below.
  pid_ = startChild(terminal_, [] { ::pause(); });
  ASSERT_GT(pid_, 0);
  int looks = 0;
  EXPECT_FALSE(waitForEnd(pid_, Clock::now() + std::chrono::milliseconds(100), [&] {
    ++looks;
    readSome(pty_.master.get(), output_, 10);
  }));
  EXPECT_GT(looks, 0);
  EXPECT_TRUE(running(pid_));
  // endChild sets pid_ to -1, so the number is kept to ask about the same child afterwards.
  const pid_t child = pid_;
  const std::optional<int> status = endChild(pid_);
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL);
  EXPECT_EQ(pid_, -1);
  EXPECT_FALSE(running(child));
  EXPECT_FALSE(endChild(pid_)) << "nothing left to end";
}

}  // namespace
}  // namespace viewpost::support
