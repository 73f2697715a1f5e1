/*
 * Checks a single unit without decoder or log: the helpers build frames for address 1, applyFrame
 * carries them out at chosen times, and the tests read the resulting fields. Movement is covered
 * by a table of timed commands and by running each start command into its end stop. The rest cover
 * time going backwards, port bits and the menu, and check that the latter two leave a running axis
 * alone.
 */
#include "camsim/unit_state.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace viewpost::camsim {
namespace {

using Frame = std::vector<std::uint8_t>;

// Fits the codes that take no data. applyFrame reads neither the address nor the checksum, but the
// frame is still built complete.
Frame frameOf(CommandCode code) {
  const auto byte = static_cast<std::uint8_t>(code);
  return {0x01, byte, protocol::packetChecksum({0x01, byte})};
}

Frame menuFrame(std::uint8_t data) {
  const auto code = static_cast<std::uint8_t>(CommandCode::ConfigMenu);
  return {0x01, code, data, protocol::packetChecksum({0x01, code, data})};
}

// bits must stay within 0 to 15; a higher bit would alter the command part of the code.
Frame portBitsFrame(std::uint8_t bits) {
  const auto code = std::uint8_t(static_cast<std::uint8_t>(CommandCode::PortBitsBase) | bits);
  return {0x01, code, protocol::packetChecksum({0x01, code})};
}

double positionOf(const UnitState& unit, Axis axis) {
  return unit.axes[std::size_t(axis)].position;
}

int directionOf(const UnitState& unit, Axis axis) {
  return unit.axes[std::size_t(axis)].direction;
}

struct Step {
  Seconds time;
  CommandCode code;
};

// Steps are listed in time order: a step dated before the unit's time would move nothing but still
// change the direction at once.
struct MotionCase {
  std::string name;
  std::vector<Step> steps;
  Seconds lookAt;
  Axis axis;
  int direction;
  double position;
};

// Rates: pan 20 deg/s, tilt 10 deg/s, focus 25 %/s, zoom 4 x/s, iris 20 %/s (kAxisRanges).
const MotionCase kMotionCases[] = {
    {"runs while started", {{0, CommandCode::PanRight}}, 2.0, Axis::Pan, +1, 40.0},
    {"stop holds the position",
     {{0, CommandCode::PanRight}, {1.5, CommandCode::PanStop}},
     10.0,
     Axis::Pan,
     0,
     30.0},
    {"opposite start replaces without a stop",
     {{0, CommandCode::PanRight}, {1, CommandCode::PanLeft}},
     3.0,
     Axis::Pan,
     -1,
     -20.0},
    {"start of the running direction keeps it running",
     {{0, CommandCode::TiltDown}, {1, CommandCode::TiltDown}},
     2.0,
     Axis::Tilt,
     -1,
     -20.0},
    {"stop of another pair leaves this one running",
     {{0, CommandCode::TiltUp}, {0.5, CommandCode::ZoomIn}, {1, CommandCode::ZoomStop}},
     2.0,
     Axis::Tilt,
     +1,
     20.0},
    {"stop when idle changes nothing", {{1, CommandCode::FocusStop}}, 2.0, Axis::Focus, 0, 50.0},
    {"focus near lowers the focus",
     {{0, CommandCode::FocusNear}, {1, CommandCode::FocusStop}},
     2.0,
     Axis::Focus,
     0,
     25.0},
    {"zoom in from the wide end", {{0, CommandCode::ZoomIn}}, 2.0, Axis::Zoom, +1, 9.0},
    {"iris closes then opens",
     {{0, CommandCode::IrisClose}, {1, CommandCode::IrisOpen}},
     1.5,
     Axis::Iris,
     +1,
     40.0},
    {"tilt stops at the upper end stop", {{0, CommandCode::TiltUp}}, 60.0, Axis::Tilt, +1, 30.0},
    {"reversing from an end stop moves away at once",
     {{0, CommandCode::PanLeft}, {60, CommandCode::PanRight}},
     61.0,
     Axis::Pan,
     +1,
     -150.0},
};

TEST(UnitState, MovementsAdvanceWithTime) {
  for (const MotionCase& c : kMotionCases) {
    SCOPED_TRACE(c.name);
    UnitState unit = makeUnitState(1, 0.0);
    for (const Step& step : c.steps)
      applyFrame(unit, frameOf(step.code), step.time);
    // The last step only sets a direction, so the movement after it appears once the unit is
    // brought to lookAt. In the iris case, 50 closes for 1 s to 30, then opens for 0.5 s to 40.
    advanceUnit(unit, c.lookAt);
    EXPECT_EQ(directionOf(unit, c.axis), c.direction);
    EXPECT_DOUBLE_EQ(positionOf(unit, c.axis), c.position);
  }
}

TEST(UnitState, EveryStartRunsIntoItsEndStop) {
  for (const CommandInfo& command : kCommands) {
    if (command.effect != Effect::Motion || command.direction == 0)
      continue;
    SCOPED_TRACE(std::string(command.name));
    const AxisRange& range = rangeOf(command.axis);
    UnitState unit = makeUnitState(1, 100.0);
    // Zoom starts at its wide end; start every axis from the middle of its travel.
    unit.axes[std::size_t(command.axis)].position = (range.minimum + range.maximum) / 2;
    // Same time as the unit was made, so nothing has moved yet when the checks below run.
    applyFrame(unit, frameOf(command.code), 100.0);
    EXPECT_TRUE(isMoving(unit));
    EXPECT_FALSE(atEndStop(unit, command.axis));
    // 900 s is far more than needed: pan, from the middle, covers its 170 degrees in 8.5 s.
    advanceUnit(unit, 1000.0);
    EXPECT_DOUBLE_EQ(positionOf(unit, command.axis),
                     command.direction > 0 ? range.maximum : range.minimum);
    // Still told to move, but nothing changes any more.
    EXPECT_EQ(directionOf(unit, command.axis), command.direction);
    EXPECT_TRUE(atEndStop(unit, command.axis));
    EXPECT_FALSE(isMoving(unit));
  }
}

TEST(UnitState, EarlierTimeChangesNothing) {
  UnitState unit = makeUnitState(1, 0.0);
  applyFrame(unit, frameOf(CommandCode::PanRight), 0.0);
  advanceUnit(unit, 2.0);
  advanceUnit(unit, 1.0);
  EXPECT_DOUBLE_EQ(positionOf(unit, Axis::Pan), 40.0);
  // Only 0.5 s is added, 10 degrees, because the earlier time did not set the unit's clock back;
  // counted from 1.0 it would be 30.
  advanceUnit(unit, 2.5);
  EXPECT_DOUBLE_EQ(positionOf(unit, Axis::Pan), 50.0);
}

TEST(UnitState, PortBitsAreTheLowNibbleOfTheLastCode) {
  UnitState unit = makeUnitState(1, 0.0);
  applyFrame(unit, frameOf(CommandCode::PanRight), 0.0);
  // 5 followed by 4 clears port bit 1, so merely adding new bits to the old ones would fail.
  const std::uint8_t sequence[] = {0x1, 0x5, 0x4, 0xF, 0x0};
  for (const std::uint8_t bits : sequence) {
    applyFrame(unit, portBitsFrame(bits), 1.0);
    EXPECT_EQ(unit.portBits, bits);
  }
  EXPECT_EQ(directionOf(unit, Axis::Pan), +1);
}

TEST(UnitState, MenuOpensWithDataOneAndClosesWithDataTwo) {
  UnitState unit = makeUnitState(1, 0.0);
  applyFrame(unit, frameOf(CommandCode::ZoomIn), 0.0);
  struct MenuStep {
    std::uint8_t data;
    bool open;
  };
  // 7 means neither open nor close: it is stored as the last data while the menu stays open.
  const MenuStep steps[] = {{1, true}, {2, false}, {1, true}, {7, true}, {2, false}, {2, false}};
  for (const MenuStep& step : steps) {
    applyFrame(unit, menuFrame(step.data), 1.0);
    EXPECT_EQ(unit.menuOpen, step.open) << int(step.data);
    EXPECT_EQ(unit.menuData, step.data);
  }
  EXPECT_EQ(directionOf(unit, Axis::Zoom), +1);
  EXPECT_EQ(unit.portBits, 0);
}

}  // namespace
}  // namespace viewpost::camsim
