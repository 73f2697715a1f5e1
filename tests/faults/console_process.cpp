/*
 * Runs the console program as a child process on a pseudo-terminal, with a second pseudo-terminal
 * standing in for the camera's serial port, and lets a test disturb either side and watch what
 * happens. The constructor makes a temporary folder and the terminal, a camera is plugged in as a
 * link in that folder, and start forks the program there. From then on the test has to keep
 * draining the terminal, so the waiting loops read output while they poll. What is read collects
 * as raw bytes and also feeds an emulated screen, and the checks search one or the other.
 * waitForEnd collects the exit status and the last output, and the destructor ends whatever still
 * runs before it removes the folder.
 */
#include "tests/faults/console_process.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <new>
#include <sstream>

#if !defined(VIEWPOST_FAULT_PROGRAM) || !defined(VIEWPOST_FAULT_SERVER_PROGRAM)
#error "the build names the programs under test in VIEWPOST_FAULT_PROGRAM and ..._SERVER_PROGRAM"
#endif

namespace viewpost::faults {
namespace {

using Clock = std::chrono::steady_clock;

// Both the size given to the terminal and that of the emulated screen. The two have to agree, or
// the program's cursor movements would land on other rows than the ones searched.
constexpr int kRows = 30;
constexpr int kColumns = 80;
/// The relative path the test build of the program opens as its first serial port.
constexpr const char* kPortLink = "com1";
/// Where the program's standard error goes: a sanitizer's report, should there be one.
constexpr const char* kErrorsFile = "stderr";

}  // namespace

// Compares the members one by one: flags, both speeds and every control character. The line
// discipline in c_line is not compared.
bool sameSettings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && cfgetispeed(&a) == cfgetispeed(&b) &&
         cfgetospeed(&a) == cfgetospeed(&b) &&
         std::equal(std::begin(a.c_cc), std::end(a.c_cc), std::begin(b.c_cc));
}

