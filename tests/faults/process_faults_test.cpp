// The viewpost executable ended from outside: its camera port vanishing, its terminal hanging
// up, SIGTERM and SIGKILL, a soak against an answering camera unit and random redirected input.
// Each case looks at the exit status, at the terminal afterwards (its settings as they were
// before the run, the alternate screen left) and at what reached the camera.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "camsim/frame_decoder.h"
#include "camsim/simulator.h"
#include "runtime/file_descriptor.h"
#include "tests/faults/console_process.h"
#include "tests/faults/redirected_input_oracle.h"
#include "tests/faults/toggle_keys.h"

namespace viewpost::faults {
namespace {

constexpr std::string_view kHitAnyKey = "Hit any key to return to system";

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kMemoryIsMeasurable = false;
#else
constexpr bool kMemoryIsMeasurable = true;
#endif

class ProcessFault : public ::testing::Test {
 protected:
  void SetUp() override { console.plugCamera(); }

  /// Starts the program and takes it to its loop at address 1.
  void startToLoop() {
    console.start();
    ASSERT_TRUE(console.waitForScreen(kPrompt)) << console.output();
    console.type("1\r");
    ASSERT_TRUE(console.waitForScreen(kHelp)) << console.output();
  }

  /// The terminal is as it was before the program ran: its settings, and the main screen shown
  /// with a visible cursor.
  void expectTerminalPutBack() {
    EXPECT_TRUE(sameSettings(console.terminalSettings(), console.terminalSettingsAtStart()));
    EXPECT_FALSE(console.screen().onAlternate);
    EXPECT_TRUE(console.screen().cursorVisible);
  }

  /// No process is left in the process group that the session began with.
  static void expectNothingLeft(pid_t session) {
    errno = 0;
    EXPECT_EQ(::kill(-session, 0), -1);
    EXPECT_EQ(errno, ESRCH);
  }

