// The real viewpost executable in a pseudo-terminal, for tests that end it from outside.
//
// The test is the terminal emulator: the program runs in a child that has made the slave of a
// fresh pseudo-terminal (80 by 30) its controlling terminal, as a login shell would, and the test
// reads the master into a VT model of the screen and types on it. The test holds the slave open
// too, so that the terminal's settings can be read before and after the run. The camera port is
// a second pseudo-terminal whose slave is published as "com1" in the child's working directory:
// the test build of the program opens its first serial port at that relative path, so tests can
// run side by side, each in its own directory. The test holds that master (the camera's end of
// the cable) and, again, a slave of its own to read the port's settings while the program has it.
//
// Every wait has a generous deadline, so that a loaded machine only makes a test slower and a
// hang fails it instead of blocking the run.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/file_descriptor.h"
#include "tests/support/pty_child.h"
#include "tests/support/vt_emulator.h"

namespace viewpost::faults {

using Bytes = std::vector<std::uint8_t>;

/// Long enough for anything a passing run does, on a loaded machine and under a sanitizer.
inline constexpr std::chrono::seconds kPatience{30};

/// What the tests wait for on the screen, and the keys they end a run with.
inline constexpr std::string_view kPrompt = "Camera address ?";
inline constexpr std::string_view kHelp = "Use [ALT-Q] to quit";
inline constexpr std::string_view kAltQ = "\033q";

/// How the program ended: an exit status, or the signal that killed it.
struct ProcessEnd {
  bool exited = false;
  int status = -1;  ///< the exit status, or the number of the signal that killed the process
  /// Killed by a signal that left a core (StartOptions::dumpCore).
  bool coreDumped = false;
  /// When the end was seen (within 10 ms of it).
  std::chrono::steady_clock::time_point at;
};

class ConsoleProcess {
 public:
  /// The loopback port of the serial device server of StartOptions::cameraOnServer.
  static constexpr std::uint16_t kServerPort = VIEWPOST_FAULT_SERVER_PORT;
  /// Who the program runs as with StartOptions::unprivileged when the test runs as root: nobody
  /// and nogroup, the overflow ids.
  static constexpr uid_t kUnprivilegedUser = 65534;
  static constexpr gid_t kUnprivilegedGroup = 65534;

  ConsoleProcess();
  ~ConsoleProcess();
  ConsoleProcess(const ConsoleProcess&) = delete;
  ConsoleProcess& operator=(const ConsoleProcess&) = delete;

  const std::filesystem::path& directory() const { return directory_; }

  // The camera's end of the line.
  /// Makes the port: a pseudo-terminal published as com1, set raw at 4800 baud without HUPCL.
  void plugCamera();
  /// Closes the camera's end: the program's port hangs up, as when a USB adapter is pulled.
  void unplugCamera();
  /// Reads what the program sent, until `count` bytes came or the patience ran out.
  Bytes cameraReads(std::size_t count);
  /// Whatever the program has sent by now, without waiting.
  Bytes cameraReadsNow();
  void cameraWrites(const Bytes& bytes);
  int cameraFd() const { return cameraMaster_.get(); }
  /// The port's settings as the program left them.
  termios portSettings() const;

