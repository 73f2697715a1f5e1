/*
 * Starts child programs with posix_spawnp and turns the way they end into one status number. Both
 * ways of starting build a list of file actions for the child's standard streams and pass it to
 * spawn, which adds the filtered environment. A foreground run then drains a pipe to its end
 * before it waits for the child; a background run keeps the process id until stop signals and
 * reaps it.
 */
#include "child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string_view>

extern char** environ;

namespace viewpost::e2e {
namespace {

// The environment of this process without TMUX and TMUX_PANE.
std::vector<char*> childEnvironment() {
  std::vector<char*> variables;
  for (char** variable = environ; *variable != nullptr; ++variable) {
    const std::string_view entry = *variable;
    if (!entry.starts_with("TMUX=") && !entry.starts_with("TMUX_PANE="))
      variables.push_back(*variable);
  }
  variables.push_back(nullptr);
  return variables;
}

// Starts the program with the file actions given; throws when it cannot be started.
pid_t spawn(const std::vector<std::string>& arguments, const posix_spawn_file_actions_t& actions) {
  // The argument vector wants writable char pointers, so they point into these copies, which must
  // stay unchanged until the spawn call returns. At least the program name is required.
  std::vector<std::string> copies = arguments;
  std::vector<char*> argv;
  for (std::string& argument : copies)
    argv.push_back(argument.data());
  argv.push_back(nullptr);
  std::vector<char*> environment = childEnvironment();
  pid_t pid = -1;
  // The error comes back as the return value, not in errno.
  const int error = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environment.data());
  if (error != 0) {
    throw std::runtime_error("cannot start " + arguments.front() + ": " + std::strerror(error) +
                             " (scripts/setup installs what the tests need)");
  }
  return pid;
}

// A child ended by SIGTERM (15) gives 128 + 15 = 143; a failed wait gives -1.
int waitForEnd(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR)
      return -1;
  }
  if (WIFSIGNALED(status))
    return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

}  // namespace

CommandResult runCommand(const std::vector<std::string>& arguments) {
  int pipeEnds[2];
  // Close-on-exec keeps both pipe ends out of the child, except for the duplicates made as its
  // standard output and error.
  if (pipe2(pipeEnds, O_CLOEXEC) != 0)
    throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDERR_FILENO);
  pid_t pid = -1;
  try {
    pid = spawn(arguments, actions);
  } catch (...) {
    posix_spawn_file_actions_destroy(&actions);
    close(pipeEnds[0]);
    close(pipeEnds[1]);
    throw;
  }
  posix_spawn_file_actions_destroy(&actions);
  // While this process holds a write end, the read loop below would never see the end of the
  // output.
  close(pipeEnds[1]);
  CommandResult result;
  char buffer[4096];
  for (;;) {
    const ssize_t count = read(pipeEnds[0], buffer, sizeof buffer);
    if (count < 0 && errno == EINTR)
      continue;
    if (count <= 0)
      break;
    result.output.append(buffer, static_cast<std::size_t>(count));
  }
  close(pipeEnds[0]);
  // Waiting only now matters: a child blocked on a full pipe would never end.
  result.status = waitForEnd(pid);
  return result;
}

BackgroundProcess::BackgroundProcess(const std::vector<std::string>& arguments,
                                     const std::filesystem::path& output,
                                     const std::filesystem::path& errors) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  try {
    pid_ = spawn(arguments, actions);
  } catch (...) {
    posix_spawn_file_actions_destroy(&actions);
    throw;
  }
  posix_spawn_file_actions_destroy(&actions);
}

BackgroundProcess::~BackgroundProcess() {
  stop();
}

int BackgroundProcess::stop() {
  if (pid_ < 0)
    return -1;
  kill(pid_, SIGTERM);
  const int status = waitForEnd(pid_);
  // Makes a later call, such as the destructor's, return -1 without signalling a process id that
  // may have been reused.
  pid_ = -1;
  return status;
}

}  // namespace viewpost::e2e
