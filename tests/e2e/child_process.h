// The programs the end-to-end tests start besides the one under test: tmux commands, which run
// to their end with their output captured, and the camera simulator, which runs in the
// background until the test stops it. Programs are looked up on PATH; none of them gets the
// test's own tmux variables, so a test run from inside a tmux session still uses its own server.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace viewpost::e2e {

struct CommandResult {
  int status = -1;     ///< the exit status, or 128 plus the signal that ended the program
  std::string output;  ///< standard output and standard error together
};

/// Runs a program to its end. Throws std::runtime_error when it cannot be started.
CommandResult runCommand(const std::vector<std::string>& arguments);

/// A program in the background with its standard output and standard error in files. It gets
/// SIGTERM and is waited for when it goes out of scope, unless stop() did that already.
class BackgroundProcess {
 public:
  BackgroundProcess(const std::vector<std::string>& arguments, const std::filesystem::path& output,
                    const std::filesystem::path& errors);
  ~BackgroundProcess();
  BackgroundProcess(const BackgroundProcess&) = delete;
  BackgroundProcess& operator=(const BackgroundProcess&) = delete;

  /// Sends SIGTERM, waits for the end and returns the status as runCommand does.
  int stop();

 private:
  pid_t pid_ = -1;
};

}  // namespace viewpost::e2e
