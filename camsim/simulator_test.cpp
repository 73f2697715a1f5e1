/*
 * Drives the simulator with byte chunks and made-up times, so timeouts and log windows are tested
 * without waiting. A test calls start to build state_, feeds it through receive, and then checks
 * the returned log text, the queued answers, the counters and the units. The LogBudgetTest cases
 * add floods that fill a log window, and the LogLine tests check the text helpers with no
 * simulator state. In the valid packets used here the bytes add up to a multiple of 256, as in 01
 * + 82 + 7D = 100 hex, which helps when adding a case.
 */
#include "camsim/simulator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "camsim/log_line.h"

namespace viewpost::camsim {
namespace {

// Each test must call start before anything else: a default state_ has no units, so findUnit would
// give nullptr.
class SimulatorTest : public ::testing::Test {
 protected:
  // Replaces the whole state, so a test may call it again for a fresh run, as the table of
  // summaries below does for each case.
  void start(std::vector<protocol::CameraAddress> addresses, Bytes reply = {},
             std::size_t burst = 0) {
    Options options;
    // makeSimState does not read the link path; any text would do.
    options.linkPath = "unused";
    options.addresses = std::move(addresses);
    options.reply = std::move(reply);
    options.burst = burst;
    state_ = makeSimState(options, kStart);
  }

  // Takes seconds since the start and adds kStart, so the times in a test match those printed in
  // its expected log lines.
  std::string receive(const Bytes& bytes, Seconds sinceStart) {
    return receiveBytes(state_, bytes, kStart + sinceStart);
  }

  // `address` must be one given to start, because the result of findUnit is used without a check.
  int panDirection(int address) { return findUnit(state_, address)->axes[0].direction; }

