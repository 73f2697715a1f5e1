// The viewpost executable ended by every signal there is, by faults of its own and by what its
// last-resort handlers catch, at the help screen while pan and zoom run. Every end leaves the
// terminal as it was (its settings, the main screen, the cursor shown) and the camera stopped:
// the wire holds the stops of pan and zoom after their starts.
//
// The faults of its own come from the build with planted faults (planted_faults.h), whose keys
// the console passes over.
#include <signal.h>
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "tests/faults/console_process.h"
#include "tests/faults/planted_faults.h"
#include "tests/faults/toggle_keys.h"

#ifndef VIEWPOST_PLANTED_FAULTS
#error "the build names the program with planted faults in VIEWPOST_PLANTED_FAULTS"
#endif

namespace viewpost::faults {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Indexes into kToggleKeys.
constexpr std::size_t kRight = 0;
constexpr std::size_t kZ = 2;

/// The stops that every end sends after Right and Z: pan's, then zoom's.
Bytes panAndZoomStops() {
  Bytes stops = kToggleKeys[kRight].packets[1];
  const Bytes& zoom = kToggleKeys[kZ].packets[1];
  stops.insert(stops.end(), zoom.begin(), zoom.end());
  return stops;
}

/// The wire holds whole stop packets of `stops` only (three bytes each), each of them at least
/// once.
void expectOnlyAndEveryStop(const Bytes& wire, const Bytes& stops) {
  constexpr std::size_t kStopLength = 3;
  ASSERT_EQ(wire.size() % kStopLength, 0u) << "a packet was cut";
  const auto packetAt = [](const Bytes& bytes, std::size_t at) {
    return Bytes(bytes.begin() + at, bytes.begin() + at + kStopLength);
  };
  std::vector<Bytes> expected, unseen;
  for (std::size_t at = 0; at < stops.size(); at += kStopLength)
    expected.push_back(packetAt(stops, at));
  unseen = expected;
  for (std::size_t at = 0; at < wire.size(); at += kStopLength) {
    const Bytes packet = packetAt(wire, at);
    EXPECT_NE(std::ranges::find(expected, packet), expected.end()) << "not a stop, at " << at;
    std::erase(unseen, packet);
  }
  EXPECT_TRUE(unseen.empty()) << unseen.size() << " stops never sent";
}

/// Starts the program, enters address 1 and starts pan and zoom.
void startPanAndZoom(ConsoleProcess& run, const ConsoleProcess::StartOptions& options = {}) {
  run.plugCamera();
  run.start(options);
  ASSERT_TRUE(run.waitForScreen(kPrompt)) << run.output();
  run.type("1\r");
  ASSERT_TRUE(run.waitForScreen(kHelp)) << run.output();
  for (const std::size_t key : {kRight, kZ}) {
    run.type(typedKey(kToggleKeys[key].key));
    ASSERT_EQ(run.cameraReads(3), kToggleKeys[key].packets[0]);
  }
}

/// The terminal after the end: the settings found before the run, the shell's screen.
void expectTerminalBack(const ConsoleProcess& run) {
  EXPECT_TRUE(sameSettings(run.terminalSettings(), run.terminalSettingsAtStart()));
  EXPECT_FALSE(run.screen().onAlternate) << "the alternate screen was not left";
  EXPECT_TRUE(run.screen().cursorVisible) << "the cursor was left hidden";
}

// The sanitizers turn cores off (their disable_coredump) for a process whose shadow memory maps
// terabytes; ThreadSanitizer also holds signals back and hands them to the handler in the order
// of their numbers.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kBuildLeavesCores = false;
#else
constexpr bool kBuildLeavesCores = true;
#endif
#if defined(__SANITIZE_THREAD__)
constexpr bool kSignalsComeAsSent = false;
#else
constexpr bool kSignalsComeAsSent = true;
#endif

// ---------------------------------------------------------------------------------------------
// Every signal from 1 to 64, sent from outside.

/// What a signal does to the program.
enum class Fate {
  Ends,    ///< the end of a signal from outside: status 128 + N, the stops sent
  Crash,   ///< the crash's end: killed by the signal, the stops sent
  GoesOn,  ///< nothing ends: the movements keep running, and Alt-Q still ends it
};

/// The fate of each signal, from signal(7): those whose default is to end the process end the
/// program (a core-dumping one from outside, too: SIGQUIT, SIGXCPU, SIGXFSZ), but the faults,
/// which are crashes, and SIGPIPE, which the program ignores. Those whose default is to be
/// ignored, and the job-control ones, end nothing: SIGTSTP, SIGTTIN and SIGTTOU find the
/// program's process group orphaned, as it is a session of its own, and stop nothing there.
/// glibc keeps 32 and 33: 32 still ends the process by default, 33 has glibc's own handler.
/// SIGKILL and SIGSTOP cannot be caught and are not here.
Fate fateOf(int number) {
  switch (number) {
    case SIGILL:
    case SIGTRAP:
    case SIGABRT:
    case SIGBUS:
    case SIGFPE:
    case SIGSEGV:
    case SIGSYS:
      return Fate::Crash;
    case SIGPIPE:
    case SIGCHLD:
    case SIGCONT:
    case SIGTSTP:
    case SIGTTIN:
    case SIGTTOU:
    case SIGURG:
    case SIGWINCH:
    case 33:
      return Fate::GoesOn;
    default:
      return Fate::Ends;
  }
}

std::string signalName(int number) {
  if (number >= SIGRTMIN)
    return "SIGRTMIN_" + std::to_string(number - SIGRTMIN);
  const char* abbreviation = ::sigabbrev_np(number);
  return abbreviation != nullptr ? std::string("SIG") + abbreviation
                                 : "Signal" + std::to_string(number);
}

class EverySignal : public ::testing::TestWithParam<int> {};

TEST_P(EverySignal, AtTheHelpScreenWithMovementsRunning) {
  const int number = GetParam();
  const Fate fate = fateOf(number);
  ConsoleProcess run;
  startPanAndZoom(run);
  if (HasFatalFailure())
    return;
  const auto sent = Clock::now();
  ASSERT_EQ(::kill(run.pid(), number), 0);
  if (fate == Fate::GoesOn) {
    run.readFor(200ms);
    EXPECT_TRUE(run.running()) << "the program ended";
    EXPECT_EQ(run.cameraReadsNow(), Bytes{}) << "a movement was stopped";
    run.type(kAltQ);
  }
  const ProcessEnd end = run.waitForEnd();
  switch (fate) {
    case Fate::Ends:
      EXPECT_TRUE(end.exited);
      EXPECT_EQ(end.status, 128 + number);
      // The program's own bound is 1.1 s, the stops included.
      EXPECT_LT(end.at - sent, 3s);
      break;
    case Fate::Crash:
      EXPECT_FALSE(end.exited);
      EXPECT_EQ(end.status, number) << "killed by another signal";
      EXPECT_LT(end.at - sent, 3s);
      break;
    case Fate::GoesOn:
      EXPECT_TRUE(end.exited);
      EXPECT_EQ(end.status, 0);
      break;
  }
  EXPECT_EQ(run.cameraReadsNow(), panAndZoomStops());
  EXPECT_EQ(run.standardError(), "");
  expectTerminalBack(run);
}

std::vector<int> signalsToSend() {
  std::vector<int> numbers;
  for (int number = 1; number <= SIGRTMAX; ++number) {
    if (number != SIGKILL && number != SIGSTOP)
      numbers.push_back(number);
  }
  return numbers;
}

INSTANTIATE_TEST_SUITE_P(FromOneTo64, EverySignal, ::testing::ValuesIn(signalsToSend()),
                         [](const auto& info) { return signalName(info.param); });

// Two signals sent one right after the other, both before the program's thread looks: the end
// is one end, stops and all, with the status of the first. When the kernel holds both before
// the program runs at all, it runs the handler of the higher number first (the one it takes
// second, in a frame on top of the other's), and the order they were sent in is lost; so the
// first sent here has the higher number, and the status is the same whichever way the kernel
// hands them over.
TEST(TwoSignalsAtOnce, EndAsTheFirstSays) {
  if (!kSignalsComeAsSent)
    GTEST_SKIP() << "this build hands the signals over in the order of their numbers";
  struct Case {
    const char* name;
    int first;
    int second;
  };
  const Case cases[] = {
      {"SIGTERM, then SIGINT", SIGTERM, SIGINT},
      {"SIGPWR, then SIGHUP", SIGPWR, SIGHUP},
      {"the last real-time signal, then SIGSEGV", SIGRTMAX, SIGSEGV},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConsoleProcess run;
    startPanAndZoom(run);
    if (HasFatalFailure())
      return;
    ASSERT_EQ(::kill(run.pid(), c.first), 0);
    ASSERT_EQ(::kill(run.pid(), c.second), 0);
    const ProcessEnd end = run.waitForEnd();
    if (c.second == SIGSEGV) {
      // A crash does not wait for the program's thread: it may come first, or in the middle of
      // the end's stops, and send again a stop that the end had sent and not yet struck from the
      // crash record. A stop sent twice is still a stop; anything else is not.
      EXPECT_TRUE(end.exited ? end.status == 128 + c.first : end.status == SIGSEGV)
          << "status " << end.status;
      expectOnlyAndEveryStop(run.cameraReadsNow(), panAndZoomStops());
    } else {
      EXPECT_TRUE(end.exited);
      EXPECT_EQ(end.status, 128 + c.first);
      EXPECT_EQ(run.cameraReadsNow(), panAndZoomStops());
    }
    expectTerminalBack(run);
  }
}

// ---------------------------------------------------------------------------------------------
// Faults of the program's own, and the last-resort handlers.

struct PlantedCase {
  const char* name;
  PlantedFault fault;
  /// Killed by this signal; 0 when the program exits with `status`.
  int signal;
  int status;
  /// The line on standard error.
  std::string_view line;
};

void PrintTo(const PlantedCase& c, std::ostream* out) {
  *out << c.name;
}

const PlantedCase kPlantedCases[] = {
    {"NullWrite", PlantedFault::NullWrite, SIGSEGV, 0, ""},
    {"StackOverflow", PlantedFault::StackOverflow, SIGSEGV, 0, ""},
    {"BusError", PlantedFault::BusError, SIGBUS, 0, ""},
    {"DivisionByZero", PlantedFault::DivisionByZero, SIGFPE, 0, ""},
    {"IllegalInstruction", PlantedFault::IllegalInstruction, SIGILL, 0, ""},
    {"Abort", PlantedFault::Abort, SIGABRT, 0, ""},
    {"OutOfMemory", PlantedFault::OutOfMemory, 0, 7,
     "viewpost: Out of memory: a request for memory was refused (std::bad_alloc)\n"},
    {"Exception", PlantedFault::Exception, 0, 51,
     "viewpost: Internal error: an exception that nothing handled: planted\n"},
    {"NotAnException", PlantedFault::NotAnException, 0, 51,
     "viewpost: Internal error: an exception that nothing handled (not a std::exception)\n"},
    {"TerminateOnAnotherThread", PlantedFault::TerminateOnAnotherThread, SIGABRT, 0, ""},
    {"TerminateHere", PlantedFault::TerminateHere, SIGABRT, 0, ""},
};

char keyOf(PlantedFault fault) {
  for (const PlantedKey& planted : kPlantedKeys) {
    if (planted.fault == fault)
      return static_cast<char>(planted.key);
  }
  ADD_FAILURE() << "no key for the fault";
  return ' ';
}

/// The time the program noted just before its fault.
std::optional<Clock::time_point> faultTime(const ConsoleProcess& run) {
  std::ifstream file(run.directory() / kFaultTimeFile);
  long long nanoseconds = 0;
  if (!(file >> nanoseconds))
    return std::nullopt;
  return Clock::time_point(std::chrono::nanoseconds(nanoseconds));
}

class APlantedFault : public ::testing::TestWithParam<PlantedCase> {};

// A crash sends the stops from the crash record at once; an exception that the last-resort
// handlers catch ends as a fatal error does, with its report and "Hit any key", after the stops.
TEST_P(APlantedFault, StopsTheCameraAndPutsTheTerminalBack) {
  const PlantedCase& c = GetParam();
  ConsoleProcess run;
  ConsoleProcess::StartOptions options;
  options.program = VIEWPOST_PLANTED_FAULTS;
  startPanAndZoom(run, options);
  if (HasFatalFailure())
    return;
  run.type(std::string(1, keyOf(c.fault)));
  const Bytes stops = run.cameraReads(6);
  const auto stopped = Clock::now();
  const ProcessEnd end = run.waitForEnd(/*typing=*/c.signal == 0);
  EXPECT_EQ(stops, panAndZoomStops());
  EXPECT_EQ(run.cameraReadsNow(), Bytes{}) << "more than the stops";
  if (c.signal != 0) {
    EXPECT_FALSE(end.exited);
    EXPECT_EQ(end.status, c.signal);
  } else {
    EXPECT_TRUE(end.exited);
    EXPECT_EQ(end.status, c.status);
  }
  EXPECT_EQ(run.standardError(), c.line);
  expectTerminalBack(run);
  if (const std::optional<Clock::time_point> fault = faultTime(run)) {
    const auto took = std::chrono::duration_cast<std::chrono::microseconds>(stopped - *fault);
    RecordProperty("fault_to_stops_us", std::to_string(took.count()));
    EXPECT_LT(took, 1s);
  } else {
    ADD_FAILURE() << "the program noted no time before its fault";
  }
}

INSTANTIATE_TEST_SUITE_P(OnItsKey, APlantedFault, ::testing::ValuesIn(kPlantedCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The crash's end is the signal's own: where the system keeps cores, the process leaves one.
TEST(ACrash, StillLeavesItsCore) {
  if (!kBuildLeavesCores)
    GTEST_SKIP() << "this build leaves no cores";
  rlimit core{};
  if (::getrlimit(RLIMIT_CORE, &core) != 0 || core.rlim_max == 0)
    GTEST_SKIP() << "cores are limited to 0 bytes";
  std::ifstream pattern("/proc/sys/kernel/core_pattern");
  std::string where;
  std::getline(pattern, where);
  if (where.empty() || where.starts_with('|') || where.starts_with('/'))
    GTEST_SKIP() << "cores go to " << where << ", not to the working directory";
  ConsoleProcess run;
  ConsoleProcess::StartOptions options;
  options.program = VIEWPOST_PLANTED_FAULTS;
  options.dumpCore = true;
  startPanAndZoom(run, options);
  if (HasFatalFailure())
    return;
  run.type(std::string(1, keyOf(PlantedFault::NullWrite)));
  EXPECT_EQ(run.cameraReads(6), panAndZoomStops());
  const ProcessEnd end = run.waitForEnd();
  EXPECT_EQ(end.status, SIGSEGV);
  EXPECT_TRUE(end.coreDumped);
  expectTerminalBack(run);
}

}  // namespace
}  // namespace viewpost::faults
