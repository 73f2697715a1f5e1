/*
 * Keeps each unit's positions up to date on demand rather than in small ticks. advanceUnit covers
 * the time since the last update in one step, which works because directions change here only in
 * applyFrame, and that advances first, so the old direction accounts for the time before the
 * frame.
 */
#include "camsim/unit_state.h"

#include <algorithm>

namespace viewpost::camsim {
namespace {

AxisState& axisOf(UnitState& unit, Axis axis) {
  return unit.axes[static_cast<std::size_t>(axis)];
}

}  // namespace

const AxisRange& rangeOf(Axis axis) {
  return kAxisRanges[static_cast<std::size_t>(axis)];
}

UnitState makeUnitState(protocol::CameraAddress address, Seconds now) {
  UnitState unit;
  unit.address = address;
  unit.time = now;
  for (std::size_t i = 0; i < kAxisCount; ++i)
    unit.axes[i].position = kAxisRanges[i].start;
  return unit;
}

void advanceUnit(UnitState& unit, Seconds now) {
  if (now <= unit.time)
    return;
  const Seconds elapsed = now - unit.time;
  for (std::size_t i = 0; i < kAxisCount; ++i) {
    AxisState& axis = unit.axes[i];
    const AxisRange& range = kAxisRanges[i];
    // 60 s of panning left from 0 gives -1200, held at -170. Clamping stores the limit itself, so
    // atEndStop can compare without a tolerance.
    axis.position = std::clamp(axis.position + axis.direction * range.ratePerSecond * elapsed,
                               range.minimum, range.maximum);
  }
  unit.time = now;
}

void applyFrame(UnitState& unit, std::span<const std::uint8_t> frame, Seconds now) {
  advanceUnit(unit, now);
  // The frame must hold at least two bytes, and a third for a menu command. An unknown code still
  // advances the unit.
  const CommandInfo* command = findCommand(frame[1]);
  if (command == nullptr)
    return;
  switch (command->effect) {
    case Effect::Motion:
      axisOf(unit, command->axis).direction = command->direction;
      break;
    case Effect::Menu:
      // Data other than open or close is recorded but leaves the menu as it was.
      unit.menuData = frame[2];
      if (unit.menuData == kMenuOpenData)
        unit.menuOpen = true;
      else if (unit.menuData == kMenuCloseData)
        unit.menuOpen = false;
      break;
    case Effect::PortBits:
      unit.portBits = frame[1] & 0x0F;
      break;
  }
}

bool atEndStop(const UnitState& unit, Axis axis) {
  const AxisState& state = unit.axes[static_cast<std::size_t>(axis)];
  const AxisRange& range = rangeOf(axis);
  return (state.direction > 0 && state.position >= range.maximum) ||
         (state.direction < 0 && state.position <= range.minimum);
}

bool isMoving(const UnitState& unit) {
  for (std::size_t i = 0; i < kAxisCount; ++i) {
    if (unit.axes[i].direction != 0 && !atEndStop(unit, static_cast<Axis>(i)))
      return true;
  }
  return false;
}

}  // namespace viewpost::camsim
