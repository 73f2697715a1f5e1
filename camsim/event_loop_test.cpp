#include "camsim/event_loop.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "camsim/line_endpoint.h"
#include "camsim/pty_fixture.h"
#include "protocol/telnet_codec.h"
#include "runtime/file_descriptor.h"

namespace viewpost::camsim {
namespace {

// The decoder, the units and the loop against a real pseudo-terminal, with the console's side
// played by the test through the published link. The clock is the test's, so the log is exact.
class EventLoopTest : public PtyTest {
 protected:
  void SetUp() override {
    PtyTest::SetUp();
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0);
    logRead_.reset(fds[0]);
    logWrite_.reset(fds[1]);
  }

  void start(Bytes reply = {}, std::size_t burst = 0) {
    options_.linkPath = linkPath_;
    options_.addresses = {1, 12};
    options_.log = true;
    options_.reply = std::move(reply);
    options_.burst = burst;
    line_.emplace(options_);
    state_ = makeSimState(options_, now_);
    io_ = {
        line_->fd(), nullptr, -1, logWrite_.get(), nullptr, line_->name(), [this] { return now_; }};
    openConsoleSide();
  }

  /// Passes until the log holds `lines` more lines; each pass sleeps until something comes.
  std::string logAfterPasses(std::size_t lines) {
    std::string log;
    for (int pass = 0; pass < 50 && std::size_t(std::count(log.begin(), log.end(), '\n')) < lines;
         ++pass) {
      EXPECT_EQ(runPass(state_, io_, kPatienceMs).reason, StopReason::None);
      log += drain(logRead_.get());
    }
    return log;
  }

  Options options_;
  std::optional<LineEndpoint> line_;
  SimState state_;
  LoopIo io_;
  Seconds now_ = 100.0;
  runtime::FileDescriptor logRead_;
  runtime::FileDescriptor logWrite_;
};

TEST_F(EventLoopTest, PacketsFromTheConsoleAreLoggedAndActedOn) {
  start();
  now_ = 100.5;
  consoleWrites({0x01, 0x82, 0x7D, 0x0C, 0x84, 0x70, 0xFF});
  EXPECT_EQ(logAfterPasses(3),
            "    0.500 < 01 82 7D     address 1 PanRight: start panning right  [checksum ok]\n"
            "    0.500 < 0C 84 70     address 12 TiltUp: start tilting up  [checksum ok]\n"
            "    0.500 < FF           garbage, 1 byte  [no frame, skipped]\n");
  // A frame split across two writes, with a pass between them.
  now_ = 101.5;
  consoleWrites({0x01, 0x83});
  EXPECT_EQ(logAfterPasses(0), "");
  while (state_.decoder.pendingLength < 2)
    ASSERT_EQ(runPass(state_, io_, kPatienceMs).reason, StopReason::None);
  EXPECT_EQ(drain(logRead_.get()), "");
  consoleWrites({0x7C});
  EXPECT_EQ(logAfterPasses(1),
            "    1.500 < 01 83 7C     address 1 PanStop: stop panning  [checksum ok]\n");
  EXPECT_DOUBLE_EQ(findUnit(state_, 1)->axes[std::size_t(Axis::Pan)].position, 20.0);
  EXPECT_EQ(findUnit(state_, 1)->axes[std::size_t(Axis::Pan)].direction, 0);
  EXPECT_EQ(findUnit(state_, 12)->axes[std::size_t(Axis::Tilt)].direction, +1);
}

TEST_F(EventLoopTest, RepliesReachTheConsoleUnchanged) {
  // Carriage return, line feed, Ctrl-C, XOFF, XON and Ctrl-Z: a raw line passes them all.
  const Bytes reply = {0x0D, 0x0A, 0x03, 0x13, 0x11, 0x1A, 0xFF};
  start(reply);
  consoleWrites({0x0C, 0x92, 0x62, 0x02, 0x82, 0x7C, 0x0C, 0xCC, 0x01, 0x27});
  const std::string log = logAfterPasses(5);
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 5) << log;
  EXPECT_NE(log.find("address 2 PanRight: start panning right  [checksum ok, address not "
                     "simulated]"),
            std::string::npos)
      << log;
  Bytes twice = reply;
  twice.insert(twice.end(), reply.begin(), reply.end());
  EXPECT_EQ(consoleReads(twice.size()), twice);
  EXPECT_TRUE(findUnit(state_, 12)->menuOpen);
}

