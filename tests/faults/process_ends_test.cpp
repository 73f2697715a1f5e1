// The viewpost executable's ends and waits, seen from outside: every ending signal wherever the
// program is (with a stalled terminal included), the stop the camera gets when the
// console goes, standard streams that are closed or fail, a type-ahead that keys cannot overrun,
// job control, and waits that cost no processor time.
//
// The bounds on the time to the end are the program's own (0.1 s after a signal, 1.1 s with the
// stops on the line) with room for a loaded machine and a sanitizer; a program that hangs, or
// spins past its signals, still misses them by far.
#include <signal.h>
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "protocol/com_port_option.h"
#include "tests/doubles/fake_com_port_server.h"
#include "tests/faults/console_process.h"
#include "tests/faults/toggle_keys.h"
#include "tests/support/own_network.h"

namespace viewpost::faults {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kHitAnyKey = "Hit any key to return to system";
constexpr std::string_view kRedo = "Redo from start";

/// The end after a signal, which the program keeps within 0.1 s.
constexpr auto kSignalEnd = 1s;
/// The end after a signal or a hang-up with stops to send, which the program keeps within 1.1 s.
constexpr auto kEndWithStops = 3s;

// Indexes into kToggleKeys.
constexpr std::size_t kRight = 0;
constexpr std::size_t kUp = 1;
constexpr std::size_t kZ = 2;
constexpr std::size_t kFocusFar = 3;
constexpr std::size_t kIrisOpen = 4;
constexpr std::size_t kF1 = 5;

// The stop packets of the movement pairs, at address 1: each movement key's second press.
const Bytes& kPanStop = kToggleKeys[kRight].packets[1];
const Bytes& kTiltStop = kToggleKeys[kUp].packets[1];
const Bytes& kFocusStop = kToggleKeys[kFocusFar].packets[1];
const Bytes& kZoomStop = kToggleKeys[kZ].packets[1];
const Bytes& kIrisStop = kToggleKeys[kIrisOpen].packets[1];
const Bytes& kZoomIn = kToggleKeys[kZ].packets[0];

struct NamedSignal {
  int number;
  const char* name;
};

/// Signals whose default is to end a process, which the program ends on with 128 + N, sent
/// wherever it waits (crash_ends_test.cpp sends every one of them at the help screen).
constexpr NamedSignal kEndingSignals[] = {
    {SIGHUP, "SIGHUP"},   {SIGINT, "SIGINT"},   {SIGQUIT, "SIGQUIT"}, {SIGTERM, "SIGTERM"},
    {SIGUSR1, "SIGUSR1"}, {SIGUSR2, "SIGUSR2"}, {SIGALRM, "SIGALRM"}, {SIGVTALRM, "SIGVTALRM"},
    {SIGPROF, "SIGPROF"}, {SIGXCPU, "SIGXCPU"}, {SIGXFSZ, "SIGXFSZ"},
};

Bytes joined(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts)
    all.insert(all.end(), part.begin(), part.end());
  return all;
}

std::string hex(const Bytes& bytes) {
  std::string text;
  for (const std::uint8_t byte : bytes) {
    constexpr char kDigits[] = "0123456789ABCDEF";
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0xF];
    text += ' ';
  }
  return text;
}

/// Types "1" at the prompt and waits for the help screen of the loop.
void enterLoop(ConsoleProcess& run) {
  ASSERT_TRUE(run.waitForScreen(kPrompt)) << run.output();
  run.type("1\r");
  ASSERT_TRUE(run.waitForScreen(kHelp)) << run.output();
}

/// Presses the keys one at a time, each once its packet has arrived; returns the wire.
Bytes pressOneByOne(ConsoleProcess& run, TogglePresses& presses,
                    const std::vector<std::size_t>& keys) {
  Bytes wire;
  for (const std::size_t key : keys) {
    run.type(typedKey(kToggleKeys[key].key));
    const Bytes& packet = presses.press(key);
    const Bytes got = run.cameraReads(packet.size());
    EXPECT_EQ(got, packet) << "key " << key;
    wire.insert(wire.end(), got.begin(), got.end());
  }
  return wire;
}

