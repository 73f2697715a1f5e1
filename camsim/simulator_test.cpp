/*
 * Feeds the simulator raw packet bytes at chosen moments and checks the log text, the counters,
 * the bytes queued in unsent and the state of the units. The fixture keeps one SimState, which
 * start must have built before the first receive. The tests play the event loop's part themselves:
 * they pass the time in, clear unsent and expire partial frames. In the valid packets used here
 * the bytes, checksum included, add up to 0 modulo 256, as in 01 + 82 + 7D = 100 hex. The last two
 * tests check log formatting without a SimState.
 */
#include "camsim/simulator.h"

#include <gtest/gtest.h>

#include <string>

#include "camsim/log_line.h"

namespace viewpost::camsim {
namespace {

class SimulatorTest : public ::testing::Test {
 protected:
  // Builds a new state each time; by default accepted packets get no answer.
  void start(std::vector<protocol::CameraAddress> addresses, Bytes reply = {},
             std::size_t burst = 0) {
    Options options;
    options.linkPath = "unused";
    options.addresses = std::move(addresses);
    options.reply = std::move(reply);
    options.burst = burst;
    state_ = makeSimState(options, kStart);
  }

  std::string receive(const Bytes& bytes, Seconds sinceStart) {
    return receiveBytes(state_, bytes, kStart + sinceStart);
  }

  // The address must be one given to start: findUnit returns nullptr for others, and the result is
  // used unchecked. Axis 0 is pan, the first row of kAxisRanges.
  int panDirection(int address) { return findUnit(state_, address)->axes[0].direction; }