TEST_F(EventLoopTest, BurstLargerThanTheLineBufferArrivesWhole) {
  // More than the pseudo-terminal holds at once, so the loop must wait for room to write.
  const std::size_t burst = 20000;
  start({}, burst);
  consoleWrites({0x01, 0x82, 0x7D});
  logAfterPasses(2);
  Bytes got;
  // The console reads whenever bytes wait and the loop writes whenever the line has room, as
  // when both run at once. Neither may wait on the other alone: a pseudo-terminal wakes a writer
  // that waits for room only when the reader empties its queue, and the room itself comes a
  // moment later, when the kernel moves the next bytes into that queue. A pass that waited right
  // after a read would sleep out its patience beside bytes the console could read.
  for (int round = 0; round < 1000 && got.size() < burst; ++round) {
    pollfd ends[2] = {{console_.get(), POLLIN, 0},
                      {state_.unsent.empty() ? -1 : line_->fd(), POLLOUT, 0}};
    ASSERT_GT(poll(ends, 2, kPatienceMs), 0) << "nothing moved after " << got.size() << " bytes";
    if (ends[0].revents & POLLIN) {
      const Bytes more = readSome(console_.get());
      got.insert(got.end(), more.begin(), more.end());
    }
    if (ends[1].revents & POLLOUT) {
      // The line has room, so a loop that waits for room wakes at once; one that waits only for
      // input would sleep out its patience and then write.
      const auto passStart = std::chrono::steady_clock::now();
      ASSERT_EQ(runPass(state_, io_, kPatienceMs).reason, StopReason::None);
      ASSERT_LT(std::chrono::steady_clock::now() - passStart,
                std::chrono::milliseconds(kPatienceMs / 2))
          << "the pass slept although the line had room";
    }
  }
  EXPECT_EQ(got, burstBytes(burst));
  EXPECT_TRUE(state_.unsent.empty());
}

TEST_F(EventLoopTest, PartialFrameIsDecidedByTheLoopsDeadline) {
  start();
  consoleWrites({0x01});
  while (state_.decoder.pendingLength == 0)
    ASSERT_EQ(runPass(state_, io_, kPatienceMs).reason, StopReason::None);
  // The injected clock has passed the deadline: the next pass decides without any byte.
  now_ += kPartialFrameTimeout;
  EXPECT_EQ(logAfterPasses(1), "    1.000 < 01           garbage, 1 byte  [no frame, skipped]\n");
}

TEST_F(EventLoopTest, AFloodIsSummedUpAtTheEndOfTheLogsWindow) {
  start();
  Bytes flood;
  for (int i = 0; i < 1000; ++i)
    flood.insert(flood.end(), {0x01, 0x82, 0x7D});
  consoleWrites(flood);
  const std::string window = logAfterPasses(kLogLinesPerWindow);
  EXPECT_EQ(std::count(window.begin(), window.end(), '\n'), kLogLinesPerWindow);
  while (state_.counters.accepted < 1000)
    ASSERT_EQ(runPass(state_, io_, kPatienceMs).reason, StopReason::None);
  EXPECT_EQ(drain(logRead_.get()), "");
  // The loop's deadline comes with no byte after it: the summary is written all the same.
  now_ += kLogWindow;
  EXPECT_EQ(logAfterPasses(1), "    1.000 < ...          1800 more bytes: 600 packets ok\n");
}

// The loop serving a network line on the loopback, the consoles played by plain sockets. The
// clock is the test's, so that the limits pass without waiting for them.
class NetworkLoopTest : public EventLoopTest {
 protected:
  void SetUp() override {
    EventLoopTest::SetUp();
    network_.emplace("127.0.0.1:0", protocol::ModemLines{});
    options_.addresses = {1};
    state_ = makeSimState(options_, now_);
    io_ = {-1, &*network_, -1, logWrite_.get(), nullptr, network_->name(), [this] { return now_; }};
  }