/// The wire of a burst of 'z' and what followed: zoom in and zoom stop alternating from the
/// first, ending with the stop (a key's or the end's). Returns how many packets it holds.
std::size_t expectZoomToggles(const Bytes& wire) {
  SCOPED_TRACE("the wire: " + hex(wire));
  EXPECT_EQ(wire.size() % 3, 0u);
  const std::size_t packets = wire.size() / 3;
  for (std::size_t i = 0; i < packets; ++i) {
    const Bytes packet(wire.begin() + std::ptrdiff_t(3 * i),
                       wire.begin() + std::ptrdiff_t(3 * i + 3));
    EXPECT_EQ(packet, i % 2 == 0 ? kZoomIn : kZoomStop) << "packet " << i;
  }
  EXPECT_EQ(packets % 2, 0u) << "zoom was left running";
  return packets;
}

// ---------------------------------------------------------------------------------------------
// Every ending signal, wherever the program waits or works.

enum class Place {
  Prompt,
  Loop,
  PacingWait,
  PromptReadingZeros,
  PromptRedoingForever,
  PromptWhileItsWriteBlocks,
  LoopWhileItsWriteBlocks,
};

struct PlaceCase {
  const char* name;
  Place place;
};

const PlaceCase kPlaces[] = {
    {"AtThePrompt", Place::Prompt},
    {"InTheLoop", Place::Loop},
    {"InThePacingWait", Place::PacingWait},
    {"AtThePromptReadingZerosWithoutEnd", Place::PromptReadingZeros},
    {"AtThePromptAskingAgainWithoutEnd", Place::PromptRedoingForever},
    {"AtThePromptWhileItsWriteToTheTerminalBlocks", Place::PromptWhileItsWriteBlocks},
    {"InTheLoopWhileItsWriteToTheTerminalBlocks", Place::LoopWhileItsWriteBlocks},
};

/// An entry that never converts, so the prompt asks again for ever, writing as it does.
constexpr std::string_view kBadEntry = "1x\r\n";

ConsoleProcess::StartOptions optionsFor(Place place) {
  ConsoleProcess::StartOptions options;
  if (place == Place::PromptReadingZeros)
    options.standardInput = "/dev/zero";
  if (place == Place::PromptRedoingForever || place == Place::PromptWhileItsWriteBlocks)
    options.endlessInput = std::string(kBadEntry);
  return options;
}

