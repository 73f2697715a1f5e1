/*
 * Compares rendered screens with exact text, spacing included. The fixture simulates units 1 and
 * 12; packets go in through receiveBytes, and render brings both units to the asked time before
 * drawing. The tests cover the unit blocks, how traffic is fitted into the free rows, and the
 * screen before anything has arrived.
 */
#include "camsim/state_view.h"

#include <gtest/gtest.h>

namespace viewpost::camsim {
namespace {

class StateViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Options options;
    options.linkPath = "com1";
    options.addresses = {1, 12};
    state_ = makeSimState(options, 0.0);
  }

  std::vector<std::string> render(Seconds now, std::size_t rows) {
    // renderView draws the stored positions, so without this step a running pan would show where
    // its last packet left it.
    for (UnitState& unit : state_.units)
      advanceUnit(unit, now);
    return renderView(state_, "com1 -> /dev/pts/7", now, rows);
  }

  SimState state_;
};

TEST_F(StateViewTest, ShowsEachUnitsMotionPortsAndMenu) {
  // Pan runs 2.5 s at 20 deg/s to 50. Zoom starts at its minimum of 1, so zooming out is against
  // the end stop from the first moment. E9 carries 9, which sets port bits 1 and 4.
  receiveBytes(state_, Bytes{0x01, 0x82, 0x7D, 0x01, 0x8B, 0x74, 0x01, 0xE9, 0x16}, 0.0);
  receiveBytes(state_, Bytes{0x0C, 0xCC, 0x01, 0x27, 0x0C, 0xCC, 0x02, 0x26}, 1.0);
  const std::vector<std::string> lines = render(2.5, 24);
  const std::vector<std::string> expected = {
      "camsim  up 2.5 s  (Ctrl-C ends)",
      "line com1 -> /dev/pts/7",
      "accepted 5  other addresses 0  bad checksums 0  garbage bytes 0",
      "",
      "unit 1",
      "  pan    right     50.0 deg (-170 to 170)",
      "  tilt   -          0.0 deg (-90 to 30)",
      "  focus  -         50.0 %   (0 to 100)",
      "  zoom   out        1.0 x   (1 to 20)  end stop",
      "  iris   -         50.0 %   (0 to 100)",
      "  ports  1 on  2 off 3 off 4 on ",
      "  menu   closed",
      "",
      "unit 12",
      "  pan    -          0.0 deg (-170 to 170)",
      "  tilt   -          0.0 deg (-90 to 30)",
      "  focus  -         50.0 %   (0 to 100)",
      "  zoom   -          1.0 x   (1 to 20)",
      "  iris   -         50.0 %   (0 to 100)",
      "  ports  1 off 2 off 3 off 4 off",
      "  menu   closed (last data 2)",
      "",
  };
  ASSERT_GE(lines.size(), expected.size());
  EXPECT_EQ(std::vector(lines.begin(), lines.begin() + std::ptrdiff_t(expected.size())), expected);
}

TEST_F(StateViewTest, RecentTrafficFillsTheRowsLeftNewestLast) {
  for (int i = 0; i < 30; ++i)
    receiveBytes(state_, Bytes{0x01, 0x83, 0x7C}, double(i));
  receiveBytes(state_, Bytes{0xFF}, 40.0);
  // Two units take 22 rows with the gap before the traffic, which is 31 lines long.
  for (const std::size_t rows : {24u, 30u, 60u}) {
    SCOPED_TRACE(rows);
    const std::vector<std::string> lines = render(41.0, rows);
    EXPECT_EQ(lines.size(), std::min<std::size_t>(rows, 22 + 31));
    EXPECT_EQ(lines.back(), "   40.000 < FF           garbage, 1 byte  [no frame, skipped]");
  }
  // Too few rows for any traffic: the units still come first.
  const std::vector<std::string> small = render(41.0, 12);
  // The units need 21 lines, so the result is longer than the 12 rows asked for: unit blocks are
  // not cut here.
  EXPECT_EQ(small[4], "unit 1");
  EXPECT_EQ(small.back(), "  menu   closed");
}

TEST_F(StateViewTest, SaysSoBeforeTheFirstPacket) {
  EXPECT_EQ(render(0.0, 30).back(), "no packets yet");
}

}  // namespace
}  // namespace viewpost::camsim