  // Far from 0, so that a time taken as absolute instead of since the start shows.
  static constexpr Seconds kStart = 5000.0;
  SimState state_;
};

// One chunk mixes every outcome: three packets for unit 1, one for unit 5, a stop whose bytes add
// up to 101 hex instead of 100, and two stray bytes. The strays share a line but count as 2 in
// garbageBytes. In E5 the low digit 5 is binary 0101, hence ports 1 and 3.
TEST_F(SimulatorTest, LogsEveryOutcomeOnItsOwnLine) {
  start({1});
  const std::string log = receive({0x01, 0x82, 0x7D, 0x05, 0x82, 0x79, 0x01, 0x83, 0x7D, 0xFF, 0xFE,
                                   0x01, 0xCC, 0x02, 0x31, 0x01, 0xE5, 0x1A},
                                  1.25);
  EXPECT_EQ(log,
            "    1.250 < 01 82 7D     address 1 PanRight: start panning right  [checksum ok]\n"
            "    1.250 < 05 82 79     address 5 PanRight: start panning right  "
            "[checksum ok, address not simulated]\n"
            "    1.250 < 01 83 7D     address 1 PanStop: stop panning  "
            "[checksum bad, expected 7C]\n"
            "    1.250 < FF FE        garbage, 2 bytes  [no frame, skipped]\n"
            "    1.250 < 01 CC 02 31  address 1 ConfigMenu: configuration menu, data 2  "
            "[checksum ok]\n"
            "    1.250 < 01 E5 1A     address 1 PortBits: set the four port bits: on 1 3  "
            "[checksum ok]\n");
  EXPECT_EQ(state_.counters.accepted, 3u);
  EXPECT_EQ(state_.counters.notSimulated, 1u);
  EXPECT_EQ(state_.counters.badChecksums, 1u);
  EXPECT_EQ(state_.counters.garbageBytes, 2u);
  // The stop had a bad checksum, so the pan still runs.
  EXPECT_EQ(panDirection(1), +1);
  EXPECT_EQ(state_.recentLines.size(), 6u);
  // The kept line ends in the verdict's bracket, since remember cuts off the newline.
  EXPECT_EQ(state_.recentLines.back().back(), ']');
}

TEST_F(SimulatorTest, OnlySimulatedAddressesAreActedOnAndAnswered) {
  start({3, 7}, {0x06});
  receive({0x03, 0x82, 0x7B}, 0.0);  // unit 3 pans right
  receive({0x07, 0x81, 0x78}, 0.0);  // unit 7 pans left
  receive({0x04, 0x83, 0x79}, 0.0);  // a stop for unit 4, which is not simulated
  receive({0x03, 0x83, 0x7B}, 0.0);  // a stop for unit 3 with a bad checksum
  EXPECT_EQ(panDirection(3), +1);
  EXPECT_EQ(panDirection(7), -1);
  // Four packets give two replies: neither the packet for unit 4 nor the one with the bad checksum
  // is answered.
  EXPECT_EQ(state_.unsent, (Bytes{0x06, 0x06}));
}

TEST_F(SimulatorTest, UnitsMoveOnTheirOwnTime) {
  start({1, 2});
  receive({0x01, 0x82, 0x7D}, 0.0);
  receive({0x02, 0x84, 0x7A}, 1.0);
  receive({0x01, 0x83, 0x7C, 0x02, 0x86, 0x78}, 3.0);
  EXPECT_DOUBLE_EQ(findUnit(state_, 1)->axes[std::size_t(Axis::Pan)].position, 60.0);
  EXPECT_DOUBLE_EQ(findUnit(state_, 2)->axes[std::size_t(Axis::Tilt)].position, 20.0);
  EXPECT_DOUBLE_EQ(findUnit(state_, 2)->axes[std::size_t(Axis::Pan)].position, 0.0);
}

TEST_F(SimulatorTest, BurstFollowsTheFirstAcceptedPacketOnly) {
  start({1}, {0x06, 0x15}, 300);
  // Neither packet may use up the burst, which has to be still there for the accepted one that
  // follows.
  receive({0x02, 0x82, 0x7C, 0x01, 0x82, 0x7E}, 0.0);  // another unit, a bad checksum
  EXPECT_TRUE(state_.unsent.empty());
  const std::string log = receive({0x01, 0x82, 0x7D}, 0.5);
  ASSERT_EQ(state_.unsent.size(), 2u + 300u);
  EXPECT_EQ(state_.unsent[0], 0x06);
  EXPECT_EQ(state_.unsent[1], 0x15);
  EXPECT_EQ(Bytes(state_.unsent.begin() + 2, state_.unsent.end()), burstBytes(300));
  // The 2 skips the reply bytes. Burst byte 255 is FF and byte 256 starts again at 00, so this
  // pair checks the wrap.
  EXPECT_EQ(state_.unsent[2 + 0xFF], 0xFF);
  EXPECT_EQ(state_.unsent[2 + 0x100], 0x00);
  EXPECT_NE(log.find("> 06 15        reply\n"), std::string::npos) << log;
  EXPECT_NE(log.find("> 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F ...  burst, 300 bytes\n"),
            std::string::npos)
      << log;
  // Stands in for the event loop having written the answers, so that what follows comes from the
  // second packet alone.
  state_.unsent.clear();
  receive({0x01, 0x83, 0x7C}, 1.0);
  EXPECT_EQ(state_.unsent, (Bytes{0x06, 0x15}));
}

// Two packets are accepted here, so the silence comes from the empty reply and the zero burst, not
// from a rejected packet.
TEST_F(SimulatorTest, SilentByDefault) {
  start({1});
  receive({0x01, 0x82, 0x7D, 0x01, 0xCC, 0x01, 0x32}, 0.0);
  EXPECT_TRUE(state_.unsent.empty());
}

// The first byte comes at 2.0, so the deadline is 3.0 although another byte arrives at 2.5.
// Expiring at 2.5 must leave the held bytes alone; at exactly 3.0 they are given up as garbage.
TEST_F(SimulatorTest, PartialFrameIsDecidedAfterItsTimeout) {
  start({1});
  EXPECT_FALSE(partialFrameDeadline(state_));
  receive({0x01}, 2.0);
  // Its second byte keeps the clock that the first one started.
  EXPECT_EQ(receive({0x82}, 2.5), "");
  ASSERT_TRUE(partialFrameDeadline(state_));
  EXPECT_DOUBLE_EQ(*partialFrameDeadline(state_), kStart + 2.0 + kPartialFrameTimeout);
  EXPECT_EQ(expirePartialFrame(state_, kStart + 2.0 + kPartialFrameTimeout / 2), "");
  EXPECT_EQ(expirePartialFrame(state_, kStart + 2.0 + kPartialFrameTimeout),
            "    3.000 < 01 82        garbage, 2 bytes  [no frame, skipped]\n");
  EXPECT_FALSE(partialFrameDeadline(state_));
  EXPECT_EQ(state_.counters.garbageBytes, 2u);
  // The next frame decodes from a clean start.
  EXPECT_NE(receive({0x01, 0x82, 0x7D}, 4.0).find("[checksum ok]"), std::string::npos);
  EXPECT_EQ(panDirection(1), +1);
}

// The last byte comes at 1.95, just before the deadline of 2.0 set by the first two bytes. The gap
// of 0.9 seconds in the middle does not matter, as only the time since the first byte counts.
TEST_F(SimulatorTest, PartialFrameCompletedInTimeIsAFrame) {
  start({1});
  receive({0x01, 0xCC}, 1.0);
  receive({0x01}, 1.9);
  EXPECT_NE(receive({0x32}, 1.95).find("configuration menu, data 1  [checksum ok]"),
            std::string::npos);
  EXPECT_FALSE(partialFrameDeadline(state_));
  EXPECT_TRUE(findUnit(state_, 1)->menuOpen);
}

// The deadline must be 2.9, counted from the new frame's 01, and not 2.0 from the frame that has
// just been completed. Here a frame is held both before and after the chunk, so only the decoded
// packet shows that the clock must restart.
TEST_F(SimulatorTest, NewPartialFrameStartsANewClock) {
  start({1});
  receive({0x01, 0x82}, 1.0);
  receive({0x7D, 0x01}, 1.9);  // completes one frame, starts the next
  ASSERT_TRUE(partialFrameDeadline(state_));
  EXPECT_DOUBLE_EQ(*partialFrameDeadline(state_), kStart + 1.9 + kPartialFrameTimeout);
}

// Sixteen bytes are the most that are shown: 20 are cut to 16 and marked with dots, while exactly
// 16 carry no mark.
TEST(LogLine, LongRunsAreShortened) {
  const Bytes twenty(20, 0xAA);
  EXPECT_EQ(hexBytes(twenty), "AA AA AA AA AA AA AA AA AA AA AA AA AA AA AA AA ...");
  EXPECT_EQ(hexBytes(Bytes(16, 0x00)), "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00");
  EXPECT_EQ(logLine(0.0, kFromConsole, Bytes{0x80}, "garbage, 1 byte", kVerdictGarbage),
            "    0.000 < 80           garbage, 1 byte  [no frame, skipped]\n");
}

TEST(LogLine, PortBitsAndMenuMeanings) {
  struct Case {
    Bytes frame;
    std::string meaning;
  };
  const Case cases[] = {
      {{0x01, 0xE0, 0x1F}, "address 1 PortBits: set the four port bits: all off"},
      {{0x01, 0xEF, 0x10}, "address 1 PortBits: set the four port bits: on 1 2 3 4"},
      {{0x01, 0xE8, 0x17}, "address 1 PortBits: set the four port bits: on 4"},
      {{0x63, 0xCC, 0x01, 0xD0}, "address 99 ConfigMenu: configuration menu, data 1"},
      {{0x0C, 0x92, 0x62}, "address 12 IrisStop: stop the iris"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(frameMeaning(c.frame), c.meaning);
  // 63 + CC + 01 is 130 hex, and D0 brings it to 200, so D0 is the expected checksum.
  EXPECT_EQ(badChecksumVerdict(Bytes{0x63, 0xCC, 0x01, 0x00}), "checksum bad, expected D0");
}

// A flood fills the log's window, and what the window cannot take is summed up when it ends.
class LogBudgetTest : public SimulatorTest {
 protected:
  static Bytes packets(const Bytes& packet, std::size_t count) {
    Bytes bytes;
    for (std::size_t i = 0; i < count; ++i)
      bytes.insert(bytes.end(), packet.begin(), packet.end());
    return bytes;
  }
  // Counts newlines, so summaries and lines starting with # are included as well as traffic.
  static std::size_t lineCount(const std::string& log) {
    return std::size_t(std::count(log.begin(), log.end(), '\n'));
  }
  inline static const Bytes kPanRight = {0x01, 0x82, 0x7D};
};

// Each tick of 0.1 seconds brings 16 packets and 16 replies, 32 lines, so a window of ten ticks
// takes 320 of its 400. Even an eleventh tick, should rounding let one in, makes only 352. The
// total is 300 * 32 = 9600 lines.
TEST_F(LogBudgetTest, AConsoleAtTheLinesFullRateIsLoggedLineByLine) {
  // 4800 baud carries 160 packets a second; each is answered.
  start({1}, {0x06});
  std::size_t lines = 0;
  for (int tick = 0; tick < 300; ++tick) {
    const std::string log = receive(packets(kPanRight, 16), tick * 0.1);
    EXPECT_EQ(log.find("more bytes"), std::string::npos) << log;
    lines += lineCount(log);
  }
  EXPECT_EQ(lines, 300u * 16 * 2);
  EXPECT_EQ(withheldTrafficDeadline(state_), std::nullopt);
}

// With replies, 1000 packets ask for 2000 lines. The 400 allowed go to the first 200 packets and
// their replies, which leaves 800 packets of 3 bytes, 2400 in all, and 800 reply bytes for the
// summary.
TEST_F(LogBudgetTest, AFloodIsActedOnInFullAndSummedUpWhenTheWindowEnds) {
  start({1}, {0x06});
  const std::string log = receive(packets(kPanRight, 1000), 0.5);
  // The window takes its lines, each packet with its reply, in order.
  ASSERT_EQ(lineCount(log), kLogLinesPerWindow);
  EXPECT_TRUE(log.ends_with("    0.500 > 06           reply\n")) << log.substr(log.size() - 80);
  EXPECT_EQ(state_.counters.accepted, 1000u);
  EXPECT_EQ(state_.unsent.size(), 1000u);
  EXPECT_EQ(panDirection(1), +1);

  EXPECT_EQ(withheldTrafficDeadline(state_), kStart + 0.5 + kLogWindow);
  // Asking a moment too early must return nothing and also keep the counts, or the summary at 1.5
  // would come out short.
  EXPECT_EQ(summariseWithheldTraffic(state_, kStart + 1.499), "");
  EXPECT_EQ(summariseWithheldTraffic(state_, kStart + 1.5),
            "    1.500 < ...          2400 more bytes: 800 packets ok\n"
            "    1.500 > ...          800 more bytes\n");
  EXPECT_EQ(state_.recentLines.back(), "    1.500 > ...          800 more bytes");
  EXPECT_EQ(withheldTrafficDeadline(state_), std::nullopt);
  // The next window is logged line by line again.
  EXPECT_EQ(receive({0x01, 0x83, 0x7C}, 1.6),
            "    1.600 < 01 83 7C     address 1 PanStop: stop panning  [checksum ok]\n"
            "    1.600 > 06           reply\n");
}

TEST_F(LogBudgetTest, TrafficAfterTheWindowFollowsItsSummary) {
  start({1});
  // No reply is set, so each packet takes one line: 400 are logged and 2 packets, 6 bytes, are
  // withheld.
  receive(packets(kPanRight, kLogLinesPerWindow + 2), 0.0);
  // No pass summed the window up at its end: the next bytes do, before their own line.
  EXPECT_EQ(receive({0xFF}, 3.0),
            "    3.000 < ...          6 more bytes: 2 packets ok\n"
            "    3.000 < FF           garbage, 1 byte  [no frame, skipped]\n");
}

// Each case fills a window to its last line, adds traffic that must therefore be withheld, and
// checks how the summary words it, including singular and plural.
TEST_F(LogBudgetTest, TheSummarySaysWhatTheBytesHeld) {
  struct Case {
    const char* name;
    Bytes bytes;
    int settings;
    std::string summary;
  };
  const Case kCases[] = {
      {"one packet", {0x01, 0x82, 0x7D}, 0, "    1.000 < ...          3 more bytes: 1 packet ok\n"},
      {"other addresses",
       {0x05, 0x82, 0x79, 0x05, 0x82, 0x79},
       0,
       "    1.000 < ...          6 more bytes: 2 packets for other addresses\n"},
      {"a bad checksum",
       {0x01, 0x83, 0x90},
       0,
       "    1.000 < ...          3 more bytes: 1 bad checksum\n"},
      {"one garbage byte", {0xFF}, 0, "    1.000 < ...          1 more byte: 1 garbage byte\n"},
      {"a menu packet, a stray byte, another address",
       {0x01, 0xCC, 0x01, 0x32, 0x80, 0x05, 0x82, 0x79},
       0,
       "    1.000 < ...          8 more bytes: 1 packet ok, 1 packet for another address, "
       "1 garbage byte\n"},
      {"settings alone", {}, 3, "# the console changed its settings 3 more times\n"},
      {"one setting after a packet",
       {0x01, 0x82, 0x7D},
       1,
       "    1.000 < ...          3 more bytes: 1 packet ok\n"
       "# the console changed its settings 1 more time\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    start({1});
    ASSERT_EQ(lineCount(receive(packets(kPanRight, kLogLinesPerWindow), 0.0)), kLogLinesPerWindow);
    // For the case with settings alone this is an empty chunk, which must log nothing and count
    // nothing.
    EXPECT_EQ(receive(c.bytes, 0.0), "");
    for (int i = 0; i < c.settings; ++i)
      EXPECT_EQ(settingLine(state_, "DTR on", kStart), "");
    // The window opened at 0.0, so this is the first moment at which it counts as ended.
    EXPECT_EQ(summariseWithheldTraffic(state_, kStart + kLogWindow), c.summary);
  }
}

// The first setting takes one line and 399 packets take the rest, so the setting at 0.5 is
// withheld. At 1.0 the window has ended: the summary comes first and counts just that one setting,
// then the new one is logged in a fresh window.
TEST_F(LogBudgetTest, SettingsAreLoggedWithinTheBudget) {
  start({1});
  EXPECT_EQ(settingLine(state_, "DTR on", kStart), "# the console set DTR on\n");
  receive(packets(kPanRight, kLogLinesPerWindow - 1), 0.0);
  EXPECT_EQ(settingLine(state_, "RTS on", kStart + 0.5), "");
  EXPECT_EQ(settingLine(state_, "9600 baud", kStart + 1.0),
            "# the console changed its settings 1 more time\n"
            "# the console set 9600 baud\n");
}

}  // namespace
}  // namespace viewpost::camsim
