// The line on a serial device server: the RFC 2217 client against a fake server in this process,
// on the loopback, which can refuse options and settings, drop CTS or DSR, send a break and close
// the connection at any point.
#include "line/linux/rfc2217_device.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include "line/camera_line.h"
#include "line/first_port_path.h"
#include "line/line_state.h"
#include "protocol/com_port_option.h"
#include "runtime/file_descriptor.h"
#include "runtime/program_end.h"
#include "runtime/signals.h"
#include "tests/doubles/fake_com_port_server.h"
#include "tests/doubles/fake_process.h"
#include "tests/doubles/fake_serial_port.h"
#include "tests/support/line_test_support.h"
#include "tests/support/state_records.h"
#include "tests/support/test_hosts.h"

// The cases name only what differs from the server's defaults; GCC warns of every member a
// designated initializer leaves to its default.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace viewpost::line {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using Behaviour = FakeComPortServer::Behaviour;
using Got = FakeComPortServer::Got;
using Clock = std::chrono::steady_clock;

constexpr std::int16_t kFile = kCameraFileNumber;
constexpr std::uint8_t kCtsDsrCd =
    protocol::rfc2217::kCtsBit | protocol::rfc2217::kDsrBit | protocol::rfc2217::kCdBit;

Bytes everyByteValue() {
  Bytes bytes(256);
  for (int i = 0; i < 256; ++i)
    bytes[i] = static_cast<std::uint8_t>(i);
  return bytes;
}

class ServerLineTest : public ::testing::Test {
 protected:
  void SetUp() override { useFakeSerialPort(nullptr); }

  void TearDown() override {
    closeAllFiles();
    setFirstPortPath("");
  }

  /// Starts the server and makes it the first serial port.
  FakeComPortServer& serve(Behaviour behaviour = {}) {
    server_.emplace(std::move(behaviour));
    setFirstPortPath(server_->path());
    return *server_;
  }

  runtime::ErrorNumber open(std::string_view device = "COM1:4800,N,8,1") {
    return fatalErrorOf([&] { openLine(device, kFile); });
  }

  /// Waits until the line has seen the device go.
  void awaitDeviceLost() {
    awaitLine([](const LineStatus& line) { return line.deviceLost; });
  }

  runtime::FakeProcess process_;
  std::optional<FakeComPortServer> server_;
};

// The commands of the settings, as a server gets them: 4800 baud as four bytes, 8 data bits, no
// parity, one stop bit, no flow control, DTR and RTS on, the masks, the purge.
const std::vector<Bytes> kSettingsOf4800N81 = {
    {1, 0x00, 0x00, 0x12, 0xC0},
    {2, 8},
    {3, 1},
    {4, 1},
    {5, 1},
    {5, 8},
    {5, 11},
    {11, 0xB0},
    {10, 0x1E},
    {12, 1},
};

TEST_F(ServerLineTest, OpeningSetsThePortAsTheLinesSettingsAskInOrder) {
  struct Case {
    const char* device;
    std::vector<Bytes> settings;
  };
  const Case kCases[] = {
      {"COM1:4800,N,8,1", kSettingsOf4800N81},
      {"COM1:9600,E,7,2",
       {{1, 0x00, 0x00, 0x25, 0x80},
        {2, 7},
        {3, 3},
        {4, 2},
        {5, 1},
        {5, 8},
        {5, 11},
        {11, 0xB0},
        {10, 0x1E},
        {12, 1}}},
      {"com1:57600,o,5,1",
       {{1, 0x00, 0x00, 0xE1, 0x00},
        {2, 5},
        {3, 2},
        {4, 1},
        {5, 1},
        {5, 8},
        {5, 11},
        {11, 0xB0},
        {10, 0x1E},
        {12, 1}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.device);
    serve();
    ASSERT_EQ(open(c.device), 0);
    EXPECT_EQ(server_->got().commands, c.settings);
    closeLine(kFile);
  }
}

/// The line's end of its connection to the server on `port`, or -1.
int clientSocketTo(std::uint16_t port) {
  for (int fd = 0; fd < 1024; ++fd) {
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0 &&
        peer.sin_family == AF_INET && ntohs(peer.sin_port) == port)
      return fd;
  }
  return -1;
}