/// Takes the running program to the place; the terminal is no longer read at the places where
/// it stalls.
void goTo(ConsoleProcess& run, Place place) {
  switch (place) {
    case Place::Prompt:
    case Place::PromptReadingZeros:
      ASSERT_TRUE(run.waitForScreen(kPrompt)) << run.output();
      return;
    case Place::Loop:
      enterLoop(run);
      return;
    case Place::PacingWait:
      // The console takes one key per 0.05 s: nearly all of a burst's time it waits.
      enterLoop(run);
      run.type(std::string(40, 'z'));
      ASSERT_EQ(run.cameraReads(3), kZoomIn);
      return;
    case Place::PromptRedoingForever:
      ASSERT_TRUE(run.waitForOutput(kRedo)) << run.output();
      return;
    case Place::PromptWhileItsWriteBlocks: {
      ASSERT_TRUE(run.waitForOutput(kRedo)) << run.output();
      run.stopReading();
      // The program reads on, its output kept for the terminal, which takes no more.
      const auto deadline = Clock::now() + kPatience;
      bool full = false;
      while (!(full = run.terminalOutputFull()) && Clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
      ASSERT_TRUE(full) << "the prompts did not fill the terminal";
      std::this_thread::sleep_for(100ms);
      return;
    }
    case Place::LoopWhileItsWriteBlocks: {
      enterLoop(run);
      run.stopReading();
      // Every new size draws the whole screen again, until the terminal takes no more.
      const auto deadline = Clock::now() + kPatience;
      for (int change = 0; !run.terminalOutputFull() && Clock::now() < deadline; ++change) {
        run.resize(30 + change % 2, 80 + change % 2);
        std::this_thread::sleep_for(5ms);
      }
      ASSERT_TRUE(run.terminalOutputFull()) << "the redraws did not fill the terminal";
      // One more redraw, which cannot be written now.
      run.resize(32, 82);
      std::this_thread::sleep_for(100ms);
      return;
    }
  }
}

void PrintTo(const PlaceCase& place, std::ostream* out) {
  *out << place.name;
}

class AnEndingSignal : public ::testing::TestWithParam<PlaceCase> {};

// Each signal ends the program with 128 + its number, soon, with the terminal's settings put
// back. The line is open only in the loop, and nothing moves there but the zoom of the burst, so
// the wire holds nothing else but its toggles and their stop.
TEST_P(AnEndingSignal, EndsTheProgramWithItsStatusAndPutsTheTerminalBack) {
  const Place place = GetParam().place;
  for (const NamedSignal& signal : kEndingSignals) {
    SCOPED_TRACE(signal.name);
    ConsoleProcess run;
    run.plugCamera();
    run.start(optionsFor(place));
    goTo(run, place);
    if (HasFatalFailure())
      return;
    const Bytes before = place == Place::PacingWait ? kZoomIn : Bytes{};
    const auto signalled = Clock::now();
    ASSERT_EQ(::kill(run.pid(), signal.number), 0);
    const ProcessEnd end = run.waitForEnd();
    EXPECT_TRUE(end.exited);
    EXPECT_EQ(end.status, 128 + signal.number);
    EXPECT_LT(end.at - signalled, place == Place::PacingWait ? kEndWithStops : kSignalEnd);
    EXPECT_TRUE(sameSettings(run.terminalSettings(), run.terminalSettingsAtStart()));
    EXPECT_EQ(run.output().find(kHitAnyKey), std::string::npos);
    EXPECT_EQ(run.standardError(), "") << "a signal's end leaves no line on standard error";
    const Bytes wire = joined({before, run.cameraReadsNow()});
    if (place == Place::PacingWait)
      expectZoomToggles(wire);
    else
      EXPECT_EQ(wire, Bytes{});
  }
}

INSTANTIATE_TEST_SUITE_P(Everywhere, AnEndingSignal, ::testing::ValuesIn(kPlaces),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// The camera stops when the console goes.

// When the operator goes (a signal, the terminal hanging up) with the line open, each movement
// that runs gets its stop, pan, tilt, focus, zoom and iris in that order whatever order they
// started in, and nothing is sent for a pair at rest. The end of a redirected input is the
// normal end of a script, which leaves the camera as the script had it.
TEST(TheCameraStops, WhenTheConsoleGoesWithMovementsRunning) {
  enum class How { Signal, HangUp, InputRunsOut };
  struct Case {
    const char* name;
    How how;
    int signal;
    std::vector<std::size_t> keys;
    int status;
    Bytes stops;
  };
  const Case cases[] = {
      {"SIGTERM with pan, tilt and zoom running",
       How::Signal,
       SIGTERM,
       {kRight, kUp, kZ},
       143,
       joined({kPanStop, kTiltStop, kZoomStop})},
      {"SIGHUP with pan, tilt and zoom running",
       How::Signal,
       SIGHUP,
       {kRight, kUp, kZ},
       129,
       joined({kPanStop, kTiltStop, kZoomStop})},
      {"a hang-up with pan, tilt and zoom running",
       How::HangUp,
       0,
       {kRight, kUp, kZ},
       129,
       joined({kPanStop, kTiltStop, kZoomStop})},
      {"SIGINT with all five running, started backwards",
       How::Signal,
       SIGINT,
       {kIrisOpen, kZ, kFocusFar, kUp, kRight},
       130,
       joined({kPanStop, kTiltStop, kFocusStop, kZoomStop, kIrisStop})},
      {"SIGUSR2 with tilt running and pan started and stopped",
       How::Signal,
       SIGUSR2,
       {kRight, kUp, kRight},
       140,
       kTiltStop},
      {"SIGQUIT with nothing running and a port bit set", How::Signal, SIGQUIT, {kF1}, 131, {}},
      {"a hang-up with nothing running", How::HangUp, 0, {kZ, kZ}, 129, {}},
      {"the end of a redirected input with zoom running", How::InputRunsOut, 0, {kZ}, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConsoleProcess run;
    run.plugCamera();
    TogglePresses presses;
    Bytes wire;
    Clock::time_point ending;
    if (c.how == How::InputRunsOut) {
      // A file's bytes are keys one each: only the keys of one byte can be in it.
      std::string input = "1\r";
      Bytes keyPackets;
      for (const std::size_t key : c.keys) {
        input += typedKey(kToggleKeys[key].key);
        const Bytes& packet = presses.press(key);
        keyPackets.insert(keyPackets.end(), packet.begin(), packet.end());
      }
      const std::filesystem::path file = run.directory() / "input";
      std::ofstream(file, std::ios::binary) << input;
      ConsoleProcess::StartOptions options;
      options.standardInput = file;
      run.start(options);
      wire = run.cameraReads(keyPackets.size());
      EXPECT_EQ(wire, keyPackets);
      ending = Clock::now();
    } else {
      run.start();
      enterLoop(run);
      wire = pressOneByOne(run, presses, c.keys);
      ending = Clock::now();
      if (c.how == How::HangUp)
        run.hangUp();
      else
        ASSERT_EQ(::kill(run.pid(), c.signal), 0);
    }
    const ProcessEnd end = run.waitForEnd();
    EXPECT_TRUE(end.exited);
    EXPECT_EQ(end.status, c.status);
    if (c.how != How::InputRunsOut) {
      EXPECT_LT(end.at - ending, kEndWithStops);
    }
    const Bytes after = run.cameraReadsNow();
    EXPECT_EQ(after, c.stops) << "after the keys' " << wire.size() << " bytes";
    if (c.how != How::HangUp) {  // a terminal that hung up has no settings to read
      EXPECT_TRUE(sameSettings(run.terminalSettings(), run.terminalSettingsAtStart()));
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Standard streams that are closed, without a reader or failing.

// The program ends by itself, as the broken stream says, and puts the terminal back. A standard
// input that is closed, or whose poll reports only an error, is at its end: there is no key to
// wait for either, since the input is not the console.
TEST(BrokenStandardStreams, EndTheProgramAsTheirEndOrFailureSays) {
  struct Case {
    const char* name;
    ConsoleProcess::StartOptions options;
    int status;
    std::string_view report;  // on the terminal; empty when standard output is the broken one
    std::string_view line;    // on standard error
  };
  ConsoleProcess::StartOptions inputClosed;
  inputClosed.standardInputClosed = true;
  ConsoleProcess::StartOptions inputWithoutReader;
  inputWithoutReader.standardInputWithoutReader = true;
  ConsoleProcess::StartOptions outputFull;
  outputFull.standardOutput = "/dev/full";
  const Case cases[] = {
      {"standard input closed", inputClosed, 62, "Input past end of file in module VIEWPOST",
       "viewpost: Input past end of file: standard input ended at the address prompt\n"},
      {"standard input a pipe's write end without a reader", inputWithoutReader, 62,
       "Input past end of file in module VIEWPOST",
       "viewpost: Input past end of file: standard input ended at the address prompt\n"},
      {"standard output /dev/full", outputFull, 57, "",
       "viewpost: Device I/O error: standard output: no space left on device (ENOSPC)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConsoleProcess run;
    run.plugCamera();
    run.start(c.options);
    const ProcessEnd end = run.waitForEnd();
    EXPECT_TRUE(end.exited);
    EXPECT_EQ(end.status, c.status);
    if (!c.report.empty()) {
      EXPECT_NE(run.output().find(c.report), std::string::npos) << run.output();
    }
    EXPECT_EQ(run.output().find(kHitAnyKey), std::string::npos);
    EXPECT_EQ(run.standardError(), c.line);
    EXPECT_TRUE(sameSettings(run.terminalSettings(), run.terminalSettingsAtStart()));
    EXPECT_EQ(run.cameraReadsNow(), Bytes{});
  }
}

// `viewpost >&-`: the program's standard output is /dev/null, so that no file it opens takes
// descriptor 1 and gets the output; the keyboard is still the terminal's.
TEST(BrokenStandardStreams, AClosedStandardOutputIsDevNullAndTheKeysStillWork) {
  ConsoleProcess run;
  run.plugCamera();
  ConsoleProcess::StartOptions options;
  options.standardOutputClosed = true;
  run.start(options);
  ASSERT_TRUE(run.waitForRawTerminal()) << "the keyboard was not taken";
  EXPECT_EQ(run.openFile(1), "/dev/null");
  run.type("1\r");
  // The line opens once the address is taken; the key waits for the loop meanwhile.
  const auto deadline = Clock::now() + kPatience;
  while ((run.portSettings().c_cflag & HUPCL) == 0 && Clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  run.type("z");
  EXPECT_EQ(run.cameraReads(3), kZoomIn);
  EXPECT_EQ(run.openFile(1), "/dev/null");
  run.type(kAltQ);
  const ProcessEnd end = run.waitForEnd();
  EXPECT_TRUE(end.exited);
  EXPECT_EQ(end.status, 0);
  EXPECT_TRUE(sameSettings(run.terminalSettings(), run.terminalSettingsAtStart()));
}

// ---------------------------------------------------------------------------------------------
// Waits that cost nothing.

// While the program waits for a key, at the prompt or in the loop, its threads sleep: a second
// of waiting costs next to no processor time. Half a key sequence waits for its rest only so
// long, and then for the next key like any other.
TEST(IdleWaits, CostNearlyNoProcessorTime) {
  struct Case {
    const char* name;
    bool inLoop;
    std::string_view typed;  // in the loop, before the wait
  };
  const Case cases[] = {
      {"at the prompt", false, ""},
      {"in the loop", true, ""},
      {"in the loop, zoom running", true, "z"},
      {"in the loop, after half a key sequence", true, "\033["},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConsoleProcess run;
    run.plugCamera();
    run.start();
    if (c.inLoop) {
      enterLoop(run);
    } else {
      ASSERT_TRUE(run.waitForScreen(kPrompt)) << run.output();
    }
    if (!c.typed.empty())
      run.type(c.typed);
    if (c.typed == "z") {
      ASSERT_EQ(run.cameraReads(3), kZoomIn);
    }
    run.readUntilQuiet();  // what the start and the keys cost is over
    const double before = run.processorSeconds();
    run.readFor(1s);  // a program that wrote meanwhile must not be held up by a full terminal
    const double used = run.processorSeconds() - before;
    EXPECT_LT(used, 0.2) << "seconds of processor time in a second of waiting";
    ASSERT_EQ(::kill(run.pid(), SIGTERM), 0);
    const ProcessEnd end = run.waitForEnd();
    EXPECT_EQ(end.status, 128 + SIGTERM);
  }
}

// ---------------------------------------------------------------------------------------------
// A limit of open files lowered while the program runs.

// A sanitizer's run-time takes descriptors of its own to check memory (a pipe), so under a
// limit of none it takes good objects for bad ones.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kDescriptorsCanBeCounted = false;
#else
constexpr bool kDescriptorsCanBeCounted = true;
#endif

// `prlimit --nofile=N:N` on the running program, down to nothing: it needs no new descriptor for
// its waits and writes (ppoll() alone refuses more descriptors than the limit), so the console
// goes on as before and every end is the usual one. Only what opens a file fails: the line, as
// "too many open files".
TEST(ALoweredOpenFileLimit, LeavesTheWaitsAndTheEndsAsTheyWere) {
  if (!kDescriptorsCanBeCounted)
    GTEST_SKIP() << "the sanitizer's run-time needs descriptors of its own";
  enum class Where { Prompt, Help, Panning };
  enum class How { AltQ, Sigterm };
  struct Case {
    const char* name;
    Where where;
    rlim_t limit;
    How how;
  };
  const Case cases[] = {
      {"at the prompt, none", Where::Prompt, 0, How::AltQ},
      {"at the prompt, one", Where::Prompt, 1, How::AltQ},
      {"at the help screen, none", Where::Help, 0, How::AltQ},
      {"at the help screen, one", Where::Help, 1, How::AltQ},
      {"while panning, none", Where::Panning, 0, How::AltQ},
      {"while panning, one", Where::Panning, 1, How::AltQ},
      {"while panning, one, then SIGTERM", Where::Panning, 1, How::Sigterm},
      {"while panning, none, then SIGTERM", Where::Panning, 0, How::Sigterm},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConsoleProcess run;
    run.plugCamera();
    run.start();
    const rlimit lowered{c.limit, c.limit};
    if (c.where == Where::Prompt) {
      ASSERT_TRUE(run.waitForScreen(kPrompt)) << run.output();
      ASSERT_EQ(::prlimit(run.pid(), RLIMIT_NOFILE, &lowered, nullptr), 0);
      run.type("1\r");
      EXPECT_TRUE(run.waitForOutput(kHitAnyKey)) << run.output();
      const ProcessEnd end = run.waitForEnd(/*typing=*/true);
      EXPECT_TRUE(end.exited);
      EXPECT_EQ(end.status, 68);
      EXPECT_NE(run.output().find("Device unavailable in module VIEWPOST"), std::string::npos)
          << run.output();
      EXPECT_EQ(run.standardError(),
                "viewpost: Device unavailable: com1: too many open files (EMFILE)\n");
      EXPECT_EQ(run.cameraReadsNow(), Bytes{});
    } else {
      enterLoop(run);
      TogglePresses presses;
      Bytes wire;
      if (c.where == Where::Panning)
        wire = pressOneByOne(run, presses, {kRight});
      ASSERT_EQ(::prlimit(run.pid(), RLIMIT_NOFILE, &lowered, nullptr), 0);
      const Bytes keys = pressOneByOne(run, presses, {kZ, kUp});
      wire.insert(wire.end(), keys.begin(), keys.end());
      if (c.how == How::AltQ)
        run.type(kAltQ);
      else
        ASSERT_EQ(::kill(run.pid(), SIGTERM), 0);
      const ProcessEnd end = run.waitForEnd();
      EXPECT_TRUE(end.exited);
      EXPECT_EQ(end.status, c.how == How::AltQ ? 0 : 128 + SIGTERM);
      EXPECT_EQ(run.cameraReadsNow(), presses.stopsOfRunning()) << "after " << hex(wire);
      EXPECT_EQ(run.standardError(), "");
    }
    EXPECT_TRUE(sameSettings(run.terminalSettings(), run.terminalSettingsAtStart()));
    EXPECT_FALSE(run.screen().onAlternate);
    EXPECT_TRUE(run.screen().cursorVisible);
  }
}

// ---------------------------------------------------------------------------------------------
// The type-ahead.

// A burst far beyond the type-ahead (a paste, a stuck key): at most 15 keys of it get in, the
// rest ring the bell, and Alt-Q typed after it is taken within those 15 keys' pacing.
TEST(TheTypeAhead, HoldsAtMost15KeysAndRingsTheBellForTheRest) {
  ConsoleProcess run;
  run.plugCamera();
  run.start();
  enterLoop(run);
  ASSERT_EQ(run.bells(), 0u);
  run.type(std::string(2000, 'z'));
  Bytes wire = run.cameraReads(3);
  ASSERT_EQ(wire, kZoomIn);
  const auto typed = Clock::now();
  run.type(kAltQ);
  const ProcessEnd end = run.waitForEnd();
  EXPECT_TRUE(end.exited);
  EXPECT_EQ(end.status, 0);
  EXPECT_LT(end.at - typed, 3s) << "15 keys take 0.75 s";
  const Bytes rest = run.cameraReadsNow();
  wire.insert(wire.end(), rest.begin(), rest.end());
  // 15 keys and the stop of a zoom left running; 16 packets at most.
  EXPECT_LE(expectZoomToggles(wire), 16u);
  EXPECT_GE(run.bells(), 1u);
  EXPECT_TRUE(sameSettings(run.terminalSettings(), run.terminalSettingsAtStart()));
}

// Up to 15 keys typed at once all get in: each gives its packet, in order, and no bell rings.
TEST(TheTypeAhead, LosesNoKeyOfABurstThatFits) {
  for (const std::size_t burst : {std::size_t{10}, std::size_t{15}}) {
    SCOPED_TRACE(std::to_string(burst) + " keys");
    ConsoleProcess run;
    run.plugCamera();
    run.start();
    enterLoop(run);
    TogglePresses presses;
    std::string typed;
    Bytes expected;
    for (std::size_t i = 0; i < burst; ++i) {
      const std::size_t key = (i * 3) % kToggleKeyCount;  // every key, each at times twice
      typed += typedKey(kToggleKeys[key].key);
      const Bytes& packet = presses.press(key);
      expected.insert(expected.end(), packet.begin(), packet.end());
    }
    run.type(typed);
    EXPECT_EQ(run.cameraReads(expected.size()), expected);
    EXPECT_EQ(run.bells(), 0u);
    run.type(kAltQ);
    const ProcessEnd end = run.waitForEnd();
    EXPECT_EQ(end.status, 0);
    EXPECT_EQ(run.bells(), 0u);
  }
}

// ---------------------------------------------------------------------------------------------
// Job control.

// The program stopped as a job of a shell, and continued: SIGSTOP, which it cannot see, after
// which the shell puts its own settings on the terminal; SIGTSTP, on which the program puts the
// terminal back itself and stops. At SIGCONT it takes the terminal again and draws its screen
// anew, and the keys typed before the stop are all still taken.
TEST(JobControl, AStoppedProgramTakesTheTerminalAgainWhenContinued) {
  struct Case {
    const char* name;
    int stop;
    std::size_t typedAhead;
  };
  const Case cases[] = {
      {"SIGSTOP", SIGSTOP, 0},
      {"SIGTSTP", SIGTSTP, 0},
      {"SIGTSTP with 10 keys typed ahead", SIGTSTP, 10},
      {"SIGSTOP with 10 keys typed ahead", SIGSTOP, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConsoleProcess run;
    run.plugCamera();
    ConsoleProcess::StartOptions options;
    options.underShell = true;  // a job whose stop a shell waits for, as from an interactive one
    run.start(options);
    enterLoop(run);
    const pid_t job = run.foregroundJob();
    ASSERT_NE(job, run.pid()) << "the program is not a job of its own";
    TogglePresses presses;
    std::string typed;
    Bytes expected;
    for (std::size_t i = 0; i < c.typedAhead; ++i) {
      const std::size_t key = i % kToggleKeyCount;
      typed += typedKey(kToggleKeys[key].key);
      const Bytes& packet = presses.press(key);
      expected.insert(expected.end(), packet.begin(), packet.end());
    }
    if (!typed.empty())
      run.type(typed);
    ASSERT_EQ(::kill(job, c.stop), 0);
    ASSERT_TRUE(run.waitForStopped()) << "the program did not stop";
    run.readUntilQuiet();
    if (c.stop == SIGTSTP) {
      EXPECT_TRUE(sameSettings(run.terminalSettings(), run.terminalSettingsAtStart()))
          << "the terminal was not put back for the shell";
      EXPECT_FALSE(run.screen().onAlternate) << "the shell's screen is not shown";
      EXPECT_TRUE(run.screen().cursorVisible);
      EXPECT_EQ(run.shellReads(), "") << "keys typed ahead were left to the shell";
    }
    run.setTerminalSettings(run.terminalSettingsAtStart());  // the shell's, while it has it
    run.forgetScreen();
    ASSERT_EQ(::kill(job, SIGCONT), 0);
    EXPECT_TRUE(run.waitForRawTerminal()) << "the terminal was not taken again";
    EXPECT_TRUE(run.waitForScreen(kHelp)) << "the screen was not drawn again";
    Bytes wire = run.cameraReads(expected.size());
    EXPECT_EQ(wire, expected) << "keys typed before the stop";
    run.type("z");
    EXPECT_EQ(run.cameraReads(3), presses.press(kZ));
    run.type(kAltQ);
    const ProcessEnd end = run.waitForEnd();
    EXPECT_TRUE(end.exited);
    EXPECT_EQ(end.status, 0);
    EXPECT_TRUE(sameSettings(run.terminalSettings(), run.terminalSettingsAtStart()));
  }
}

// On a line that the program paces itself (a serial device server's port here, a UART with modem
// lines alike) a key's packet leaves one byte time apart. SIGTSTP as its first byte arrives: the
// rest of the packet still goes before the process stops, and nothing after it until SIGCONT. A
// key typed just before the signal is neither sent nor lost: nothing is left in the terminal for
// the shell, and its packet goes once the program continues. A camera that holds the line (CTS
// low) from the first byte on holds the stop only briefly, and the rest of the packet goes once
// it lets go after SIGCONT. (No second key there: one that came after the first one's pacing
// interval would wait for the hand-shake, through which a write gives way to no stop.)
TEST(JobControl, ASuspendSendsThePacketInFlightAndKeepsTheKeyTypedAhead) {
  using namespace protocol::rfc2217;
  constexpr std::uint8_t kAllHigh = kCtsBit | kDsrBit | kCdBit;
  constexpr std::uint8_t kCtsLow = kDsrBit | kCdBit;
  struct Case {
    const char* name;
    bool cameraHolds;
  };
  const Case cases[] = {
      {"the line free", false},
      {"the camera holding the line after the first byte", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    support::ownNetwork();  // where the fixed port is free
    line::FakeServerBehaviour behaviour;
    behaviour.port = ConsoleProcess::kServerPort;
    if (c.cameraHolds)
      behaviour.modemStateAtFirstData = kCtsLow;
    line::FakeComPortServer server(behaviour);
    if (server.port() == 0)
      GTEST_SKIP() << "127.0.0.1:" << ConsoleProcess::kServerPort << " is taken";
    ConsoleProcess run;
    ConsoleProcess::StartOptions options;
    options.underShell = true;
    options.cameraOnServer = true;
    run.start(options);
    enterLoop(run);
    const pid_t job = run.foregroundJob();
    ASSERT_NE(job, run.pid()) << "the program is not a job of its own";
    TogglePresses presses;
    const Bytes zoom = presses.press(kZ);
    const Bytes focus = presses.press(kFocusFar);
    Bytes expected = zoom;
    if (!c.cameraHolds)
      expected.insert(expected.end(), focus.begin(), focus.end());
    const auto wire = [&server] { return server.got().receivedBytes(); };
    const auto holds = [&server](std::size_t count) {
      return server.waitUntil([count](const auto& got) { return got.received.size() >= count; });
    };

    run.type(typedKey(kToggleKeys[kZ].key));
    ASSERT_TRUE(holds(1)) << "the key's packet did not begin";
    if (!c.cameraHolds)
      run.type(typedKey(kToggleKeys[kFocusFar].key));
    ASSERT_EQ(::kill(job, SIGTSTP), 0);
    ASSERT_TRUE(run.waitForStopped()) << "the program did not stop";
    // Stopped: whatever reaches the server now was sent before the stop.
    if (!c.cameraHolds) {
      EXPECT_TRUE(holds(zoom.size()));
    }
    run.readFor(200ms);
    const Bytes beforeContinue = wire();
    if (c.cameraHolds) {
      EXPECT_TRUE(beforeContinue.size() <= zoom.size() &&
                  std::equal(beforeContinue.begin(), beforeContinue.end(), zoom.begin()))
          << "the wire while stopped holds " << beforeContinue.size() << " bytes";
    } else {
      // The second key comes after the first one's pacing interval, which can be over already.
      EXPECT_TRUE(beforeContinue == zoom || beforeContinue == expected)
          << "the wire while stopped holds " << beforeContinue.size() << " bytes";
    }
    EXPECT_EQ(run.shellReads(), "") << "the key typed ahead was left to the shell";
    EXPECT_TRUE(sameSettings(run.terminalSettings(), run.terminalSettingsAtStart()));

    ASSERT_EQ(::kill(job, SIGCONT), 0);
    EXPECT_TRUE(run.waitForRawTerminal()) << "the terminal was not taken again";
    if (c.cameraHolds)
      server.sendModemState(kAllHigh);
    EXPECT_TRUE(holds(expected.size()));
    EXPECT_EQ(wire(), expected);
    run.type(kAltQ);
    const ProcessEnd end = run.waitForEnd();
    EXPECT_TRUE(end.exited);
    EXPECT_EQ(end.status, 0);
    EXPECT_TRUE(sameSettings(run.terminalSettings(), run.terminalSettingsAtStart()));
  }
}

}  // namespace
}  // namespace viewpost::faults
