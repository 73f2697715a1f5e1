// The executable on a serial device server that reports the line's errors and suspends the flow,
// seen from outside: the build for the fixed server port, with the test playing the server on the
// loopback. Each case looks at the exit status, the line on standard error and every byte that
// reached the server.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>
#include <thread>

#include "protocol/com_port_option.h"
#include "runtime/errors.h"
#include "tests/doubles/fake_com_port_server.h"
#include "tests/faults/console_process.h"
#include "tests/faults/toggle_keys.h"
#include "tests/support/own_network.h"

namespace viewpost::faults {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace rfc2217 = protocol::rfc2217;

// Into kToggleKeys: zoom, a movement that the end stops; F1, a bit that nothing undoes.
constexpr std::size_t kZ = 2;
constexpr std::size_t kF1 = 5;
const std::string kSubject = "rfc2217://127.0.0.1:" + std::to_string(ConsoleProcess::kServerPort);

const std::string kPortTaken = kSubject + " is taken by another program";

/// The test as the server, on the port the build is fixed to, in a network of the test's own
/// where the machine makes one; with port() 0 where another program holds it.
line::FakeComPortServer serverOnTheFixedPort() {
  support::ownNetwork();
  line::FakeServerBehaviour behaviour;
  behaviour.port = ConsoleProcess::kServerPort;
  return line::FakeComPortServer(behaviour);
}

void startOnServer(ConsoleProcess& run) {
  ConsoleProcess::StartOptions options;
  options.cameraOnServer = true;
  run.start(options);
  ASSERT_TRUE(run.waitForScreen(kPrompt)) << run.output();
  run.type("1\r");
  ASSERT_TRUE(run.waitForScreen(kHelp)) << run.output();
}

/// Long enough for a notice from the server to have reached the program.
void letTheNoticeArrive() {
  std::this_thread::sleep_for(200ms);
}

/// The server's FLOWCONTROL-SUSPEND, once the program has it.
void suspend(line::FakeComPortServer& server) {
  server.sendFlowControl(true);
  letTheNoticeArrive();
}

// The server's notice carries no data byte; the drain after the next key still ends the program,
// as on a local port whose break comes with a NUL: the key's packet goes out, then the error.
TEST(AServersLineState, EndsTheProgramWithDeviceIoErrorAtTheNextDrain) {
  struct Case {
    const char* name;
    std::uint8_t state;
    std::string_view reason;
  };
  const Case kCases[] = {
      {"a break", rfc2217::kBreakBit, "a break on the line"},
      {"a framing error", rfc2217::kFramingErrorBit, "a framing error"},
      {"an overrun", rfc2217::kOverrunBit, "an overrun"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    line::FakeComPortServer server = serverOnTheFixedPort();
    if (server.port() == 0)
      GTEST_SKIP() << kPortTaken;
    ConsoleProcess run;
    startOnServer(run);
    server.sendLineState(c.state);
    letTheNoticeArrive();
    run.type(typedKey(kToggleKeys[kF1].key));
    ASSERT_TRUE(run.waitForOutput("Device I/O error")) << run.output();
    const ProcessEnd end = run.waitForEnd(/*typing=*/true);
    EXPECT_TRUE(end.exited);
    EXPECT_EQ(end.status, runtime::kDeviceIoError);
    EXPECT_EQ(run.standardError(),
              "viewpost: Device I/O error: " + kSubject + ": " + std::string(c.reason) + "\n");
    EXPECT_EQ(server.got().receivedBytes(), kToggleKeys[kF1].packets[0]);
  }
}

// FLOWCONTROL-SUSPEND holds the key's packet as a low CTS does: a resume within CTS's time-out
// lets the whole packet go, and none of it left before.
TEST(AServersSuspend, HoldsTheKeysPacketUntilTheServerResumes) {
  line::FakeComPortServer server = serverOnTheFixedPort();
  if (server.port() == 0)
    GTEST_SKIP() << kPortTaken;
  ConsoleProcess run;
  startOnServer(run);
  suspend(server);
  TogglePresses presses;
  const Bytes zoom = presses.press(kZ);
  run.type(typedKey(kToggleKeys[kZ].key));
  run.readFor(400ms);
  EXPECT_TRUE(server.got().received.empty()) << "the packet went out while suspended";
  server.sendFlowControl(false);
  EXPECT_TRUE(
      server.waitUntil([&](const auto& got) { return got.received.size() >= zoom.size(); }));
  EXPECT_EQ(server.got().receivedBytes(), zoom);
  run.type(kAltQ);
  const ProcessEnd end = run.waitForEnd();
  EXPECT_TRUE(end.exited);
  EXPECT_EQ(end.status, 0);
  EXPECT_EQ(run.standardError(), "");
  Bytes expected = zoom;
  const Bytes stops = presses.stopsOfRunning();
  expected.insert(expected.end(), stops.begin(), stops.end());
  EXPECT_EQ(server.got().receivedBytes(), expected);
}

// A suspend that lasts fails the key's packet after CTS's time-out, with CTS's error and words;
// nothing of the packet left.
TEST(AServersSuspend, ThatLastsEndsTheProgramWithDeviceTimeout) {
  line::FakeComPortServer server = serverOnTheFixedPort();
  if (server.port() == 0)
    GTEST_SKIP() << kPortTaken;
  ConsoleProcess run;
  startOnServer(run);
  suspend(server);
  const Clock::time_point pressed = Clock::now();
  run.type(typedKey(kToggleKeys[kZ].key));
  ASSERT_TRUE(run.waitForOutput("Device timeout")) << run.output();
  EXPECT_GE(Clock::now() - pressed, 1s);
  const ProcessEnd end = run.waitForEnd(/*typing=*/true);
  EXPECT_TRUE(end.exited);
  EXPECT_EQ(end.status, runtime::kDeviceTimeout);
  EXPECT_EQ(run.standardError(), "viewpost: Device timeout: " + kSubject +
                                     ": CTS stayed low for 1.045 s before a byte\n");
  EXPECT_TRUE(server.got().received.empty()) << "bytes went out while suspended";
}

}  // namespace
}  // namespace viewpost::faults