  // Far from 0, so that a time taken as absolute instead of since the start shows.
  static constexpr Seconds kStart = 5000.0;
  SimState state_;
};

TEST_F(SimulatorTest, LogsEveryOutcomeOnItsOwnLine) {
  start({1});
  // One chunk mixes five frames with two stray bytes, so decoding must carry on after a bad
  // checksum and after garbage. FF FE share one line but count as two bytes. E5 carries 5, binary
  // 0101, so port bits 1 and 3 are on.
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
  // The kept lines have lost their newline, so the verdict's bracket comes last.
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
  // Four packets, two answers: neither the unsimulated address nor the bad checksum (7A would be
  // right) earns one.
  EXPECT_EQ(state_.unsent, (Bytes{0x06, 0x06}));
}

TEST_F(SimulatorTest, UnitsMoveOnTheirOwnTime) {
  start({1, 2});
  receive({0x01, 0x82, 0x7D}, 0.0);
  receive({0x02, 0x84, 0x7A}, 1.0);
  // Both stops share a chunk, yet each unit ran for its own span: unit 1 panned from 0 to 3 s at
  // 20 deg/s, giving 60, and unit 2 tilted from 1 to 3 s at 10 deg/s, giving 20.
  receive({0x01, 0x83, 0x7C, 0x02, 0x86, 0x78}, 3.0);
  EXPECT_DOUBLE_EQ(findUnit(state_, 1)->axes[std::size_t(Axis::Pan)].position, 60.0);
  EXPECT_DOUBLE_EQ(findUnit(state_, 2)->axes[std::size_t(Axis::Tilt)].position, 20.0);
  EXPECT_DOUBLE_EQ(findUnit(state_, 2)->axes[std::size_t(Axis::Pan)].position, 0.0);
}

TEST_F(SimulatorTest, BurstFollowsTheFirstAcceptedPacketOnly) {
  // 300 is above 256, so the byte values wrap once, and above the 16 bytes a log line spells out.
  start({1}, {0x06, 0x15}, 300);
  receive({0x02, 0x82, 0x7C, 0x01, 0x82, 0x7E}, 0.0);  // another unit, a bad checksum
  EXPECT_TRUE(state_.unsent.empty());
  const std::string log = receive({0x01, 0x82, 0x7D}, 0.5);
  ASSERT_EQ(state_.unsent.size(), 2u + 300u);
  EXPECT_EQ(state_.unsent[0], 0x06);
  EXPECT_EQ(state_.unsent[1], 0x15);
  EXPECT_EQ(Bytes(state_.unsent.begin() + 2, state_.unsent.end()), burstBytes(300));
  EXPECT_EQ(state_.unsent[2 + 0xFF], 0xFF);
  EXPECT_EQ(state_.unsent[2 + 0x100], 0x00);
  EXPECT_NE(log.find("> 06 15        reply\n"), std::string::npos) << log;
  EXPECT_NE(log.find("> 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F ...  burst, 300 bytes\n"),
            std::string::npos)
      << log;
  state_.unsent.clear();
  receive({0x01, 0x83, 0x7C}, 1.0);
  EXPECT_EQ(state_.unsent, (Bytes{0x06, 0x15}));
}

TEST_F(SimulatorTest, SilentByDefault) {
  start({1});
  receive({0x01, 0x82, 0x7D, 0x01, 0xCC, 0x01, 0x32}, 0.0);
  EXPECT_TRUE(state_.unsent.empty());
}

TEST_F(SimulatorTest, PartialFrameIsDecidedAfterItsTimeout) {
  start({1});
  EXPECT_FALSE(partialFrameDeadline(state_));
  receive({0x01}, 2.0);
  // Its second byte keeps the clock that the first one started.
  EXPECT_EQ(receive({0x82}, 2.5), "");
  ASSERT_TRUE(partialFrameDeadline(state_));
  EXPECT_DOUBLE_EQ(*partialFrameDeadline(state_), kStart + 2.0 + kPartialFrameTimeout);
  // Half the timeout is too early and must leave the bytes held; the exact deadline below is
  // already late enough.
  EXPECT_EQ(expirePartialFrame(state_, kStart + 2.0 + kPartialFrameTimeout / 2), "");
  EXPECT_EQ(expirePartialFrame(state_, kStart + 2.0 + kPartialFrameTimeout),
            "    3.000 < 01 82        garbage, 2 bytes  [no frame, skipped]\n");
  EXPECT_FALSE(partialFrameDeadline(state_));
  EXPECT_EQ(state_.counters.garbageBytes, 2u);
  // The next frame decodes from a clean start.
  EXPECT_NE(receive({0x01, 0x82, 0x7D}, 4.0).find("[checksum ok]"), std::string::npos);
  EXPECT_EQ(panDirection(1), +1);
}

TEST_F(SimulatorTest, PartialFrameCompletedInTimeIsAFrame) {
  start({1});
  // CC takes a data byte, so the frame is four bytes long. It began at 1.0 and its checksum comes
  // at 1.95, just inside the limit of 2.0.
  receive({0x01, 0xCC}, 1.0);
  receive({0x01}, 1.9);
  EXPECT_NE(receive({0x32}, 1.95).find("configuration menu, data 1  [checksum ok]"),
            std::string::npos);
  EXPECT_FALSE(partialFrameDeadline(state_));
  EXPECT_TRUE(findUnit(state_, 1)->menuOpen);
}

TEST_F(SimulatorTest, NewPartialFrameStartsANewClock) {
  start({1});
  receive({0x01, 0x82}, 1.0);
  receive({0x7D, 0x01}, 1.9);  // completes one frame, starts the next
  ASSERT_TRUE(partialFrameDeadline(state_));
  // The held 01 came at 1.9, so its deadline is 2.9; keeping the finished frame's clock would give
  // 2.0.
  EXPECT_DOUBLE_EQ(*partialFrameDeadline(state_), kStart + 1.9 + kPartialFrameTimeout);
}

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
  // 63 + CC + 01 is 130 hex, and adding D0 brings the low byte to 0.
  EXPECT_EQ(badChecksumVerdict(Bytes{0x63, 0xCC, 0x01, 0x00}), "checksum bad, expected D0");
}

}  // namespace
}  // namespace viewpost::camsim