// A connection cut without a word (a cable, a server's power) is found within the 5 s that
// the line gives a server that takes nothing: by keep-alive on an idle line, by the user
// time-out when what was sent is not acknowledged.
TEST_F(ServerLineTest, TheConnectionFindsASilentCutWithinFiveSeconds) {
  const FakeComPortServer& server = serve();
  ASSERT_EQ(open(), 0);
  const int fd = clientSocketTo(server.port());
  ASSERT_GE(fd, 0);
  auto option = [fd](int level, int name) {
    int value = -1;
    socklen_t length = sizeof value;
    EXPECT_EQ(getsockopt(fd, level, name, &value, &length), 0);
    return value;
  };
  EXPECT_EQ(option(SOL_SOCKET, SO_KEEPALIVE), 1);
  const int found = option(IPPROTO_TCP, TCP_KEEPIDLE) +
                    option(IPPROTO_TCP, TCP_KEEPINTVL) * option(IPPROTO_TCP, TCP_KEEPCNT);
  EXPECT_GT(found, 0);
  EXPECT_LE(found, 5);
  EXPECT_GT(option(IPPROTO_TCP, TCP_USER_TIMEOUT), 0);
  EXPECT_LE(option(IPPROTO_TCP, TCP_USER_TIMEOUT), 5000);
  EXPECT_EQ(option(IPPROTO_TCP, TCP_NODELAY), 1);
  closeLine(kFile);
}