// A constructor cannot use the ASSERT macros, which return a value-less result from a void
// function, so each failure is recorded and the rest of the setup is left out. The object then
// exists with empty descriptors.
ConsoleProcess::ConsoleProcess() : screen_(terminal::makeVtScreen(kRows, kColumns)) {
  std::string pattern = (std::filesystem::temp_directory_path() / "viewpost-fault-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    ADD_FAILURE() << "no temporary directory";
    return;
  }
  directory_ = pattern;
  support::Pty terminal = support::openPty(support::WindowSize{kRows, kColumns});
  if (!terminal.master) {
    ADD_FAILURE() << "no pseudo-terminal for the console";
    return;
  }
  terminalMaster_ = std::move(terminal.master);
  terminalSlavePath_ = std::move(terminal.slavePath);
  // The test holds the slave side open for its whole life, so the settings can still be read after
  // the program has closed its own. O_NOCTTY keeps it from becoming the test's controlling
  // terminal.
  terminalSlave_.reset(::open(terminalSlavePath_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!terminalSlave_ || ::tcgetattr(terminalSlave_.get(), &terminalAtStart_) != 0)
    ADD_FAILURE() << "cannot read the settings of " << terminalSlavePath_;
}

// The processes go first: the program may still be using the folder, and the feeder writes to it
// through a pipe and counts in the shared memory.
ConsoleProcess::~ConsoleProcess() {
  support::endChild(pid_);
  support::endChild(feeder_);
  if (fed_ != nullptr)
    ::munmap(fed_, sizeof(FedBytes));
  std::error_code ignored;
  if (!directory_.empty())
    std::filesystem::remove_all(directory_, ignored);
}

// Sets up the port before the program sees it: raw, so bytes pass unchanged and without echo, at
// 4800 baud. The link in the run folder comes last and is what makes the port appear. The master
// is non-blocking, which cameraReadsNow relies on to stop.
void ConsoleProcess::plugCamera() {
  support::Pty camera = support::openPty(std::nullopt, O_NONBLOCK);
  ASSERT_TRUE(camera.master);
  cameraMaster_ = std::move(camera.master);
  const std::string& slavePath = camera.slavePath;
  cameraSlave_.reset(::open(slavePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  ASSERT_TRUE(cameraSlave_);
  termios settings{};
  ASSERT_EQ(::tcgetattr(cameraSlave_.get(), &settings), 0);
  cfmakeraw(&settings);
  cfsetispeed(&settings, B4800);
  cfsetospeed(&settings, B4800);
  settings.c_cflag &= ~HUPCL;  // so that the program is seen to set it
  ASSERT_EQ(::tcsetattr(cameraSlave_.get(), TCSANOW, &settings), 0);
  std::filesystem::create_symlink(slavePath, directory_ / kPortLink);
}

// Closing the master hangs up the line for whoever has the slave open. The link stays in the
// folder.
void ConsoleProcess::unplugCamera() {
  cameraMaster_.reset();
}

// Returns at most count bytes and leaves later ones on the line for the next call. When the
// patience runs out it returns what came so far, so callers compare the content or the size.
Bytes ConsoleProcess::cameraReads(std::size_t count) {
  Bytes bytes;
  const auto deadline = Clock::now() + kPatience;
  while (bytes.size() < count && Clock::now() < deadline) {
    pollfd ready{cameraMaster_.get(), POLLIN, 0};
    // Waits in slices of 20 ms, because a program blocked on a full terminal would never get round
    // to writing to the camera.
    if (::poll(&ready, 1, 20) <= 0) {
      readOutput(0);  // keep the screen flowing while the program writes the line
      continue;
    }
    std::uint8_t buffer[512];
    const ssize_t got =
        ::read(cameraMaster_.get(), buffer, std::min(sizeof buffer, count - bytes.size()));
    if (got > 0)
      bytes.insert(bytes.end(), buffer, buffer + got);
  }
  return bytes;
}

Bytes ConsoleProcess::cameraReadsNow() {
  Bytes bytes;
  std::uint8_t buffer[4096];
  // With nothing left the non-blocking read gives -1, which ends the loop; so does a hang-up.
  for (ssize_t got; (got = ::read(cameraMaster_.get(), buffer, sizeof buffer)) > 0;)
    bytes.insert(bytes.end(), buffer, buffer + got);
  return bytes;
}

void ConsoleProcess::cameraWrites(const Bytes& bytes) {
  // The master does not block, so a write larger than the line has room for comes back short and
  // fails the test here.
  ASSERT_EQ(::write(cameraMaster_.get(), bytes.data(), bytes.size()), ssize_t(bytes.size()));
}

termios ConsoleProcess::portSettings() const {
  termios settings{};
  EXPECT_EQ(::tcgetattr(cameraSlave_.get(), &settings), 0);
  return settings;
}

void ConsoleProcess::start(const StartOptions& options) {
  // pid_ is negative until the program is started, and each object runs one program only.
  ASSERT_LT(pid_, 0) << "started twice";
  // Everything the child needs is made before the fork: after it, only plain system calls.
  const std::string program = !options.program.empty() ? options.program
                               : options.cameraOnServer  ? VIEWPOST_FAULT_SERVER_PROGRAM
                                                         : VIEWPOST_FAULT_PROGRAM;
  const std::string directory = directory_.string();
  sigset_t blocked;
  sigemptyset(&blocked);
  for (const int signal : options.blockedSignals)
    sigaddset(&blocked, signal);
  support::ChildTerminal terminal;
  terminal.slavePath = terminalSlavePath_;
  terminal.controlling = !options.noControllingTerminal;
  // The test's ends of the terminals are its own; a child that keeps one would keep the
  // terminal from hanging up (they are closed at exec anyway, but the shell does not exec).
  terminal.closed = {terminalMaster_.get(), terminalSlave_.get(), cameraMaster_.get(),
                     cameraSlave_.get()};
  // Both ends stay -1 unless endless input is asked for. The program must not keep the writing
  // end, or it would itself be a writer of the pipe it reads.
  int feed[2] = {-1, -1};
  if (!options.endlessInput.empty()) {
    ASSERT_EQ(::pipe2(feed, O_CLOEXEC), 0);
    terminal.closed.push_back(feed[1]);
  }
  runtime::FileDescriptor input;
  // One source is chosen, in this order: a named file, the endless feed, a pipe without a reader.
  // With none of them the input is left to the terminal's default, and standardInputClosed further
  // down overrides them all.
  if (options.standardInput) {
    input.reset(::open(options.standardInput->c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(input) << *options.standardInput;
    terminal.input = input.get();
  } else if (feed[0] >= 0) {
    terminal.input = feed[0];
  } else if (options.standardInputWithoutReader) {
    // The program gets the writing end of a pipe whose reading end is closed: a descriptor that is
    // open but cannot be read, and that poll reports as an error.
    int pipe[2];
    ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
    ::close(pipe[0]);
    input.reset(pipe[1]);
    terminal.input = input.get();
  }
  if (options.standardInputClosed)
    terminal.input = support::kClosedStream;
  runtime::FileDescriptor output;
  if (options.standardOutput) {
    output.reset(
        ::open(options.standardOutput->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    ASSERT_TRUE(output) << *options.standardOutput;
    terminal.output = output.get();
  }
  if (options.standardOutputClosed)
    terminal.output = support::kClosedStream;
  const runtime::FileDescriptor errors(
      ::open((directory_ / kErrorsFile).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  ASSERT_TRUE(errors);
  terminal.errors = errors.get();
  // Dropping privileges needs root; for any other user the option changes nothing. The folder and
  // the terminal change owner first, since the program must be able to create files in the one and
  // reopen the other.
  const bool dropRoot = options.unprivileged && ::geteuid() == 0;
  if (dropRoot) {
    ASSERT_EQ(::chown(directory.c_str(), kUnprivilegedUser, kUnprivilegedGroup), 0) << directory;
    ASSERT_EQ(::chown(terminalSlavePath_.c_str(), kUnprivilegedUser, kUnprivilegedGroup), 0)
        << terminalSlavePath_;
  }
  pid_ = support::startProgram(terminal, {{program}, std::nullopt}, [&] {
    ::sigprocmask(SIG_SETMASK, &blocked, nullptr);
    // The signals that dump core end the program too; a core of each would only take time.
    rlimit core{0, 0};
    // The limit stays 0 unless a core is wanted; then the soft limit rises to the hard one, which
    // needs no privilege.
    if (options.dumpCore && ::getrlimit(RLIMIT_CORE, &core) == 0)
      core.rlim_cur = core.rlim_max;
    ::setrlimit(RLIMIT_CORE, &core);
    // The port's name is relative, so the program finds the link only from this folder.
    if (::chdir(directory.c_str()) != 0)
      ::_exit(support::kNoStreamsStatus);
    // RLIMIT_NOFILE bounds the descriptor numbers, not how many are open. Closing everything from
    // 3 up first makes the limit exact: with a limit of 5 the program can open just 3 and 4.
    if (options.openFileLimit) {
      ::close_range(3, ~0U, 0);
      const rlimit files{*options.openFileLimit, *options.openFileLimit};
      if (::setrlimit(RLIMIT_NOFILE, &files) != 0)
        ::_exit(125);
    }
    // The user goes last: once the process is no longer root it may not change its groups.
    if (dropRoot && (::setgroups(0, nullptr) != 0 || ::setgid(kUnprivilegedGroup) != 0 ||
                     ::setuid(kUnprivilegedUser) != 0))
      ::_exit(125);
    // Does not return: this process stays on as the shell, and the program is its child. pid_ is
    // then the shell's, and foregroundJob finds the program.
    if (options.underShell)
      runAsJobOfShell(program);
  });
  ASSERT_GE(pid_, 0);
  // The feeder is forked after the program, and the test then closes its own copies of both ends,
  // which leaves the program as the pipe's reader and the feeder as its writer.
  if (feed[0] >= 0)
    startFeeder(feed, options.endlessInput);
}

// Acts as a job-control shell in the forked child: starts the program in a process group of its
// own, gives that group the terminal, waits for it and passes its status on.
void ConsoleProcess::runAsJobOfShell(const std::string& program) const {
  const char* const argv[] = {program.c_str(), nullptr};
  // This process is the shell: it keeps the session and takes the hang-up's SIGHUP itself.
  ::signal(SIGHUP, SIG_IGN);
  const pid_t job = ::fork();
  if (job < 0)
    ::_exit(123);
  if (job == 0) {
    // A job of its own in the foreground, with SIGHUP at its default, as a shell starts one.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // killing the shell ends the job too
    ::setpgid(0, 0);
    ::signal(SIGTTOU, SIG_IGN);
    // The slave is opened anew by its path because the test's descriptors are closed in this
    // process. SIGTTOU is ignored meanwhile, since tcsetpgrp from a background group, which this
    // has just become, would otherwise stop the job.
    const int terminal = ::open(terminalSlavePath_.c_str(), O_RDWR);
    ::tcsetpgrp(terminal, ::getpid());
    ::close(terminal);
    ::signal(SIGTTOU, SIG_DFL);
    ::signal(SIGHUP, SIG_DFL);
    ::execv(program.c_str(), const_cast<char* const*>(argv));
    ::_exit(support::kNoProgramStatus);
  }
  int status = 0;
  // Repeats a wait that a signal interrupted. The status is then passed on as shells do: a program
  // ended by SIGTERM (15) makes this process exit with 143, so waitForEnd reports an exit and not
  // a signal.
  while (::waitpid(job, &status, 0) < 0) {
  }
  ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
}

void ConsoleProcess::startFeeder(const int (&feed)[2], const std::string& text) {
  // The count of bytes written is shared with the feeding process.
  void* shared =
      ::mmap(nullptr, sizeof(FedBytes), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (shared == MAP_FAILED) {
    ADD_FAILURE() << "no memory to share with the process that feeds the standard input";
    return;
  }
  // The counter is constructed before the fork, so both processes start from the same object at 0.
  // It is atomic because one adds while the other loads.
  fed_ = new (shared) FedBytes(0);
  feeder_ = ::fork();
  if (feeder_ < 0) {
    ADD_FAILURE() << "no process to feed the standard input";
  } else if (feeder_ == 0) {
    // Writes until the program has gone: then the write fails, or SIGPIPE ends this.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::signal(SIGPIPE, SIG_DFL);
    // Copies inherited over the fork would spoil the test: with a terminal master open here,
    // hangUp would not hang up, and with the pipe's reading end open here, the write would block
    // for good instead of failing once the program has gone.
    for (const int fd : {terminalMaster_.get(), terminalSlave_.get(), cameraMaster_.get(),
                         cameraSlave_.get(), feed[0]}) {
      if (fd >= 0)
        ::close(fd);
    }
    for (;;) {
      // Blocks while the pipe is full. The count then stands still, which is what
      // waitForEndlessInputToStall looks for.
      const ssize_t written = ::write(feed[1], text.data(), text.size());
      if (written > 0)
        fed_->fetch_add(static_cast<std::uint64_t>(written));
      else if (written < 0 && errno != EINTR)
        ::_exit(0);
    }
  }
  ::close(feed[0]);
  ::close(feed[1]);
}

void ConsoleProcess::readOutput(int timeoutMs) {
  if (!terminalMaster_ || !reading_) {
    ::poll(nullptr, 0, timeoutMs);  // the time a read would have waited, so loops keep pace
    return;
  }
  // The new bytes are appended to output_, and only they go to the screen: with 1000 bytes held
  // after a read of 40, feeding starts at offset 960. Feeding older bytes again would repeat their
  // cursor movements.
  const std::size_t got = support::readSome(terminalMaster_.get(), output_, timeoutMs);
  if (got > 0)
    terminal::feed(screen_, std::string_view(output_).substr(output_.size() - got));
}

// Starts a blank screen but keeps output_, so waitForOutput and bells still cover everything since
// the start.
void ConsoleProcess::forgetScreen() {
  screen_ = terminal::makeVtScreen(kRows, kColumns);
}

// Rows count from 1, and the text must stand within one row; a text that wraps onto the next is
// not found.
bool ConsoleProcess::screenShows(std::string_view text) const {
  for (int row = 1; row <= kRows; ++row) {
    if (terminal::shownRow(screen_, row).find(text) != std::string::npos)
      return true;
  }
  return false;
}

bool ConsoleProcess::waitForScreen(std::string_view text) {
  const auto deadline = Clock::now() + kPatience;
  while (!screenShows(text)) {
    if (Clock::now() > deadline)
      return false;
    readOutput(20);
  }
  return true;
}

// Searches the raw bytes, escape sequences included, from an offset into output_. Passing the size
// output_ had before an action finds only what came after it.
bool ConsoleProcess::waitForOutput(std::string_view text, std::size_t from) {
  const auto deadline = Clock::now() + kPatience;
  while (output_.find(text, from) == std::string::npos) {
    if (Clock::now() > deadline)
      return false;
    readOutput(20);
  }
  return true;
}

void ConsoleProcess::readFor(std::chrono::milliseconds duration) {
  const auto until = Clock::now() + duration;
  while (Clock::now() < until)
    readOutput(10);
}

void ConsoleProcess::readUntilQuiet(int quietMs) {
  const auto deadline = Clock::now() + kPatience;
  // Starting from npos, which no size equals, makes the first read certain. The loop ends when a
  // whole quietMs brings nothing: 500 bytes growing to 520 calls for another read, and 520 staying
  // 520 ends it.
  for (std::size_t before = std::string::npos;
       before != output_.size() && Clock::now() < deadline;) {
    before = output_.size();
    readOutput(quietMs);
  }
}

void ConsoleProcess::type(std::string_view bytes) {
  ASSERT_EQ(::write(terminalMaster_.get(), bytes.data(), bytes.size()), ssize_t(bytes.size()));
}

// With typing set, a key goes in every 100 ms, since one pressed before the program waits for it
// may be lost. The output is read all the while, so that the program cannot hang on a full
// terminal.
ProcessEnd ConsoleProcess::waitForEnd(bool typing) {
  auto nextKey = Clock::now();
  std::optional<int> status = support::waitForEnd(pid_, Clock::now() + kPatience, [&] {
    if (typing && terminalMaster_ && Clock::now() >= nextKey) {
      [[maybe_unused]] const ssize_t written = ::write(terminalMaster_.get(), "k", 1);
      nextKey = Clock::now() + std::chrono::milliseconds(100);
    }
    readOutput(10);
  });
  // Past the deadline the program is killed and its status collected all the same, so the result
  // below is that of the kill.
  if (!status) {
    ADD_FAILURE() << "the program did not end; killed";
    status = support::endChild(pid_);
  }
  // Taken before the last output is read, so that the quiet time waited for there does not count
  // as the program's.
  const Clock::time_point endedAt = Clock::now();
  // Undoes stopReading, or the tail of the output would never be collected.
  reading_ = true;
  // The program writes there only the one line of a fatal end; a sanitizer writes its reports
  // there.
  const std::string errors = standardError();
  EXPECT_TRUE(errors.empty() ||
              (errors.starts_with("viewpost: ") && errors.find('\n') == errors.size() - 1))
      << errors;
  // The last of the output. A pseudo-terminal hands what was written on to its other side a
  // moment later, later still on a loaded machine: read until it has been quiet for a while.
  readUntilQuiet();
  if (WIFEXITED(*status))
    return {true, WEXITSTATUS(*status), false, endedAt};
  return {false, WIFSIGNALED(*status) ? WTERMSIG(*status) : -1,
          WIFSIGNALED(*status) && WCOREDUMP(*status), endedAt};
}

bool ConsoleProcess::running() const {
  return support::running(pid_);
}

std::string ConsoleProcess::standardError() const {
  std::ifstream file(directory_ / kErrorsFile, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Only the closing of the last master descriptor hangs a terminal up, hence the care that no child
// keeps one. Afterwards readOutput merely waits.
void ConsoleProcess::hangUp() {
  terminalMaster_.reset();
}

// Output now piles up in the terminal until the program's writes block, which terminalOutputFull
// can tell.
void ConsoleProcess::stopReading() {
  reading_ = false;
}

bool ConsoleProcess::terminalOutputFull() const {
  // A pseudo-terminal's slave is writable while its master's side has room for more.
  pollfd writable{terminalSlave_.get(), POLLOUT, 0};
  return ::poll(&writable, 1, 0) == 0;
}

bool ConsoleProcess::waitForEndlessInputToStall() {
  if (fed_ == nullptr)
    return false;
  constexpr auto kStill = std::chrono::milliseconds(300);
  const auto deadline = Clock::now() + kPatience;
  // Compares the count with that of 300 ms before: still growing means the program, or the pipe's
  // buffer, keeps taking input. Output is read meanwhile, so a stall does not come from a full
  // terminal unless reading was stopped.
  for (std::uint64_t before = fed_->load(); Clock::now() < deadline;) {
    readFor(kStill);
    const std::uint64_t now = fed_->load();
    if (now == before)
      return true;
    before = now;
  }
  return false;
}

// Only the terminal changes size; the emulated screen keeps its 30 rows of 80 columns.
void ConsoleProcess::resize(int rows, int columns) {
  EXPECT_TRUE(support::setWindowSize(
      terminalMaster_.get(),
      {static_cast<unsigned short>(rows), static_cast<unsigned short>(columns)}));
}

// Under a shell this is the program itself: it leads its own process group, so the group's number
// is its process id. Without an answer from the terminal pid_ serves.
pid_t ConsoleProcess::foregroundJob() const {
  // The master answers for its slave, whose session the test is not in.
  pid_t group = -1;
  if (!terminalMaster_ || ::ioctl(terminalMaster_.get(), TIOCGPGRP, &group) != 0)
    return pid_;
  return group;
}

termios ConsoleProcess::terminalSettings() const {
  termios settings{};
  EXPECT_EQ(::tcgetattr(terminalSlave_.get(), &settings), 0);
  return settings;
}

void ConsoleProcess::setTerminalSettings(const termios& settings) {
  EXPECT_EQ(::tcsetattr(terminalSlave_.get(), TCSANOW, &settings), 0);
}

// Returns the input the program left unread, as the next shell would get it. Line mode is off so
// that bytes without a newline count too, and VMIN and VTIME of 0 make read return at once when
// nothing is left. TCSANOW matters: a flushing change would discard that input. The terminal ends
// with its starting settings, so check what the program left before calling this.
std::string ConsoleProcess::shellReads() {
  termios lineEditor = terminalAtStart_;
  lineEditor.c_lflag &= ~(ICANON | ECHO);
  lineEditor.c_cc[VMIN] = 0;
  lineEditor.c_cc[VTIME] = 0;
  setTerminalSettings(lineEditor);
  std::string read;
  char buffer[256];
  for (ssize_t got; (got = ::read(terminalSlave_.get(), buffer, sizeof buffer)) > 0;)
    read.append(buffer, static_cast<std::size_t>(got));
  setTerminalSettings(terminalAtStart_);
  return read;
}

// Both flags must be off; a terminal with only one of them cleared does not count as raw.
bool ConsoleProcess::terminalIsRaw() const {
  return (terminalSettings().c_lflag & (ICANON | ECHO)) == 0;
}

bool ConsoleProcess::waitForRawTerminal(bool raw) {
  const auto deadline = Clock::now() + kPatience;
  while (terminalIsRaw() != raw) {
    if (Clock::now() > deadline)
      return false;
    readOutput(10);
  }
  return true;
}

std::size_t ConsoleProcess::bells() const {
  return static_cast<std::size_t>(std::count(output_.begin(), output_.end(), '\a'));
}

// Reads the process pid_, which under a shell is the shell. The number is taken as decimal up to
// the first other character, so a value of "1234 kB" gives 1234. Without such a field or process
// the result is -1.
long ConsoleProcess::procStatus(std::string_view field) const {
  std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
  const std::string prefix = std::string(field) + ":";
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(prefix))
      return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
  }
  return -1;
}

int ConsoleProcess::openFiles() const {
  int count = 0;
  std::error_code error;
  for (std::filesystem::directory_iterator entry("/proc/" + std::to_string(pid_) + "/fd", error);
       !error && entry != std::filesystem::directory_iterator(); entry.increment(error))
    ++count;
  return error ? -1 : count;
}

}  // namespace viewpost::faults

namespace viewpost::faults {
namespace {

/// The fields of /proc/PID/stat after the command's name, the process state first.
std::vector<std::string> statFields(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  const std::string stat(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>{});
  // The name is in parentheses and may hold blanks and parentheses of its own.
  const std::size_t nameEnd = stat.rfind(')');
  std::vector<std::string> fields;
  if (nameEnd == std::string::npos)
    return fields;
  // The state is the file's third field and lands at index 0, so field n is found at index n - 3.
  std::istringstream rest(stat.substr(nameEnd + 1));
  for (std::string field; rest >> field;)
    fields.push_back(field);
  return fields;
}

}  // namespace

// The target of the descriptor's link under /proc, or an empty string when it is not open or the
// process has gone.
std::string ConsoleProcess::openFile(int fd) const {
  std::error_code error;
  const auto target = std::filesystem::read_symlink(
      "/proc/" + std::to_string(foregroundJob()) + "/fd/" + std::to_string(fd), error);
  return error ? std::string() : target.string();
}

double ConsoleProcess::processorSeconds() const {
  // Fields 14 and 15 of the file, user and system time in clock ticks; 11 and 12 here.
  const std::vector<std::string> fields = statFields(foregroundJob());
  if (fields.size() < 14) {
    ADD_FAILURE() << "no processor time of process " << foregroundJob();
    return 0;
  }
  // User and system time together: with 100 ticks a second, 12 and 3 ticks make 0.15 seconds.
  const double ticks =
      std::strtod(fields[11].c_str(), nullptr) + std::strtod(fields[12].c_str(), nullptr);
  return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

bool ConsoleProcess::waitForStopped() const {
  const auto deadline = Clock::now() + kPatience;
  for (;;) {
    const std::vector<std::string> fields = statFields(foregroundJob());
    // T is the state of a process stopped by a signal. The output is not read here, so the program
    // must be able to reach its stop without more room in the terminal.
    if (!fields.empty() && fields[0] == "T")
      return true;
    if (Clock::now() > deadline)
      return false;
    ::poll(nullptr, 0, 10);
  }
}

}  // namespace viewpost::faults
