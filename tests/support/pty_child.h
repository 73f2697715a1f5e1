// A child process on a pseudo-terminal, for the tests and the benchmark that play the terminal
// emulator at the master's side while a program, or a function, runs at the slave's.
//
// The child leads a session of its own and opens the slave, which becomes its controlling
// terminal, as a login shell's would, and its standard streams are the terminal unless the
// caller puts something else there. The caller keeps the master and the child's pid, reads what
// the child writes with a deadline, and waits for the end with one; a child still there at the
// caller's teardown is killed. Everything the child needs is made before the fork: after it, the
// child makes only plain system calls until it runs the caller's function or program.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "runtime/file_descriptor.h"

namespace viewpost::support {

struct WindowSize {
  unsigned short rows = 0;
  unsigned short columns = 0;
};

/// A pseudo-terminal: its master open here, never inherited by a program, and its slave's path.
struct Pty {
  runtime::FileDescriptor master;
  std::string slavePath;
};

/// A new pseudo-terminal with that window size, if one is given (else the system's 0 by 0), its
/// master opened with `masterFlags` besides (O_NONBLOCK). No master when there is none to have;
/// errno says why.
Pty openPty(std::optional<WindowSize> size = std::nullopt, int masterFlags = 0);

/// Gives the terminal a new window size, which sends SIGWINCH to its foreground job.
bool setWindowSize(int master, WindowSize size);

/// What stands on one of the child's standard streams, where not a descriptor of the caller's
/// (which the child gets as that stream; the caller's own stays the caller's to close).
inline constexpr int kTheTerminal = -1;
inline constexpr int kClosedStream = -2;
inline constexpr int kInheritedStream = -3;

/// How the child sits on its terminal.
struct ChildTerminal {
  std::string slavePath;
  /// The terminal is the child's controlling terminal; otherwise the child's session has none,
  /// as after setsid(1) or under cron, though its streams are still the terminal.
  bool controlling = true;
  int input = kTheTerminal;
  int output = kTheTerminal;
  int errors = kTheTerminal;
  /// The caller's descriptors that the child must not hold, though they are inherited where
  /// nothing is executed: a child that held the master would keep the terminal from hanging up.
  std::vector<int> closed;
};

/// The exit statuses of a child that could not be made what it was asked to be.
inline constexpr int kNoTerminalStatus = 120;
inline constexpr int kNoStreamsStatus = 121;
inline constexpr int kNoProgramStatus = 122;

/// Starts a child on the terminal that runs `body` and exits with 0 when it returns. The child's
/// pid, or -1 when no process could be made (errno says why).
pid_t startChild(const ChildTerminal& terminal, const std::function<void()>& body);

/// A program to execute: its path and arguments, and its environment (this process's, when none
/// is given).
struct Program {
  std::vector<std::string> argv;
  std::optional<std::vector<std::string>> environment;
};

/// Starts the program on the terminal, with SIGPIPE at its default as a shell would start it;
/// `beforeExec` runs in the child just before the program is executed (plain system calls only:
/// it may end the child, or execute the program itself). As startChild otherwise.
pid_t startProgram(const ChildTerminal& terminal, const Program& program,
                   const std::function<void()>& beforeExec = {});

/// Waits until the child has ended or the deadline has passed, calling `meanwhile` between looks
/// (it reads the terminal, so that the child is not held up by a full one, and waits a little:
/// the waits are its). The wait status of the end, after which pid is -1; none at the deadline,
/// when the child is left running.
std::optional<int> waitForEnd(pid_t& pid, std::chrono::steady_clock::time_point deadline,
                              const std::function<void()>& meanwhile);

/// Kills the child, if there is one, and waits for it; its wait status, and pid is -1.
std::optional<int> endChild(pid_t& pid);

/// The child has not ended (it may be stopped); its end stays there for a wait to collect.
bool running(pid_t pid);

/// Waits up to timeoutMs for the terminal to have something to read and appends one read's worth
/// to `output`; how many bytes came.
std::size_t readSome(int master, std::string& output, int timeoutMs);

}  // namespace viewpost::support