// What the server answers decides whether the line opens, and how its modem inputs read.
TEST_F(ServerLineTest, TheServersAnswersDecideTheOpening) {
  struct Case {
    const char* name;
    Behaviour behaviour;
    runtime::ErrorNumber error;
    ModemLines lines;
    /// For a refusal: what the line on standard error says of it.
    std::string_view reason;
  };
  const Case kCases[] = {
      {"every setting answered, no modem state", {}, 0, {}, {}},
      {"CTS and DSR high, CD low",
       {.modemState = protocol::rfc2217::kCtsBit | protocol::rfc2217::kDsrBit},
       0,
       {true, true, false},
       {}},
      {"the inputs all high", {.modemState = kCtsDsrCd}, 0, {}, {}},
      // ser2net on a pseudo-terminal: it cannot set DTR and RTS and reports every input low.
      {"DTR and RTS unanswered: no modem-control lines",
       {.answerDtrRts = false, .modemState = 0},
       0,
       {},
       {}},
      {"every answer cut into single bytes",
       {.modemState = protocol::rfc2217::kDsrBit, .byteByByte = true},
       0,
       {false, true, false},
       {}},
      {"IPv6", {.modemState = kCtsDsrCd, .ipv6 = true}, 0, {}, {}},
      {"COM-PORT-OPTION refused",
       {.refuseComPort = true},
       runtime::kDeviceUnavailable,
       {},
       "the server refused the COM-PORT option (RFC 2217): it offers no serial port"},
      {"BINARY refused",
       {.refuseBinary = true},
       runtime::kDeviceUnavailable,
       {},
       "the server refused binary transmission (Telnet BINARY)"},
      {"another baud rate",
       {.baudRateAnswer = 9600},
       runtime::kDeviceUnavailable,
       {},
       "the server's port would not take the baud rate the line asks for"},
      {"DTR refused",
       {.refuseDtr = true},
       runtime::kDeviceUnavailable,
       {},
       "the server would not raise DTR and RTS"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    serve(c.behaviour);
    ASSERT_EQ(open(), c.error);
    EXPECT_EQ(inspectLine(kFile).open, c.error == 0);
    if (c.error == 0) {
      EXPECT_EQ(inspectLine(kFile).modemStatus, c.lines);
    } else {
      EXPECT_EQ(runtime::exitState.fatalCause.subject, server_->path());
      EXPECT_EQ(runtime::exitState.fatalCause.reason, c.reason);
    }
    closeLine(kFile);
  }
}

TEST_F(ServerLineTest, NoServerGives68) {
  struct Case {
    const char* name;
    std::string path;
    std::string reason;
  };
  // A port held by a socket that is bound but does not listen: connecting to it is refused,
  // and no other program can take it meanwhile.
  const runtime::FileDescriptor held(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(held.get(), reinterpret_cast<sockaddr*>(&address), length), 0);
  ASSERT_EQ(getsockname(held.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string unused = std::to_string(ntohs(address.sin_port));
  const Case kCases[] = {
      {"nothing listening", "rfc2217://127.0.0.1:" + unused,
       "no connection to 127.0.0.1 port " + unused + ": connection refused (ECONNREFUSED)"},
      // A name the resolver rejects without asking a name server, so nothing leaves this host.
      {"a name that does not resolve", "rfc2217://no!such!server:2217",
       "the server's name no!such!server does not resolve: "},
      {"no port", "rfc2217://127.0.0.1", "not a server's address: rfc2217://HOST:PORT is"},
      {"an IPv6 address without brackets", "rfc2217://::1:2217",
       "not a server's address: rfc2217://HOST:PORT is"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    setFirstPortPath(c.path);
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(open(), runtime::kDeviceUnavailable);
    EXPECT_LT(Clock::now() - start, 1s);
    EXPECT_FALSE(inspectLine(kFile).open);
    EXPECT_EQ(runtime::exitState.fatalCause.subject, c.path);
    // The resolver's own words follow the prefix; they differ between C libraries.
    EXPECT_EQ(runtime::exitState.fatalCause.reason.substr(0, c.reason.size()), c.reason);
  }
}

// "localhost" may name ::1 before 127.0.0.1: each address is tried in turn.
TEST_F(ServerLineTest, ANameIsResolvedAndEachAddressTried) {
  serve();
  setFirstPortPath("rfc2217://localhost:" + std::to_string(server_->port()));
  EXPECT_EQ(open(), 0);
}

TEST_F(ServerLineTest, AServerThatClosesOrFallsSilentDuringTheOpeningGives68) {
  struct Case {
    const char* name;
    Behaviour behaviour;
    std::string_view reason;
  };
  const Case kCases[] = {
      {"closed in the middle of the first answer",
       {.closeInAnswerTo = 0},
       "the server closed the connection before its port was set up"},
      {"closed in the middle of the purge's answer",
       {.closeInAnswerTo = 9, .byteByByte = true},
       "the server closed the connection before its port was set up"},
      {"no answer at all", {.silent = true}, "the server did not set up its port within 5 s"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    serve(c.behaviour);
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(open(), runtime::kDeviceUnavailable);
    EXPECT_LT(Clock::now() - start, 8s);  // bounded, however the server behaves
    EXPECT_FALSE(inspectLine(kFile).open);
    EXPECT_EQ(runtime::exitState.fatalCause.reason, c.reason);
  }
}

/// A server that answers its one client with a text and resets the connection, as ser2net does
/// to a client beyond its connections' limit.
class RefusingServer {
 public:
  RefusingServer() {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    EXPECT_EQ(bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), length), 0);
    EXPECT_EQ(listen(listener_.get(), 1), 0);
    EXPECT_EQ(getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
    port_ = ntohs(address.sin_port);
    thread_ = std::jthread([this] {
      runtime::FileDescriptor client(accept(listener_.get(), nullptr, nullptr));
      constexpr char kText[] = "Port already in use\r\n";
      EXPECT_EQ(send(client.get(), kText, sizeof kText - 1, MSG_NOSIGNAL),
                static_cast<ssize_t>(sizeof kText - 1));
      const linger abort{1, 0};  // the close resets the connection
      setsockopt(client.get(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    });
  }
  std::string path() const { return "rfc2217://127.0.0.1:" + std::to_string(port_); }

 private:
  runtime::FileDescriptor listener_{socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  std::uint16_t port_ = 0;
  std::jthread thread_;
};

// A reset is no time-out: the text before it is read first and quoted, and the reset ends the
// opening at once. A reset that comes before the connection is seen to be made is a connection
// refused by a reset, and the text went with it.
TEST_F(ServerLineTest, AServerThatResetsTheConnectionAtOnceSaysSo) {
  RefusingServer server;
  setFirstPortPath(server.path());
  const Clock::time_point start = Clock::now();
  EXPECT_EQ(open(), runtime::kDeviceUnavailable);
  EXPECT_LT(Clock::now() - start, 1s);
  EXPECT_FALSE(inspectLine(kFile).open);
  const std::string& reason = runtime::exitState.fatalCause.reason;
  const std::string refused = "no connection to 127.0.0.1 port " +
                              server.path().substr(server.path().rfind(':') + 1) +
                              ": connection reset by peer (ECONNRESET)";
  EXPECT_TRUE(reason ==
                  "the server reset the connection before its port was set up: "
                  "\"Port already in use\"" ||
              reason == refused)
      << reason;
}

// The opening's waits run on the program's thread: a signal that ends the program ends it there
// at once, not when the opening's time-out has run out.
TEST_F(ServerLineTest, ASignalEndsTheProgramWhileAServerKeepsTheOpeningWaiting) {
  runtime::installSignalHandlers();
  serve({.silent = true});
  std::jthread sender([] {
    std::this_thread::sleep_for(100ms);
    kill(getpid(), SIGTERM);
  });
  const Clock::time_point start = Clock::now();
  int status = -1;
  try {
    openLine("COM1:4800,N,8,1", kFile);
  } catch (const runtime::ProgramExit& exit) {
    status = exit.status;
  }
  EXPECT_EQ(status, 128 + SIGTERM);
  EXPECT_LT(Clock::now() - start, 2s);
  EXPECT_FALSE(inspectLine(kFile).open);
}

TEST_F(ServerLineTest, EveryByteValueBothWaysUnchanged) {
  const Bytes all = everyByteValue();
  FakeComPortServer& server = serve();
  ASSERT_EQ(open("COM1:57600,N,8,1"), 0);  // the fastest rate keeps the 256 byte times short
  writeBytes(kFile, all);
  EXPECT_TRUE(server.waitUntil([&](const Got& got) { return got.received.size() >= all.size(); }));
  EXPECT_EQ(server.got().receivedBytes(), all);
  server.sendData(all);
  EXPECT_EQ(readBytes(kFile, static_cast<std::int16_t>(all.size())),
            std::string(all.begin(), all.end()));
}

// A crash writes the bytes that the device prepared straight to its descriptor, with no device
// code running: an IAC among them must reach the server's port as the one data byte.
TEST_F(ServerLineTest, TheBytesPreparedForACrashReachThePortAsData) {
  FakeComPortServer& server = serve();
  ASSERT_EQ(open(), 0);
  const SerialDevice& device = *registeredLine->device;
  const Bytes data = {0x01, protocol::telnet::kIac, 0x83, protocol::telnet::kIac};
  const Bytes written = device.asWritten(data);
  EXPECT_EQ(written, (Bytes{0x01, protocol::telnet::kIac, protocol::telnet::kIac, 0x83,
                            protocol::telnet::kIac, protocol::telnet::kIac}));
  ASSERT_GE(device.crashDescriptor(), 0);
  ASSERT_EQ(::write(device.crashDescriptor(), written.data(), written.size()),
            static_cast<ssize_t>(written.size()));
  EXPECT_TRUE(server.waitUntil([&](const Got& got) { return got.received.size() >= data.size(); }));
  EXPECT_EQ(server.got().receivedBytes(), data);
}

TEST_F(ServerLineTest, WhatReachedThePortBeforeThePurgeIsNeverDelivered) {
  FakeComPortServer& server = serve({.beforePurge = {'o', 'l', 'd'}});
  ASSERT_EQ(open(), 0);
  server.sendData({'n', 'e', 'w'});
  EXPECT_EQ(readBytes(kFile, 3), "new");
}

// The camera sees the gaps a local port gives the bytes: one byte time each at least.
TEST_F(ServerLineTest, BytesReachTheServerOneByteTimeApart) {
  const Bytes bytes(20, 'u');
  FakeComPortServer& server = serve();
  ASSERT_EQ(open(), 0);
  const Clock::time_point start = Clock::now();
  writeBytes(kFile, bytes);
  const Clock::time_point returned = Clock::now();
  ASSERT_TRUE(server.waitUntil([&](const Got& got) { return got.received.size() >= 20; }));
  const std::vector<FakeComPortServer::DataByte> arrived = server.got().received;
  EXPECT_LT(returned, arrived.back().time);  // the write only queues
  EXPECT_GE(arrived.back().time - start, 19 * 2083us - 1ms);
}

// With modem-control lines confirmed, the server's modem state is the hand-shake's: CTS or DSR
// dropping holds the next byte and fails it after 19 clock steps.
TEST_F(ServerLineTest, AnInputTheServerReportsLowFailsTheNextByte) {
  struct Case {
    const char* name;
    std::uint8_t state;
  };
  const Case kCases[] = {
      {"CTS low", protocol::rfc2217::kDsrBit | protocol::rfc2217::kCdBit},
      {"DSR low", protocol::rfc2217::kCtsBit | protocol::rfc2217::kCdBit},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    FakeComPortServer& server = serve({.modemState = kCtsDsrCd});
    ASSERT_EQ(open(), 0);
    writeBytes(kFile, Bytes{1});
    ASSERT_TRUE(server.waitUntil([](const Got& got) { return got.received.size() == 1; }));
    server.sendModemState(c.state);
    awaitLine([](const LineStatus& line) { return line.modemStatus != ModemLines{}; });
    FakeLineClock clock;
    ReportingProcess process(clock);
    EXPECT_EQ(fatalErrorOf([] { writeBytes(kFile, Bytes{2}); }), runtime::kDeviceTimeout);
    EXPECT_EQ(process.reportedAt, 1045ms);
    EXPECT_EQ(server.got().receivedBytes(), Bytes{1});
    closeAllFiles();
  }
}

TEST_F(ServerLineTest, DsrLowAtOpeningFailsAfter182Steps) {
  FakeComPortServer& server = serve({.modemState = protocol::rfc2217::kCtsBit});
  FakeLineClock clock;
  ReportingProcess process(clock);
  EXPECT_EQ(fatalErrorOf([] { openLine("COM1:4800,N,8,1", kFile); }), runtime::kDeviceTimeout);
  EXPECT_EQ(process.reportedAt, 10010ms);
  EXPECT_FALSE(inspectLine(kFile).open);
  // The failed opening dropped DTR and RTS again.
  EXPECT_TRUE(server.waitUntil([](const Got& got) {
    return got.commands.size() >= 2 && got.commands[got.commands.size() - 2] == Bytes{5, 9} &&
           got.commands.back() == Bytes{5, 12};
  }));
}

// A break, a framing error or an overrun that the server reports fails the next read; a parity
// error on its own is no condition of the line.
TEST_F(ServerLineTest, TheServersLineStateReachesTheNextRead) {
  struct Case {
    const char* name;
    std::uint8_t state;
    runtime::ErrorNumber error;
  };
  const Case kCases[] = {
      {"a break", protocol::rfc2217::kBreakBit, runtime::kDeviceIoError},
      {"a framing error", protocol::rfc2217::kFramingErrorBit, runtime::kDeviceIoError},
      {"an overrun", protocol::rfc2217::kOverrunBit, runtime::kDeviceIoError},
      {"a parity error", protocol::rfc2217::kParityErrorBit, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    FakeComPortServer& server = serve();
    ASSERT_EQ(open(), 0);
    server.sendLineState(c.state);
    server.sendData({'x'});
    EXPECT_EQ(fatalErrorOf([] { readBytes(kFile, 1); }), c.error);
    closeAllFiles();
  }
}

/// What the console does after each key: reads whatever the line holds, if anything.
void drain() {
  if (lineAtEnd(kFile) == 0)
    readBytes(kFile, static_cast<std::int16_t>(pendingCount(kFile)));
}

// The server's notice carries no byte: the condition alone fails the next drain, as a local
// port's break (which comes with a NUL) does, with the same words on standard error.
TEST_F(ServerLineTest, TheServersLineStateAloneFailsTheNextDrain) {
  struct Case {
    const char* name;
    std::uint8_t state;
    std::string_view reason;
  };
  const Case kCases[] = {
      {"a break", protocol::rfc2217::kBreakBit, "a break on the line"},
      {"a framing error", protocol::rfc2217::kFramingErrorBit, "a framing error"},
      {"an overrun", protocol::rfc2217::kOverrunBit, "an overrun"},
      {"all at once", 0xFF, "an overrun, a framing error and a break on the line"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    FakeComPortServer& server = serve();
    ASSERT_EQ(open(), 0);
    server.sendLineState(c.state);
    awaitLine([](const LineStatus& line) { return line.lineErrors != kNoCondition; });
    EXPECT_EQ(fatalErrorOf(drain), runtime::kDeviceIoError);
    EXPECT_EQ(runtime::exitState.fatalCause.reason, c.reason);
    EXPECT_EQ(runtime::exitState.fatalCause.subject, server.path());
    closeAllFiles();
  }
  // A parity error on its own neither fails the drain nor puts a byte before the camera's.
  FakeComPortServer& server = serve();
  ASSERT_EQ(open(), 0);
  server.sendLineState(protocol::rfc2217::kParityErrorBit);
  server.sendData({'x'});
  awaitLine([](const LineStatus& line) { return !line.received.empty(); });
  EXPECT_EQ(inspectLine(kFile).received, Bytes{'x'});
  EXPECT_EQ(fatalErrorOf(drain), 0);
}

// FLOWCONTROL-SUSPEND holds the next byte as a low CTS does; RESUME lets the packet go on whole.
TEST_F(ServerLineTest, TheServersSuspendHoldsThePacketUntilItResumes) {
  FakeComPortServer& server = serve();
  ASSERT_EQ(open(), 0);
  server.sendFlowControl(true);
  awaitLine([](const LineStatus& line) { return !line.modemStatus.cts; });
  Clock::time_point resumed;
  std::jthread farEnd([&] {
    std::this_thread::sleep_for(300ms);
    resumed = Clock::now();
    server.sendFlowControl(false);
  });
  EXPECT_EQ(fatalErrorOf([] { writeBytes(kFile, Bytes{0x01, 0x83, 0x7C}); }), 0);
  farEnd.join();
  ASSERT_TRUE(server.waitUntil([](const Got& got) { return got.received.size() == 3; }));
  const Got got = server.got();
  EXPECT_EQ(got.receivedBytes(), (Bytes{0x01, 0x83, 0x7C}));
  EXPECT_GE(got.received.front().time, resumed);
}

// Suspended after a packet's first byte: the rest waits, then follows in order.
TEST_F(ServerLineTest, ASuspendInTheMiddleOfAPacketHoldsItsRest) {
  FakeComPortServer& server = serve({.suspendAtFirstData = true});
  ASSERT_EQ(open(), 0);
  writeBytes(kFile, Bytes{1, 2, 3, 4, 5});
  awaitLine([](const LineStatus& line) { return line.transmitHeld; });
  // A byte or two may have left before the notice came, as before a local port's CTS drops; the
  // one on its way as it came reaches the server in a moment.
  std::this_thread::sleep_for(100ms);
  const std::size_t beforeTheHold = server.got().received.size();
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(server.got().received.size(), beforeTheHold) << "bytes left while suspended";
  server.sendFlowControl(false);
  ASSERT_TRUE(server.waitUntil([](const Got& got) { return got.received.size() == 5; }));
  EXPECT_EQ(server.got().receivedBytes(), (Bytes{1, 2, 3, 4, 5}));
}

// A server that stays suspended fails the next byte after CTS's time-out, in CTS's words.
TEST_F(ServerLineTest, ASuspendThatLastsFailsTheNextByteAsALowCtsDoes) {
  FakeComPortServer& server = serve();
  ASSERT_EQ(open(), 0);
  server.sendFlowControl(true);
  awaitLine([](const LineStatus& line) { return !line.modemStatus.cts; });
  FakeLineClock clock;
  ReportingProcess process(clock);
  EXPECT_EQ(fatalErrorOf([] { writeBytes(kFile, Bytes{1}); }), runtime::kDeviceTimeout);
  EXPECT_EQ(process.reportedAt, 1045ms);
  EXPECT_EQ(runtime::exitState.fatalCause.reason, "CTS stayed low for 1.045 s before a byte");
  EXPECT_TRUE(server.got().received.empty());
}

// A server that turns BINARY or COM-PORT-OPTION off is answered, and the line has lost its
// device; with COM-PORT-OPTION off the close sends none of its commands.
TEST_F(ServerLineTest, AnOptionTheServerTurnsOffIsAnsweredAndEndsTheLine) {
  namespace telnet = protocol::telnet;
  struct Case {
    const char* name;
    Bytes turnedOff;
    Bytes answer;
    std::string_view reason;
    std::vector<Bytes> closingCommands;
  };
  const Case kCases[] = {
      {"BINARY",
       {telnet::kIac, telnet::kWont, telnet::kBinary},
       {telnet::kIac, telnet::kDont, telnet::kBinary},
       "the server refused binary transmission (Telnet BINARY)",
       {{5, 9}, {5, 12}}},
      {"COM-PORT-OPTION",
       {telnet::kIac, telnet::kDont, telnet::kComPort},
       {telnet::kIac, telnet::kWont, telnet::kComPort},
       "the server refused the COM-PORT option (RFC 2217): it offers no serial port",
       {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    FakeComPortServer& server = serve({.keepOpen = true});
    ASSERT_EQ(open(), 0);
    const std::size_t sentBefore = server.got().stream.size();
    server.sendRaw(c.turnedOff);
    awaitDeviceLost();
    EXPECT_TRUE(server.waitUntil([&](const Got& got) {
      return Bytes(got.stream.begin() + static_cast<std::ptrdiff_t>(sentBefore),
                   got.stream.end()) == c.answer;
    }));
    EXPECT_EQ(fatalErrorOf([] { writeBytes(kFile, Bytes{1}); }), runtime::kDeviceIoError);
    EXPECT_EQ(runtime::exitState.fatalCause.reason, c.reason);
    closeAllFiles();
    ASSERT_TRUE(server.waitUntil([](const Got& got) { return got.closed; }));
    std::vector<Bytes> expected = kSettingsOf4800N81;
    expected.insert(expected.end(), c.closingCommands.begin(), c.closingCommands.end());
    EXPECT_EQ(server.got().commands, expected);
  }
}

// A server that refuses the client says why in plain text before it closes; the reason quotes
// it, and only what a terminal shows as it is.
TEST_F(ServerLineTest, TheServersTextOnARefusalReachesTheReason) {
  struct Case {
    const char* name;
    std::string text;
    std::string_view reason;
  };
  const Case kCases[] = {
      {"a port in use", "Port already in use\r\n",
       "the server closed the connection before its port was set up: \"Port already in use\""},
      {"escape sequences", "\x1b[2J\x1b]0;x\x07gone\r\n",
       "the server closed the connection before its port was set up: "
       "\"\\x1B[2J\\x1B]0;x\\x07gone\""},
      {"nothing", "", "the server closed the connection before its port was set up"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    serve({.refuseWith = c.text});
    EXPECT_EQ(open(), runtime::kDeviceUnavailable);
    EXPECT_EQ(runtime::exitState.fatalCause.reason, c.reason);
  }
}

TEST_F(ServerLineTest, AConnectionThatDropsIsADeviceThatWent) {
  struct Case {
    const char* name;
    Bytes last;  // sent just before the connection closes
  };
  const Case kCases[] = {
      {"between packets", {}},
      {"in the middle of a notification",
       {protocol::telnet::kIac, protocol::telnet::kSb, protocol::telnet::kComPort, 107}},
      {"after half a doubled IAC", {'a', protocol::telnet::kIac}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    FakeComPortServer& server = serve();
    ASSERT_EQ(open(), 0);
    server.sendRaw(c.last);
    server.closeConnection();
    awaitDeviceLost();
    EXPECT_EQ(fatalErrorOf([] { writeBytes(kFile, Bytes{1}); }), runtime::kDeviceIoError);
    closeAllFiles();
  }
}

TEST_F(ServerLineTest, AConnectionThatDropsEndsABlockedReadWith57) {
  FakeComPortServer& server = serve();
  ASSERT_EQ(open(), 0);
  std::jthread farEnd([&server] {
    std::this_thread::sleep_for(20ms);
    server.closeConnection();
  });
  EXPECT_EQ(fatalErrorOf([] { readBytes(kFile, 1); }), runtime::kDeviceIoError);
}

// At the close DTR and RTS go off first, and the connection ends from the client's side.
TEST_F(ServerLineTest, ClosingSetsDtrAndRtsOffThenEndsTheConnection) {
  FakeComPortServer& server = serve();
  ASSERT_EQ(open(), 0);
  writeBytes(kFile, Bytes{0x01, 0x83, 0x7C});
  const Clock::time_point start = Clock::now();
  closeLine(kFile);
  EXPECT_LT(Clock::now() - start, 1s);
  ASSERT_TRUE(server.waitUntil([](const Got& got) { return got.closed; }));
  const Got got = server.got();
  EXPECT_EQ(got.receivedBytes(), (Bytes{0x01, 0x83, 0x7C}));
  std::vector<Bytes> expected = kSettingsOf4800N81;
  expected.push_back({5, 9});
  expected.push_back({5, 12});
  EXPECT_EQ(got.commands, expected);
}

// A server that takes no answer and never closes its end does not hold the close up.
TEST_F(ServerLineTest, ClosingIsBoundedWhateverTheServerDoes) {
  serve({.answerDtrRts = false, .keepOpen = true});
  ASSERT_EQ(open(), 0);
  const Clock::time_point start = Clock::now();
  closeLine(kFile);
  EXPECT_LT(Clock::now() - start, 1s);
}

TEST_F(ServerLineTest, AnOpenLineWithNothingToDoCostsNoProcessorTime) {
  serve({.modemState = kCtsDsrCd});
  ASSERT_EQ(open(), 0);
  expectIdleLineCostsNothing();
}

struct ServerPath {
  const char* path;
  std::optional<protocol::ServerAddress> server;
};

const ServerPath kServerPaths[] = {
    {"rfc2217://127.0.0.1:2217", protocol::ServerAddress{"127.0.0.1", 2217}},
    {"rfc2217://camera-server.example:7001",
     protocol::ServerAddress{"camera-server.example", 7001}},
    {"rfc2217://[::1]:2217", protocol::ServerAddress{"::1", 2217}},
    {"rfc2217://[fe80::1%eth0]:65535", protocol::ServerAddress{"fe80::1%eth0", 65535}},
    {"rfc2217://host:1", protocol::ServerAddress{"host", 1}},
    {"rfc2217://host:0002217", protocol::ServerAddress{"host", 2217}},
    {"rfc2217://[fe80::1/64]:2217", protocol::ServerAddress{"fe80::1/64", 2217}},
    {"rfc2217://host", std::nullopt},
    {"rfc2217://host:", std::nullopt},
    {"rfc2217://:2217", std::nullopt},
    {"rfc2217://[]:2217", std::nullopt},
    {"rfc2217://::1:2217", std::nullopt},
    {"rfc2217://[::1]2217", std::nullopt},
    {"rfc2217://[::1:2217", std::nullopt},
    {"rfc2217://host:0", std::nullopt},
    {"rfc2217://host:65536", std::nullopt},
    {"rfc2217://host:000", std::nullopt},
    {"rfc2217://host:99999999999999999999", std::nullopt},
    {"rfc2217://host:22:23", std::nullopt},
    {"rfc2217://[a]b]:22", std::nullopt},
    {"rfc2217://host:+22", std::nullopt},
    {"rfc2217://host:22/", std::nullopt},
    {"rfc2217://host/x:22", std::nullopt},
    {"/dev/ttyUSB0", std::nullopt},
    {"RFC2217://host:22", std::nullopt},
};

TEST(ServerAddresses, OnlyHostAndPortNameAServer) {
  for (const ServerPath& c : kServerPaths)
    EXPECT_EQ(protocol::parseServerAddress(c.path), c.server) << c.path;
  // A server that listens may take any port.
  EXPECT_EQ(protocol::parseHostAndPort("127.0.0.1:0"), (protocol::ServerAddress{"127.0.0.1", 0}));
  EXPECT_EQ(protocol::parseHostAndPort("[::1]:2217"), (protocol::ServerAddress{"::1", 2217}));
  EXPECT_EQ(protocol::parseHostAndPort("127.0.0.1"), std::nullopt);
  EXPECT_TRUE(protocol::namesServer("rfc2217://host"));
  EXPECT_FALSE(protocol::namesServer("/dev/ttyS0"));
  EXPECT_FALSE(protocol::namesServer("com1"));
}

/// Whether the configure check (cmake/com1_device.cmake) takes the device.
bool configureTakes(const std::string& device) {
  const std::string definition = "-DVIEWPOST_COM1_DEVICE=" + device;
  const pid_t child = fork();
  if (child == 0) {
    const int quiet = ::open("/dev/null", O_WRONLY);
    dup2(quiet, 1);
    dup2(quiet, 2);
    execl(VIEWPOST_CMAKE_COMMAND, VIEWPOST_CMAKE_COMMAND, definition.c_str(), "-P",
          VIEWPOST_COM1_DEVICE_CHECK, static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 127) << "cmake did not run";
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A build whose device the program would refuse at every start fails when it is configured:
// the check takes a server's address exactly where the program does, and any other path but
// the empty one.
TEST(ServerAddresses, TheConfigureCheckTakesWhatTheProgramTakes) {
  for (const ServerPath& c : kServerPaths)
    EXPECT_EQ(configureTakes(c.path), !protocol::namesServer(c.path) || c.server.has_value())
        << c.path;
  EXPECT_FALSE(configureTakes(""));
}

}  // namespace
}  // namespace viewpost::line