  // The program.
  struct StartOptions {
    /// The executable, when not the test build of the program.
    std::string program;
    /// A signal that dumps core leaves one, in the working directory as the system's
    /// core_pattern has it; otherwise the core's size is limited to 0.
    bool dumpCore = false;
    /// Standard input is this file instead of the terminal.
    std::optional<std::filesystem::path> standardInput;
    /// Standard input is a pipe that the test fills with this text over and over, for as long
    /// as the program reads it.
    std::string endlessInput;
    /// Standard input is the write end of a pipe whose read end is closed: a poll of it for
    /// reading reports only POLLERR.
    bool standardInputWithoutReader = false;
    /// Standard input is not open (`viewpost <&-`).
    bool standardInputClosed = false;
    /// Standard output is this file (/dev/full, ...) instead of the terminal.
    std::optional<std::filesystem::path> standardOutput;
    /// Standard output is not open (`viewpost >&-`).
    bool standardOutputClosed = false;
    /// Blocked when the program starts, as a parent may leave them.
    std::vector<int> blockedSignals;
    /// The program runs as a job of a shell that keeps the session: in the foreground process
    /// group, but not the session leader, which takes the hang-up's SIGHUP and ignores it.
    bool underShell = false;
    /// The program has a session of its own without a controlling terminal, as after setsid(1)
    /// or under cron; its standard streams are still the terminal's.
    bool noControllingTerminal = false;
    /// The program is the build whose first serial port is on a serial device server,
    /// rfc2217://127.0.0.1:kServerPort, which the test plays (a FakeComPortServer there): a line
    /// the program paces itself. plugCamera is not called then.
    bool cameraOnServer = false;
    /// The program may have at most this many files open (RLIMIT_NOFILE), its standard streams
    /// included; it inherits no other.
    std::optional<unsigned> openFileLimit;
    /// The program runs as a user who is not root, whoever runs the test: when that is root, as
    /// kUnprivilegedUser, given the run's folder and the terminal's slave as a login would give
    /// them; the port stays root's, as a device node is.
    bool unprivileged = false;
  };
  void start(const StartOptions& options);
  void start() { start(StartOptions{}); }
  /// The program's process (or the shell's, with underShell).
  pid_t pid() const { return pid_; }
  /// The process has not ended (it may be stopped).
  bool running() const;
  /// The process group in the terminal's foreground: the program's, also under a shell, where it
  /// is its own job.
  pid_t foregroundJob() const;
  /// Reads the screen until a row shows the text; false when the patience ran out.
  bool waitForScreen(std::string_view text);
  /// Reads the output for that long.
  void readFor(std::chrono::milliseconds duration);
  /// Reads the output until none has come for `quietMs` (or for the patience, at the most).
  void readUntilQuiet(int quietMs = 250);
  /// Reads the output until it holds the text from `from` on; false when the patience ran out.
  bool waitForOutput(std::string_view text, std::size_t from = 0);
  void type(std::string_view bytes);
  /// Waits for the end, reading the screen; with `typing`, types a key now and then, to answer
  /// "Hit any key". An end that does not come within the patience kills the process. The
  /// program's standard error must hold nothing but the line of a fatal end then: a sanitizer's
  /// report would be there.
  ProcessEnd waitForEnd(bool typing = false);
  /// What the program wrote to its standard error (a file).
  std::string standardError() const;
  /// Closes the terminal's master: the terminal hangs up and the program gets SIGHUP.
  void hangUp();
  /// The terminal's output is no longer read, so that once its buffer is full it takes no more
  /// of the program's output; the end (waitForEnd) reads it again.
  void stopReading();
  /// The terminal's output is read again.
  void startReading() { reading_ = true; }
  /// The terminal's buffer takes no more of the program's output.
  bool terminalOutputFull() const;
  /// Waits until the program takes no more of its endless input (StartOptions::endlessInput)
  /// for a while. False when the patience ran out.
  bool waitForEndlessInputToStall();
  /// Gives the terminal a new window size, which sends SIGWINCH to its foreground job.
  void resize(int rows, int columns);

  // The terminal.
  const termios& terminalSettingsAtStart() const { return terminalAtStart_; }
  termios terminalSettings() const;
  /// Sets the terminal as a shell does when a job of it stops.
  void setTerminalSettings(const termios& settings);
  /// What a shell would read from the terminal now: the settings it has at start with canonical
  /// input and echo off, as a line editor (readline) sets them, and a read that does not wait.
  /// The settings at start are left on the terminal.
  std::string shellReads();
  /// The terminal is in raw mode now: no canonical input, no echo.
  bool terminalIsRaw() const;
  /// Reads the screen until terminalIsRaw() is `raw`; false when the patience ran out.
  bool waitForRawTerminal(bool raw = true);
  /// The bells (BEL, 7) in the output so far.
  std::size_t bells() const;
  const std::string& output() const { return output_; }
  const terminal::VtScreen& screen() const { return screen_; }
  /// The screen model starts again blank, so that only what is drawn from now on shows.
  void forgetScreen();
  /// The screen shows the text in one of its rows.
  bool screenShows(std::string_view text) const;

  /// The value of a field of /proc/PID/status (VmRSS, ...), in its own unit.
  long procStatus(std::string_view field) const;
  /// The number of files the program has open.
  int openFiles() const;
  /// What the program's file descriptor `fd` refers to ("/dev/null", ...); empty when not open.
  std::string openFile(int fd) const;
  /// The processor time the process of the program (foregroundJob) has used, all its threads
  /// together, in seconds.
  double processorSeconds() const;
  /// Waits until the program's process is stopped (SIGSTOP, SIGTSTP); false when the patience
  /// ran out.
  bool waitForStopped() const;

 private:
  /// In the child: the program as the job of a shell that keeps the session.
  [[noreturn]] void runAsJobOfShell(const std::string& program) const;
  void startFeeder(const int (&feed)[2], const std::string& text);
  void readOutput(int timeoutMs);

  std::filesystem::path directory_;
  runtime::FileDescriptor terminalMaster_;
  runtime::FileDescriptor terminalSlave_;
  std::string terminalSlavePath_;
  termios terminalAtStart_{};
  runtime::FileDescriptor cameraMaster_;
  runtime::FileDescriptor cameraSlave_;
  pid_t pid_ = -1;
  pid_t feeder_ = -1;  ///< the process that writes StartOptions::endlessInput
  using FedBytes = std::atomic<std::uint64_t>;
  FedBytes* fed_ = nullptr;  ///< how many bytes it wrote, in memory shared with it
  bool reading_ = true;
  std::string output_;
  terminal::VtScreen screen_;
};

/// Same settings, field by field (the speeds included).
bool sameSettings(const termios& a, const termios& b);

}  // namespace viewpost::faults
