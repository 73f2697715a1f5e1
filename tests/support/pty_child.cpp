/*
 * Opens pseudo-terminals and runs children on them. Both start functions fork, hand the parent the
 * pid, and in the child go through takeTerminal before the caller's function or program runs. The
 * pid then passes by reference through waitForEnd or endChild, which set it to -1 once the child
 * is collected, so that a later call cannot reach an unrelated process given the same number.
 * While a child runs, readSome drains the master.
 */
#include "tests/support/pty_child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace viewpost::support {
namespace {

/// In the child: a session of its own on the terminal, with its standard streams set. Exits the
/// child when that cannot be had.
void takeTerminal(const ChildTerminal& terminal) {
  for (const int fd : terminal.closed) {
    if (fd >= 0)
      ::close(fd);
  }
  ::setsid();
  // A session leader that opens a terminal without O_NOCTTY makes it its controlling terminal.
  const int tty =
      ::open(terminal.slavePath.c_str(), O_RDWR | (terminal.controlling ? 0 : O_NOCTTY));
  // TIOCSCTTY also succeeds when the open has already made this the controlling terminal.
  if (tty < 0 || (terminal.controlling && ::ioctl(tty, TIOCSCTTY, 0) != 0))
    ::_exit(kNoTerminalStatus);
  const int streams[] = {terminal.input, terminal.output, terminal.errors};
  for (int stream = 0; stream < 3; ++stream) {
    // kClosedStream and kInheritedStream stay negative here, so dup2 is skipped for both and the
    // inherited stream remains for now.
    const int fd = streams[stream] == kTheTerminal ? tty : streams[stream];
    if (fd >= 0 && ::dup2(fd, stream) < 0)
      ::_exit(kNoStreamsStatus);
  }
  // Only the extra copies go: numbers 0 to 2 are the streams themselves, and the negative
  // constants fail the test too.
  for (const int fd : {tty, terminal.input, terminal.output, terminal.errors}) {
    if (fd > 2)
      ::close(fd);
  }
  for (int stream = 0; stream < 3; ++stream) {
    if (streams[stream] == kClosedStream)
      ::close(stream);
  }
}

}  // namespace

Pty openPty(std::optional<WindowSize> size, int masterFlags) {
  Pty pty;
  runtime::FileDescriptor master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | masterFlags));
  // The slave cannot be opened until unlockpt has succeeded on its master.
  if (!master || ::grantpt(master.get()) != 0 || ::unlockpt(master.get()) != 0)
    return pty;
  char name[128];
  if (::ptsname_r(master.get(), name, sizeof name) != 0)
    return pty;
  if (size && !setWindowSize(master.get(), *size))
    return pty;
  // The master is handed over last, so every earlier return leaves it empty and closes the
  // descriptor.
  pty.master = std::move(master);
  pty.slavePath = name;
  return pty;
}

bool setWindowSize(int master, WindowSize size) {
  winsize window{};
  window.ws_row = size.rows;
  window.ws_col = size.columns;
  return ::ioctl(master, TIOCSWINSZ, &window) == 0;
}

pid_t startChild(const ChildTerminal& terminal, const std::function<void()>& body) {
  const pid_t pid = ::fork();
  if (pid != 0)
    return pid;
  takeTerminal(terminal);
  body();
  ::_exit(0);
}

pid_t startProgram(const ChildTerminal& terminal, const Program& program,
                   const std::function<void()>& beforeExec) {
  // These pointers borrow the strings in `program`, and execve needs both arrays to end in a null
  // pointer.
  std::vector<char*> argv;
  for (const std::string& argument : program.argv)
    argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> environment;
  if (program.environment) {
    for (const std::string& variable : *program.environment)
      environment.push_back(const_cast<char*>(variable.c_str()));
    environment.push_back(nullptr);
  }
  char** const envp = program.environment ? environment.data() : environ;
  const pid_t pid = ::fork();
  if (pid != 0)
    return pid;
  takeTerminal(terminal);
  ::signal(SIGPIPE, SIG_DFL);
  if (beforeExec)
    beforeExec();
  ::execve(argv[0], argv.data(), envp);
  ::_exit(kNoProgramStatus);
}

std::optional<int> waitForEnd(pid_t& pid, std::chrono::steady_clock::time_point deadline,
                              const std::function<void()>& meanwhile) {
  if (pid <= 0)
    return std::nullopt;
  int status = 0;
  for (;;) {
    // The child is looked at before the clock, so one that has already ended is collected even
    // when the deadline has passed.
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      pid = -1;
      return status;
    }
    if (std::chrono::steady_clock::now() > deadline)
      return std::nullopt;
    meanwhile();
  }
}

std::optional<int> endChild(pid_t& pid) {
  if (pid <= 0)
    return std::nullopt;
  ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  pid = -1;
  return status;
}

bool running(pid_t pid) {
  // WNOWAIT leaves the end uncollected, and si_pid stays 0 when there is no end to report; a pid
  // already collected makes waitid fail, which reads as not running.
  siginfo_t info{};
  return pid > 0 &&
         ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == 0;
}

std::size_t readSome(int master, std::string& output, int timeoutMs) {
  pollfd ready{master, POLLIN, 0};
  // A hang-up with nothing left to read lacks POLLIN and returns 0, just as a timeout does.
  if (::poll(&ready, 1, timeoutMs) <= 0 || (ready.revents & POLLIN) == 0)
    return 0;
  char buffer[4096];
  const ssize_t got = ::read(master, buffer, sizeof buffer);
  if (got <= 0)
    return 0;
  output.append(buffer, static_cast<std::size_t>(got));
  return static_cast<std::size_t>(got);
}

}  // namespace viewpost::support