  /// A client connected to the line; its own address as the log names it.
  std::pair<runtime::FileDescriptor, std::string> connectClient() {
    runtime::FileDescriptor client(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const std::string name = network_->name();
    address.sin_port = htons(std::uint16_t(std::stoi(name.substr(name.rfind(':') + 1))));
    EXPECT_EQ(connect(client.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    sockaddr_in own{};
    socklen_t length = sizeof own;
    getsockname(client.get(), reinterpret_cast<sockaddr*>(&own), &length);
    return {std::move(client), "127.0.0.1:" + std::to_string(ntohs(own.sin_port))};
  }

  /// Whether the server closed the client's connection: its end reads as ended.
  static bool closedByServer(int client) {
    pollfd ready = {client, POLLIN, 0};
    if (poll(&ready, 1, kPatienceMs) <= 0)
      return false;
    char byte;
    return recv(client, &byte, 1, MSG_DONTWAIT) == 0;
  }

  /// One pass that does not wait for anything: its log.
  std::string passNow() {
    EXPECT_EQ(runPass(state_, io_, 0).reason, StopReason::None);
    return drain(logRead_.get());
  }

  std::optional<NetworkLine> network_;
};

TEST_F(NetworkLoopTest, AConnectionThatNeverNegotiatesIsClosedAtItsLimit) {
  const auto [silent, silentName] = connectClient();
  EXPECT_EQ(logAfterPasses(1), "# a console connected from " + silentName + "\n");
  now_ += kNegotiationLimit - 0.01;
  EXPECT_EQ(passNow(), "");
  EXPECT_EQ(network_->negotiationDeadline(), 100.0 + kNegotiationLimit);
  // The loop sleeps to the deadline by itself and closes the connection there.
  now_ = 100.0 + kNegotiationLimit;
  EXPECT_EQ(logAfterPasses(1), "# the console let go: no COM-PORT-OPTION within 5 s\n");
  EXPECT_TRUE(closedByServer(silent.get()));
  EXPECT_EQ(network_->connection(), -1);
  EXPECT_EQ(network_->negotiationDeadline(), std::nullopt);
}

TEST_F(NetworkLoopTest, ANewcomerTakesTheLineFromAConnectionPastItsLimit) {
  const auto [silent, silentName] = connectClient();
  EXPECT_EQ(logAfterPasses(1), "# a console connected from " + silentName + "\n");
  // Within the limit the line is still in use.
  now_ += 1.0;
  const auto [early, earlyName] = connectClient();
  EXPECT_EQ(logAfterPasses(1),
            "# a console from " + earlyName + " turned away: the line is in use\n");
  EXPECT_TRUE(closedByServer(early.get()));
  // A console that comes in the same pass as the limit is served, not turned away.
  now_ = 100.0 + kNegotiationLimit;
  const auto [console, consoleName] = connectClient();
  EXPECT_EQ(logAfterPasses(2),
            "# the console let go: no COM-PORT-OPTION within 5 s\n"
            "# a console connected from " +
                consoleName + "\n");
  EXPECT_TRUE(closedByServer(silent.get()));
  const Bytes packet = {protocol::telnet::kIac,
                        protocol::telnet::kWill,
                        protocol::telnet::kComPort,
                        0x01,
                        0x82,
                        0x7D};
  ASSERT_EQ(send(console.get(), packet.data(), packet.size(), 0), ssize_t(packet.size()));
  EXPECT_EQ(logAfterPasses(1),
            "    5.000 < 01 82 7D     address 1 PanRight: start panning right  [checksum ok]\n");
}

TEST_F(NetworkLoopTest, ANegotiatedConsoleKeepsTheLineHoweverLongItIsSilent) {
  const auto [console, consoleName] = connectClient();
  const Bytes will = {protocol::telnet::kIac, protocol::telnet::kWill, protocol::telnet::kComPort};
  ASSERT_EQ(send(console.get(), will.data(), will.size(), 0), ssize_t(will.size()));
  logAfterPasses(1);
  while (network_->negotiationDeadline())
    ASSERT_EQ(runPass(state_, io_, kPatienceMs).reason, StopReason::None);
  // An operator's pause of an hour: the line stays the console's.
  now_ += 3600.0;
  EXPECT_EQ(passNow(), "");
  const auto [other, otherName] = connectClient();
  EXPECT_EQ(logAfterPasses(1),
            "# a console from " + otherName + " turned away: the line is in use\n");
  const Bytes packet = {0x01, 0x83, 0x7C};
  ASSERT_EQ(send(console.get(), packet.data(), packet.size(), 0), ssize_t(packet.size()));
  EXPECT_EQ(logAfterPasses(1),
            " 3600.000 < 01 83 7C     address 1 PanStop: stop panning  [checksum ok]\n");
}

/// What the client has got within the patience, up to `count` bytes.
Bytes receivedBy(int client, std::size_t count) {
  Bytes got;
  while (got.size() < count) {
    pollfd ready = {client, POLLIN, 0};
    if (poll(&ready, 1, kPatienceMs) <= 0)
      break;
    std::uint8_t chunk[256];
    const ssize_t n = recv(client, chunk, sizeof chunk, 0);
    if (n <= 0)
      break;
    got.insert(got.end(), chunk, chunk + n);
  }
  return got;
}

TEST_F(NetworkLoopTest, ASuspendedConsoleGetsNothingUntilItResumes) {
  namespace telnet = protocol::telnet;
  options_.reply = {0x06, telnet::kIac};
  state_ = makeSimState(options_, now_);
  const auto [console, consoleName] = connectClient();
  const Bytes will = {telnet::kIac, telnet::kWill, telnet::kComPort};
  ASSERT_EQ(send(console.get(), will.data(), will.size(), 0), ssize_t(will.size()));
  EXPECT_EQ(logAfterPasses(1), "# a console connected from " + consoleName + "\n");
  while (network_->negotiationDeadline())
    ASSERT_EQ(runPass(state_, io_, kPatienceMs).reason, StopReason::None);
  // The inputs come with the agreement, unasked.
  const Bytes agreed = {
      telnet::kIac, telnet::kDo, telnet::kComPort, telnet::kIac, telnet::kSb, telnet::kComPort,
      107,          0xB0,        telnet::kIac,     telnet::kSe};
  EXPECT_EQ(receivedBy(console.get(), agreed.size()), agreed);

  // Suspended, then a packet the simulator answers and a break the server answers.
  const Bytes suspendPacketBreak = {
      telnet::kIac, telnet::kSb, telnet::kComPort, 8,           telnet::kIac,     telnet::kSe, 0x01,
      0x82,         0x7D,        telnet::kIac,     telnet::kSb, telnet::kComPort, 5,           5,
      telnet::kIac, telnet::kSe};
  ASSERT_EQ(send(console.get(), suspendPacketBreak.data(), suspendPacketBreak.size(), 0),
            ssize_t(suspendPacketBreak.size()));
  EXPECT_EQ(logAfterPasses(2),
            "# the console set break on\n"
            "    0.000 < 01 82 7D     address 1 PanRight: start panning right  [checksum ok]\n"
            "    0.000 > 06 FF        reply\n");
  // Held, and not polled for: the loop waits for the console, not for a socket it may not use.
  EXPECT_FALSE(network_->hasOutgoing());
  std::uint8_t byte;
  EXPECT_EQ(recv(console.get(), &byte, 1, MSG_DONTWAIT), -1);

  const Bytes resume = {telnet::kIac, telnet::kSb, telnet::kComPort, 9, telnet::kIac, telnet::kSe};
  ASSERT_EQ(send(console.get(), resume.data(), resume.size(), 0), ssize_t(resume.size()));
  const Bytes released = {telnet::kIac, telnet::kSb, telnet::kComPort, 105,         5, telnet::kIac,
                          telnet::kSe,  0x06,        telnet::kIac,     telnet::kIac};
  // The pass that reads the RESUME sends what was held, in the order it came.
  ASSERT_EQ(runPass(state_, io_, kPatienceMs).reason, StopReason::None);
  EXPECT_EQ(receivedBy(console.get(), released.size()), released);
}

TEST_F(NetworkLoopTest, AConsolesConnectionIsKeptAlive) {
  const auto [console, consoleName] = connectClient();
  EXPECT_EQ(logAfterPasses(1), "# a console connected from " + consoleName + "\n");
  struct Option {
    int level;
    int name;
    int value;
  };
  const Option kOptions[] = {{SOL_SOCKET, SO_KEEPALIVE, 1},
                             {IPPROTO_TCP, TCP_KEEPIDLE, 10},
                             {IPPROTO_TCP, TCP_KEEPINTVL, 5},
                             {IPPROTO_TCP, TCP_KEEPCNT, 3},
                             {IPPROTO_TCP, TCP_USER_TIMEOUT, 10000}};
  for (const Option& option : kOptions) {
    int value = 0;
    socklen_t length = sizeof value;
    ASSERT_EQ(getsockopt(network_->connection(), option.level, option.name, &value, &length), 0);
    EXPECT_EQ(value, option.value) << "option " << option.name;
  }
}

}  // namespace
}  // namespace viewpost::camsim
