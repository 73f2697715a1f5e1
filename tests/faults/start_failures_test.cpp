// The viewpost executable where it cannot start its work: no controlling terminal, a port that
// another program holds (by flock, in exclusive mode, by a lock file) or this user may not open,
// and too few file descriptors to open the terminal or the port. Each end is the report's on the
// screen or standard output, and one line on standard error, written once the terminal is put
// back, that names what failed and why; the port is left as it was.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>

#include "tests/faults/console_process.h"

namespace viewpost::faults {
namespace {

// A sanitizer's run-time takes descriptors of its own at start and to check memory, so under one
// the program cannot be held to a few.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kDescriptorsCanBeCounted = false;
#else
constexpr bool kDescriptorsCanBeCounted = true;
#endif

// Linked dynamically, the program does not even begin under a limit that leaves no descriptor
// beyond the standard streams: the loader finds none to open the shared libraries with, and ends
// the start with its own message before any of the program's code runs.
constexpr bool kProgramLinkedStatically = VIEWPOST_FAULT_PROGRAM_STATIC;
constexpr unsigned kStandardStreams = 3;

constexpr std::string_view kHitAnyKey = "Hit any key to return to system";

/// Where the ends reach: the address prompt, after which the line fails to open, or not even
/// the screen.
enum class Reaches { Prompt, NoScreen };

struct FailedStart {
  const char* name;
  /// Given the port (com1 in the run's folder) before the program starts; returns a descriptor
  /// to hold until the end, or -1.
  std::function<int(const std::string& port)> arrange;
  ConsoleProcess::StartOptions options;
  Reaches reaches;
  int status;
  std::string_view report;  // the start of the report's line
  std::string_view line;    // on standard error, "%PID%" the test's pid where it holds the port
};

void PrintTo(const FailedStart& start, std::ostream* out) {
  *out << start.name;
}

int nothing(const std::string&) {
  return -1;
}

int openPort(const std::string& port) {
  return ::open(port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
}

/// Makes the port the user's that the program runs as with StartOptions::unprivileged, read and
/// write for that user only, as a device node of the group dialout is for its members.
void giveToTheUnprivilegedUser(const std::string& port) {
  const bool root = ::geteuid() == 0;
  EXPECT_EQ(::chown(port.c_str(), root ? ConsoleProcess::kUnprivilegedUser : ::geteuid(),
                    root ? ConsoleProcess::kUnprivilegedGroup : ::getegid()),
            0);
  EXPECT_EQ(::chmod(port.c_str(), 0600), 0);
}

/// The lock file that minicom keeps while it has the port, in the folder of lock files that the
/// test build of the program reads (lock, beside the port), naming the test's own process.
int keepLockFile(const std::string& port) {
  const std::filesystem::path folder = std::filesystem::path(port).parent_path() / "lock";
  std::filesystem::create_directory(folder);
  std::ofstream(folder / "LCK..com1") << "      " << ::getpid() << "\n";
  return -1;
}

ConsoleProcess::StartOptions withoutControllingTerminal() {
  ConsoleProcess::StartOptions options;
  options.noControllingTerminal = true;
  return options;
}

ConsoleProcess::StartOptions unprivileged() {
  ConsoleProcess::StartOptions options;
  options.unprivileged = true;
  return options;
}

ConsoleProcess::StartOptions withFileLimit(unsigned limit) {
  ConsoleProcess::StartOptions options;
  options.openFileLimit = limit;
  return options;
}

/// What a start that leaves the terminal no descriptor says on standard error.
constexpr const char* kTerminalOutOfFiles =
    "viewpost: Illegal function call: the terminal cannot be used: too many open files "
    "(EMFILE)\n";

const FailedStart kFailedStarts[] = {
    {"NoControllingTerminal", nothing, withoutControllingTerminal(), Reaches::NoScreen, 5,
     "Illegal function call in module VIEWPOST",
     "viewpost: Illegal function call: no controlling terminal (started from cron, a service or "
     "setsid?)\n"},
    {"PortLockedByAnotherProgram",
     [](const std::string& port) {
       const int holder = openPort(port);
       EXPECT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
       return holder;
     },
     {},
     Reaches::Prompt,
     68,
     "Device unavailable in module VIEWPOST",
     "viewpost: Device unavailable: com1: held by another program (flock): viewpost_tests, pid "
     "%PID%\n"},
    // Root opens a port in exclusive mode too, and is refused it all the same.
    {"PortInExclusiveModeOfAnotherProgram",
     [](const std::string& port) {
       const int holder = openPort(port);
       EXPECT_EQ(::ioctl(holder, TIOCEXCL), 0);
       return holder;
     },
     {},
     Reaches::Prompt,
     68,
     "Device unavailable in module VIEWPOST",
     "viewpost: Device unavailable: com1: held by another program (TIOCEXCL)\n"},
    // Any other user's open() is refused it at once (EBUSY).
    {"PortInExclusiveModeOfAnotherProgramToAUserWhoIsNotRoot",
     [](const std::string& port) {
       giveToTheUnprivilegedUser(port);
       const int holder = openPort(port);
       EXPECT_EQ(::ioctl(holder, TIOCEXCL), 0);
       return holder;
     },
     unprivileged(), Reaches::Prompt, 68, "Device unavailable in module VIEWPOST",
     "viewpost: Device unavailable: com1: held by another program (TIOCEXCL)\n"},
    {"PortWithTheLockFileOfARunningProgram",
     keepLockFile,
     {},
     Reaches::Prompt,
     68,
     "Device unavailable in module VIEWPOST",
     "viewpost: Device unavailable: com1: held by another program (lock file lock/LCK..com1): "
     "viewpost_tests, pid %PID%\n"},
    // Root opens any device, whatever its mode: the program runs as another user then.
    {"PortThisUserMayNotOpen",
     [](const std::string& port) {
       EXPECT_EQ(::chmod(port.c_str(), 0), 0);  // the link's target, the port itself
       return -1;
     },
     unprivileged(), Reaches::Prompt, 70, "Permission denied in module VIEWPOST",
     "viewpost: Permission denied: com1: the device may not be opened by this user (EACCES)\n"},
    // The loader needs one descriptor at a time and closes it again; then the signals' wake-up
    // pipe takes two where it can, the terminal one, and the port one. With four, the pipe is
    // left out (the program does without it) and the port finds none; with five, the pipe takes
    // what the terminal would. Neither is a missing device or terminal. With three or fewer
    // (the standard streams, or not even those) the terminal finds none, and the report's
    // write, which waits on descriptors that are open already, still gets it out.
    {"NoDescriptorAtAll", nothing, withFileLimit(0), Reaches::NoScreen, 5,
     "Illegal function call in module VIEWPOST",
     kTerminalOutOfFiles},
    {"OneDescriptor", nothing, withFileLimit(1), Reaches::NoScreen, 5,
     "Illegal function call in module VIEWPOST",
     kTerminalOutOfFiles},
    {"TwoDescriptors", nothing, withFileLimit(2), Reaches::NoScreen, 5,
     "Illegal function call in module VIEWPOST",
     kTerminalOutOfFiles},
    {"OnlyTheStandardStreams", nothing, withFileLimit(3), Reaches::NoScreen, 5,
     "Illegal function call in module VIEWPOST",
     kTerminalOutOfFiles},
    {"NoDescriptorLeftForThePort", nothing, withFileLimit(4), Reaches::Prompt, 68,
     "Device unavailable in module VIEWPOST",
     "viewpost: Device unavailable: com1: too many open files (EMFILE)\n"},
    {"NoDescriptorLeftForTheTerminal", nothing, withFileLimit(5), Reaches::NoScreen, 5,
     "Illegal function call in module VIEWPOST",
     kTerminalOutOfFiles},
};

class AStartThatFails : public ::testing::TestWithParam<FailedStart> {};

TEST_P(AStartThatFails, ReportsAndSaysOnStandardErrorWhatFailedAndWhy) {
  const FailedStart& start = GetParam();
  if (start.options.openFileLimit && !kDescriptorsCanBeCounted)
    GTEST_SKIP() << "the sanitizer's run-time needs descriptors of its own";
  if (start.options.openFileLimit && *start.options.openFileLimit <= kStandardStreams &&
      !kProgramLinkedStatically)
    GTEST_SKIP() << "linked dynamically, the program cannot load its libraries";
  ConsoleProcess run;
  run.plugCamera();
  const int held = start.arrange((run.directory() / "com1").string());
  const termios portBefore = run.portSettings();
  run.start(start.options);
  if (start.reaches == Reaches::Prompt) {
    ASSERT_TRUE(run.waitForScreen(kPrompt)) << run.output();
    if (start.options.unprivileged) {
      EXPECT_NE(run.procStatus("Uid"), 0) << "the program runs as root";
    }
    run.type("1\r");
    EXPECT_TRUE(run.waitForOutput(kHitAnyKey)) << run.output();
  }
  const ProcessEnd end = run.waitForEnd(/*typing=*/start.reaches == Reaches::Prompt);
  if (held >= 0)
    ::close(held);
  EXPECT_TRUE(end.exited);
  EXPECT_EQ(end.status, start.status);
  EXPECT_NE(run.output().find(start.report), std::string::npos) << run.output();
  // Without the terminal there is no console to ask a key of.
  EXPECT_EQ(run.output().find(kHitAnyKey) != std::string::npos, start.reaches == Reaches::Prompt);
  std::string line(start.line);
  if (const std::size_t pid = line.find("%PID%"); pid != std::string::npos)
    line.replace(pid, 5, std::to_string(::getpid()));
  EXPECT_EQ(run.standardError(), line);
  EXPECT_TRUE(sameSettings(run.portSettings(), portBefore));
  EXPECT_TRUE(sameSettings(run.terminalSettings(), run.terminalSettingsAtStart()));
  EXPECT_FALSE(run.screen().onAlternate);
  EXPECT_EQ(run.cameraReadsNow(), Bytes{});
}

INSTANTIATE_TEST_SUITE_P(Starts, AStartThatFails, ::testing::ValuesIn(kFailedStarts),
                         [](const auto& info) { return std::string(info.param.name); });

// What the start that finds a port this user may not open relies on: run as that user, the
// program reaches the camera through its folder and terminal as soon as the port is the user's,
// so that it is the port's mode alone that refuses it there.
TEST(AStartAsAUserWhoIsNotRoot, OpensAPortThatUserMayOpen) {
  ConsoleProcess run;
  run.plugCamera();
  giveToTheUnprivilegedUser((run.directory() / "com1").string());
  ConsoleProcess::StartOptions options;
  options.unprivileged = true;
  run.start(options);
  ASSERT_TRUE(run.waitForScreen(kPrompt)) << run.output();
  EXPECT_EQ(run.procStatus("Uid"),
            long(::geteuid() == 0 ? ConsoleProcess::kUnprivilegedUser : ::geteuid()));
  run.type("1\r");
  ASSERT_TRUE(run.waitForScreen(kHelp)) << run.output();
  run.type(kAltQ);
  const ProcessEnd end = run.waitForEnd();
  EXPECT_TRUE(end.exited);
  EXPECT_EQ(end.status, 0);
  EXPECT_EQ(run.standardError(), "");
}

}  // namespace
}  // namespace viewpost::faults
