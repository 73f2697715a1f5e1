// The viewpost executable ended by every signal there is, at the help screen while pan and zoom
// run. Every end leaves the terminal as it was (its settings, the main screen, the cursor shown)
// and the camera stopped: the wire holds the stops of pan and zoom after their starts.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "tests/faults/console_process.h"
#include "tests/faults/toggle_keys.h"

namespace viewpost::faults {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kPrompt = "Camera address ?";
constexpr std::string_view kHelp = "Use [ALT-Q] to quit";
constexpr std::string_view kAltQ = "\033q";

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

}  // namespace
}  // namespace viewpost::faults
