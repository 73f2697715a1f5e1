// The camsim program from outside, as a script runs it: started on a link, ready once it says
// so, answering a packet, and ended by a signal with its link gone.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <string>
#include <vector>

#include "camsim/pty_fixture.h"

extern char** environ;

namespace viewpost::camsim {
namespace {

namespace fs = std::filesystem;

class CamsimProgramTest : public PtyTest {
 protected:
  void TearDown() override {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    for (const int fd : {out_, err_}) {
      if (fd >= 0)
        close(fd);
    }
    PtyTest::TearDown();
  }

  void startCamsim(std::vector<std::string> arguments) {
    int out[2];
    int err[2];
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    arguments.insert(arguments.begin(), VIEWPOST_CAMSIM_EXECUTABLE);
    std::vector<char*> argv;
    for (std::string& argument : arguments)
      argv.push_back(argument.data());
    argv.push_back(nullptr);
    ASSERT_EQ(posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    close(err[1]);
    out_ = out[0];
    err_ = err[0];
  }

  /// One line of the program's standard output, waiting for it.
  std::string readLine() {
    std::string line;
    for (;;) {
      const Bytes byte = readFrom(out_, 1);
      if (byte.empty() || byte[0] == '\n')
        return line;
      line += char(byte[0]);
    }
  }

  /// Everything on a stream until the program closes it.
  static std::string readAll(int fd) {
    std::string text;
    for (Bytes bytes; !(bytes = readFrom(fd, 1)).empty();)
      text += char(bytes[0]);
    return text;
  }

  int exitStatus() {
    int status = 0;
    EXPECT_EQ(waitpid(pid_, &status, 0), pid_);
    pid_ = -1;
    EXPECT_TRUE(WIFEXITED(status)) << status;
    return WEXITSTATUS(status);
  }

  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
};

TEST_F(CamsimProgramTest, ReadyAnswersAndEndsCleanlyOnSigterm) {
  startCamsim({"--link", linkPath_, "--address", "2", "--reply", "06", "--log"});
  const std::string ready = readLine();
  ASSERT_TRUE(ready.starts_with("# camsim ready on " + linkPath_ + " -> /dev/pts/")) << ready;
  EXPECT_TRUE(ready.ends_with(", address 2")) << ready;
  // The link is there by the time the program says it is ready.
  ASSERT_TRUE(fs::is_symlink(fs::symlink_status(linkPath_)));
  openConsoleSide();
  consoleWrites({0x02, 0x82, 0x7C});
  EXPECT_EQ(consoleReads(1), Bytes{0x06});
  const std::string packet = readLine();
  EXPECT_TRUE(
      packet.ends_with("< 02 82 7C     address 2 PanRight: start panning right  [checksum ok]"))
      << packet;
  EXPECT_TRUE(readLine().ends_with("> 06           reply"));
  ASSERT_EQ(kill(pid_, SIGTERM), 0);
  EXPECT_EQ(readAll(out_), "# camsim stopped by SIGTERM\n");
  EXPECT_EQ(exitStatus(), 128 + SIGTERM);
  EXPECT_FALSE(fs::exists(fs::symlink_status(linkPath_)));
}

TEST_F(CamsimProgramTest, RemovesItsLinkOnEveryStopSignal) {
  for (const int signal : {SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal);
    startCamsim({"--link", linkPath_});
    ASSERT_TRUE(readLine().starts_with("# camsim ready on "));
    ASSERT_EQ(kill(pid_, signal), 0);
    readAll(out_);
    EXPECT_EQ(exitStatus(), 128 + signal);
    EXPECT_FALSE(fs::exists(fs::symlink_status(linkPath_)));
    close(out_);
    close(err_);
    out_ = err_ = -1;
  }
}

TEST_F(CamsimProgramTest, RefusesToReplaceAFile) {
  { std::ofstream(linkPath_) << "keep"; }
  startCamsim({"--link", linkPath_});
  EXPECT_EQ(readAll(err_),
            "camsim: " + linkPath_ + ": exists and is not a symbolic link; it is left alone\n");
  EXPECT_EQ(exitStatus(), 1);
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(linkPath_)));
}

TEST_F(CamsimProgramTest, HelpAndUsageErrors) {
  startCamsim({"--help"});
  const std::string usage = readAll(out_);
  EXPECT_TRUE(usage.starts_with("usage: camsim --link PATH | --device PATH [options]\n")) << usage;
  EXPECT_EQ(exitStatus(), 0);
  close(out_);
  close(err_);
  startCamsim({"--link", linkPath_, "--address", "100"});
  EXPECT_EQ(readAll(err_),
            "camsim: --address '100': the address is a whole number from 1 to 99\n"
            "Try 'camsim --help'.\n");
  EXPECT_EQ(exitStatus(), 2);
  EXPECT_FALSE(fs::exists(fs::symlink_status(linkPath_)));
}

}  // namespace
}  // namespace viewpost::camsim