  ConsoleProcess console;
};

// The camera's end of the cable goes away while the console waits for a key: the next key's
// write ends the program with "Device I/O error", and the terminal is put back after the key
// that answers "Hit any key".
TEST_F(ProcessFault, AVanishingPortEndsTheNextWriteWithDeviceIoError) {
  startToLoop();
  console.type("z");
  EXPECT_EQ(console.cameraReads(3), (Bytes{0x01, 0x8A, 0x75}));
  console.unplugCamera();
  // The program sees the hang-up on its own; a key written before it did could still go out.
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!console.screenShows("Device I/O error") && std::chrono::steady_clock::now() < deadline) {
    console.type("x");
    console.waitForOutput("Device I/O error", console.output().size());
  }
  EXPECT_TRUE(console.waitForOutput(kHitAnyKey)) << console.output();
  const ProcessEnd end = console.waitForEnd(/*typing=*/true);
  EXPECT_TRUE(end.exited);
  EXPECT_EQ(end.status, 57);
  EXPECT_NE(console.output().find("Device I/O error in module VIEWPOST at address "),
            std::string::npos);
  // The kernel hangs the port up as its other end closes; the line's receiver sees it first.
  EXPECT_EQ(console.standardError(),
            "viewpost: Device I/O error: com1: the device vanished (hung up)\n");
  expectTerminalPutBack();
}

// The terminal hangs up (its window closed) at the prompt and in the loop: the program ends with
// status 129 and nothing of it stays behind. In the loop the line was open and zoom runs: the
// operator has gone, so the zoom stop follows the key's packet before the line closes. As the
// session leader the program gets SIGHUP from the kernel; as the job of a shell that does not
// pass SIGHUP on it gets none, and sees the hang-up on the terminal itself.
TEST_F(ProcessFault, AHangUpOfTheTerminalEndsTheProgramWithStatus129) {
  struct Case {
    const char* name;
    bool inLoop;
    bool underShell;
  };
  const Case cases[] = {
      {"at the prompt", false, false},
      {"in the loop", true, false},
      {"at the prompt, under a shell", false, true},
      {"in the loop, under a shell", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConsoleProcess run;
    run.plugCamera();
    ConsoleProcess::StartOptions options;
    options.underShell = c.underShell;
    run.start(options);
    ASSERT_TRUE(run.waitForScreen(kPrompt)) << run.output();
    if (c.inLoop) {
      run.type("1\r");
      ASSERT_TRUE(run.waitForScreen(kHelp)) << run.output();
      run.type("z");
      EXPECT_EQ(run.cameraReads(3), (Bytes{0x01, 0x8A, 0x75}));
    } else {
      run.type("12");
      ASSERT_TRUE(run.waitForScreen("Camera address ? 12"));
    }
    const pid_t session = run.pid();
    run.hangUp();
    const ProcessEnd end = run.waitForEnd();
    EXPECT_TRUE(end.exited);
    EXPECT_EQ(end.status, 128 + SIGHUP);
    expectNothingLeft(session);
    EXPECT_EQ(run.cameraReadsNow(), c.inLoop ? (Bytes{0x01, 0x8C, 0x73}) : Bytes{});
  }
}

// SIGTERM at the prompt, in the loop and in the pacing wait after a key: status 143 at once, no
// report and no key asked for, the terminal put back. The pacing wait is caught by typing a
// burst of keys, which the console takes one per 0.05 s: nearly all of that time it waits.
TEST_F(ProcessFault, SigtermEndsThePromptTheLoopAndThePacingWaitWithStatus143) {
  enum class When { Prompt, Loop, PacingWait };
  struct Case {
    const char* name;
    When when;
  };
  constexpr int kBurst = 40;
  for (const Case& c : {Case{"at the prompt", When::Prompt}, Case{"in the loop", When::Loop},
                        Case{"in the pacing wait", When::PacingWait}}) {
    SCOPED_TRACE(c.name);
    ConsoleProcess run;
    run.plugCamera();
    run.start();
    ASSERT_TRUE(run.waitForScreen(kPrompt)) << run.output();
    std::size_t packets = 0;
    if (c.when != When::Prompt) {
      run.type("1\r");
      ASSERT_TRUE(run.waitForScreen(kHelp)) << run.output();
    }
    if (c.when == When::PacingWait) {
      run.type(std::string(kBurst, 'z'));
      EXPECT_EQ(run.cameraReads(3), (Bytes{0x01, 0x8A, 0x75}));
      packets = 1;
    }
    ASSERT_EQ(::kill(run.pid(), SIGTERM), 0);
    const ProcessEnd end = run.waitForEnd();
    EXPECT_TRUE(end.exited);
    EXPECT_EQ(end.status, 128 + SIGTERM);
    EXPECT_EQ(run.output().find(kHitAnyKey), std::string::npos);
    EXPECT_TRUE(sameSettings(run.terminalSettings(), run.terminalSettingsAtStart()));
    EXPECT_FALSE(run.screen().onAlternate);
    packets += run.cameraReadsNow().size() / 3;
    if (c.when == When::PacingWait) {
      EXPECT_LT(packets, std::size_t{kBurst}) << "the burst was over before the signal";
    }
  }
}

// A parent may start the program with signals blocked (a service manager, a script run from a
// program that blocks them for its own threads). The ending signals must still end it, with
// their own status: SIGTERM and SIGINT at the prompt and SIGHUP in the loop, all blocked at the
// start.
TEST_F(ProcessFault, EndingSignalsBlockedByTheParentStillEndTheProgram) {
  for (const int signal : {SIGTERM, SIGHUP, SIGINT}) {
    SCOPED_TRACE(signal);
    ConsoleProcess run;
    run.plugCamera();
    ConsoleProcess::StartOptions options;
    options.blockedSignals = {SIGTERM, SIGHUP, SIGINT, SIGQUIT};
    run.start(options);
    ASSERT_TRUE(run.waitForScreen(kPrompt)) << run.output();
    if (signal == SIGHUP) {
      run.type("1\r");
      ASSERT_TRUE(run.waitForScreen(kHelp)) << run.output();
    }
    ASSERT_EQ(::kill(run.pid(), signal), 0);
    const ProcessEnd end = run.waitForEnd();
    EXPECT_TRUE(end.exited);
    EXPECT_EQ(end.status, 128 + signal);
    EXPECT_TRUE(sameSettings(run.terminalSettings(), run.terminalSettingsAtStart()));
    EXPECT_FALSE(run.screen().onAlternate);
  }
}

// SIGKILL leaves the program no way out of its own; the kernel's close of the port must drop
// DTR and RTS then, which it does when HUPCL is set. The program sets it on a port that had it
// off, and keeps it while the line is open.
TEST_F(ProcessFault, AKilledProgramLeavesHupclOnThePortSoTheKernelDropsDtrAndRts) {
  EXPECT_EQ(console.portSettings().c_cflag & HUPCL, 0u);
  startToLoop();
  console.type("z");
  EXPECT_EQ(console.cameraReads(3), (Bytes{0x01, 0x8A, 0x75}));
  EXPECT_NE(console.portSettings().c_cflag & HUPCL, 0u);
  const pid_t pid = console.pid();
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  const ProcessEnd end = console.waitForEnd();
  EXPECT_FALSE(end.exited);
  EXPECT_EQ(end.status, SIGKILL);
  expectNothingLeft(pid);
  EXPECT_NE(console.portSettings().c_cflag & HUPCL, 0u);
}

// The port's next user finds it as viewpost did, here cooked at 9600 baud, 7E1, without HUPCL
// as a terminal program might leave it: at the end by Alt-Q, by a signal with a movement
// running, and by a fatal error. The line's own settings hold while it runs.
TEST(ThePort, IsLeftWithTheSettingsItHadAtEveryEnd) {
  enum class How { AltQ, Signal, Overflow };
  struct Case {
    const char* name;
    How how;
    int status;
  };
  const Case kCases[] = {
      {"Alt-Q", How::AltQ, 0},
      {"SIGTERM with zoom running", How::Signal, 143},
      {"an overflow of the receive queue", How::Overflow, 69},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ConsoleProcess run;
    run.plugCamera();
    termios found{};
    {
      const runtime::FileDescriptor port(
          ::open((run.directory() / "com1").c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
      ASSERT_TRUE(port);
      ASSERT_EQ(::tcgetattr(port.get(), &found), 0);
      found.c_iflag = ICRNL | IXON;
      found.c_oflag = OPOST | ONLCR;
      found.c_lflag = ICANON | ECHO | ISIG;
      found.c_cflag = CS7 | PARENB | CREAD;
      cfsetispeed(&found, B9600);
      cfsetospeed(&found, B9600);
      ASSERT_EQ(::tcsetattr(port.get(), TCSANOW, &found), 0);
      ASSERT_EQ(::tcgetattr(port.get(), &found), 0);
    }
    run.start();
    ASSERT_TRUE(run.waitForScreen(kPrompt)) << run.output();
    run.type("1\r");
    ASSERT_TRUE(run.waitForScreen(kHelp)) << run.output();
    run.type("z");
    EXPECT_EQ(run.cameraReads(3), (Bytes{0x01, 0x8A, 0x75}));
    const termios open = run.portSettings();
    EXPECT_EQ(cfgetospeed(&open), B4800);
    EXPECT_EQ(open.c_lflag & (ICANON | ECHO), 0u);
    switch (c.how) {
      case How::AltQ:
        run.type(kAltQ);
        break;
      case How::Signal:
        ASSERT_EQ(::kill(run.pid(), SIGTERM), 0);
        break;
      case How::Overflow:
        run.cameraWrites(Bytes(600, 0x15));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        run.type("z");
        EXPECT_TRUE(run.waitForOutput("Communication-buffer overflow")) << run.output();
        break;
    }
    const ProcessEnd end = run.waitForEnd(/*typing=*/c.how == How::Overflow);
    EXPECT_TRUE(end.exited);
    EXPECT_EQ(end.status, c.status);
    EXPECT_TRUE(sameSettings(run.portSettings(), found));
  }
}

/// How long the real program's flood runs; a minute with VIEWPOST_FLOOD_SECONDS=60.
std::chrono::seconds floodLength() {
  const char* seconds = std::getenv("VIEWPOST_FLOOD_SECONDS");
  return std::chrono::seconds(seconds != nullptr ? std::strtol(seconds, nullptr, 10) : 5);
}

// The camera talks at the full line rate, 24 bytes every 0.05 s, while keys are typed every
// 0.2 s: the drain after each key keeps the receive queue short, so nothing overflows and every
// packet arrives in order. Then no key comes while more than 512 bytes arrive, and the next key's
// drain ends the program with "Communication-buffer overflow", which stops the zoom that key
// started. CI floods for 5 s;
// VIEWPOST_FLOOD_SECONDS=60 floods for the full minute (the in-process flood runs a minute of
// the console's clock).
TEST_F(ProcessFault, ACameraTalkingAtTheLineRateIsDrainedAndOverflowsOnlyPast512Bytes) {
  using Clock = std::chrono::steady_clock;
  constexpr auto kTick = std::chrono::milliseconds(50);
  constexpr std::size_t kChunk = 24;  // 0.05 s at 480 bytes a second
  constexpr int kTicksPerKey = 4;
  startToLoop();
  std::mt19937 random(480);
  std::uniform_int_distribution<std::size_t> anyKey(0, kToggleKeyCount - 1);
  TogglePresses presses;
  Bytes received;
  Bytes expected;
  std::size_t talked = 0;
  const Bytes chunk(kChunk, 0x15);
  // Types the key and waits until its packet is on the line, so that the flood never runs
  // ahead of a console that a loaded machine holds back.
  const auto press = [&](std::size_t index) {
    console.type(typedKey(kToggleKeys[index].key));
    const Bytes& packet = presses.press(index);
    expected.insert(expected.end(), packet.begin(), packet.end());
    const Bytes got = console.cameraReads(expected.size() - received.size());
    received.insert(received.end(), got.begin(), got.end());
  };
  const auto talk = [&] {
    console.cameraWrites(chunk);
    talked += kChunk;
  };
  const Clock::time_point end = Clock::now() + floodLength();
  Clock::time_point next = Clock::now();
  for (int tick = 1; Clock::now() < end && !HasFailure(); ++tick) {
    // The flood's own pace; late ticks are not made up, so a loaded machine only slows it.
    next = std::max(next + kTick, Clock::now());
    std::this_thread::sleep_until(next);
    talk();
    if (tick % kTicksPerKey == 0)
      press(anyKey(random));
  }
  // Everything that runs is stopped, so that the wire is known to the end.
  for (std::size_t index = 0; index < kMovementKeyCount; ++index) {
    while (presses.running(index))
      press(index);
  }
  ASSERT_EQ(received, expected);
  EXPECT_GT(talked, 24u * 20);
  EXPECT_TRUE(console.screenShows(kHelp)) << "the program has ended";
  // More than 512 bytes without a key, counted from the last packet: of those only what came
  // during that key's pacing wait was drained.
  for (std::size_t sinceKey = 0; sinceKey < 700; sinceKey += kChunk) {
    std::this_thread::sleep_for(kTick);
    talk();
  }
  console.type("z");
  EXPECT_TRUE(console.waitForOutput("Communication-buffer overflow in module VIEWPOST"))
      << console.output();
  // The port is still there: the end stops the zoom that the key started, before the report.
  Bytes zoom = kToggleKeys[2].packets[0];
  zoom.insert(zoom.end(), kToggleKeys[2].packets[1].begin(), kToggleKeys[2].packets[1].end());
  EXPECT_EQ(console.cameraReads(zoom.size()), zoom);
  const ProcessEnd ended = console.waitForEnd(/*typing=*/true);
  EXPECT_TRUE(ended.exited);
  EXPECT_EQ(ended.status, 69);
  EXPECT_EQ(console.standardError(),
            "viewpost: Communication-buffer overflow: com1: the camera sent more than 512 bytes "
            "between two keys\n");
  expectTerminalPutBack();
}

/// The number of keys of the soak of the real program; each takes at least the 0.05 s pacing.
std::size_t soakKeys() {
  const char* keys = std::getenv("VIEWPOST_SOAK_KEYS");
  return keys != nullptr ? std::strtoul(keys, nullptr, 10) : 400;
}

// The real program against a camera unit that answers every packet: every packet arrives whole
// and in order, and the program's resident memory and open files stay as they were once it had
// settled. The full soak is 20,000 keys (VIEWPOST_SOAK_KEYS=20000, about 20 minutes); CI runs a
// few hundred, and the in-process soak runs the full count on the fake clock.
TEST_F(ProcessFault, ASoakAgainstAnAnsweringCameraGrowsNeitherMemoryNorFiles) {
  const std::size_t keys = soakKeys();
  constexpr std::size_t kBatch = 10;
  camsim::Options options;
  options.addresses = {1};
  options.reply = {0x06};
  camsim::SimState unit = camsim::makeSimState(options, 0.0);
  startToLoop();
  std::mt19937 random(7);
  std::uniform_int_distribution<std::size_t> anyKey(0, kToggleKeyCount - 1);
  TogglePresses presses;
  long memoryAtStart = 0;
  int filesAtStart = 0;
  for (std::size_t sent = 0; sent < keys; sent += kBatch) {
    std::string typed;
    Bytes expected;
    for (std::size_t i = 0; i < kBatch; ++i) {
      const std::size_t index = anyKey(random);
      typed += typedKey(kToggleKeys[index].key);
      const Bytes& packet = presses.press(index);
      expected.insert(expected.end(), packet.begin(), packet.end());
    }
    console.type(typed);
    const Bytes got = console.cameraReads(expected.size());
    ASSERT_EQ(got, expected) << "in the keys from " << sent;
    camsim::receiveBytes(unit, got, 0.0);
    console.cameraWrites(unit.unsent);
    unit.unsent.clear();
    if (sent == 5 * kBatch) {
      memoryAtStart = console.procStatus("VmRSS");
      filesAtStart = console.openFiles();
    }
  }
  const long memoryAtEnd = console.procStatus("VmRSS");
  const int filesAtEnd = console.openFiles();
  console.type(kAltQ);
  const ProcessEnd end = console.waitForEnd();
  EXPECT_TRUE(end.exited);
  EXPECT_EQ(end.status, 0);
  EXPECT_EQ(unit.counters.accepted, (keys + kBatch - 1) / kBatch * kBatch);
  EXPECT_EQ(unit.counters.badChecksums, 0u);
  EXPECT_EQ(filesAtEnd, filesAtStart);
  // Resident memory moves by whole pages as the allocator and the kernel please; a leak of even
  // a few bytes a key shows over the full soak. A sanitizer's allocator holds freed memory back
  // for a while, so there the figure says nothing.
  if (kMemoryIsMeasurable) {
    EXPECT_LE(memoryAtEnd, memoryAtStart + 256) << "kB";
  }
  expectTerminalPutBack();
}

// Standard input from a file whose bytes the prompt ignores, as /dev/zero's are, with the
// terminal as standard output: those bytes write nothing to the terminal, which gets no more
// than from the entry without them.
TEST_F(ProcessFault, IgnoredRedirectedInputWritesNothingToTheTerminal) {
  std::size_t written[2] = {};
  for (int run = 0; run < 2; ++run) {
    ConsoleProcess console;
    console.plugCamera();
    const std::string ignored = run == 0 ? "" : std::string(200'000, '\0') + "\n\x01\x02";
    const std::filesystem::path file = console.directory() / "input";
    std::ofstream(file, std::ios::binary) << "7" + ignored + "\r";
    ConsoleProcess::StartOptions options;
    options.standardInput = file;
    console.start(options);
    const ProcessEnd end = console.waitForEnd();
    EXPECT_TRUE(end.exited);
    EXPECT_EQ(end.status, 0);
    written[run] = console.output().size();
  }
  EXPECT_EQ(written[1], written[0]) << "bytes written to the terminal";
}

// Standard input from a file of random bytes, with the terminal as standard output: the program
// ends as the rules of the prompt say for those bytes, and puts the terminal back.
TEST_F(ProcessFault, RandomRedirectedInputEndsTheWayThePromptRulesSay) {
  for (std::uint32_t seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    ConsoleProcess run;
    run.plugCamera();
    const std::string input = randomConsoleInput(seed, 60);
    const RedirectedRun expected = expectedRun(input);
    const std::filesystem::path file = run.directory() / "input";
    std::ofstream(file, std::ios::binary) << input;
    ConsoleProcess::StartOptions options;
    options.standardInput = file;
    run.start(options);
    const ProcessEnd end = run.waitForEnd();
    EXPECT_TRUE(end.exited);
    switch (expected.end) {
      case RedirectedRun::End::InputEnded: {
        EXPECT_EQ(end.status, 0);
        expectWholePacketsFor(run.cameraReadsNow(), expected.address);
        EXPECT_EQ(run.standardError(), "");
        break;
      }
      case RedirectedRun::End::PastEndOfFile:
        EXPECT_EQ(end.status, 62);
        EXPECT_NE(run.output().find("Input past end of file in module VIEWPOST"),
                  std::string::npos);
        EXPECT_EQ(run.standardError(),
                  "viewpost: Input past end of file: standard input ended at the address prompt\n");
        break;
      case RedirectedRun::End::Break:
        EXPECT_EQ(end.status, 0);
        EXPECT_NE(run.output().find("*Break*"), std::string::npos);
        EXPECT_EQ(run.standardError(), "");
        break;
    }
    EXPECT_EQ(run.output().find(kHitAnyKey), std::string::npos);
    EXPECT_TRUE(sameSettings(run.terminalSettings(), run.terminalSettingsAtStart()));
    EXPECT_FALSE(run.screen().onAlternate);
  }
}

}  // namespace
}  // namespace viewpost::faults
