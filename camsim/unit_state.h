// The simulated camera unit: what it was told and where its movements have got to.
//
// Each of the five axes runs in at most one direction at a time; a start in the opposite
// direction replaces the running one, a stop ends it. While an axis runs its position moves at
// the axis's fixed rate and halts at its end stops; the axis still counts as running there, as a
// motor that was never told to stop. Positions advance with injected time: every operation
// first brings the unit up to the time it is given, so a test steps through time without
// sleeping. The port bits are the low four bits of the last port-bits code, and the menu is
// opened by data 1 and closed by data 2.
#pragma once

#include <array>
#include <cstdint>
#include <iterator>
#include <span>
#include <string_view>

#include "camsim/commands.h"
#include "protocol/command_packet.h"

namespace viewpost::camsim {

/// Seconds on the simulator's clock.
using Seconds = double;

struct AxisRange {
  std::string_view name;
  std::string_view negative;  ///< name of the direction that lowers the position
  std::string_view positive;
  double minimum;
  double maximum;
  double start;
  double ratePerSecond;
  std::string_view unit;
};

// Pan and tilt are angles from the home position; focus runs from nearest (0) to infinity (100),
// zoom is the magnification, iris the opening. Every full travel takes a few seconds.
inline constexpr AxisRange kAxisRanges[] = {
    {"pan", "left", "right", -170.0, 170.0, 0.0, 20.0, "deg"},
    {"tilt", "down", "up", -90.0, 30.0, 0.0, 10.0, "deg"},
    {"focus", "near", "far", 0.0, 100.0, 50.0, 25.0, "%"},
    {"zoom", "out", "in", 1.0, 20.0, 1.0, 4.0, "x"},
    {"iris", "close", "open", 0.0, 100.0, 50.0, 20.0, "%"},
};
static_assert(std::size(kAxisRanges) == kAxisCount);

inline constexpr int kMenuOpenData = 1;
inline constexpr int kMenuCloseData = 2;

struct AxisState {
  int direction = 0;  ///< -1, 0 (stopped) or +1
  double position = 0.0;
};

struct UnitState {
  protocol::CameraAddress address = 0;
  std::array<AxisState, kAxisCount> axes{};
  std::uint8_t portBits = 0;  ///< bit 0 is port bit 1
  bool menuOpen = false;
  int menuData = 0;    ///< data of the last menu command; 0 before the first
  Seconds time = 0.0;  ///< the moment the positions hold for
};

const AxisRange& rangeOf(Axis axis);

/// A unit at rest at its start positions.
UnitState makeUnitState(protocol::CameraAddress address, Seconds now);

/// Moves every running axis on to `now`; an earlier time changes nothing.
void advanceUnit(UnitState& unit, Seconds now);

/// Brings the unit to `now`, then carries out one accepted frame (address, code, [data,] sum).
void applyFrame(UnitState& unit, std::span<const std::uint8_t> frame, Seconds now);

/// Whether the axis runs against the end stop it is heading for.
bool atEndStop(const UnitState& unit, Axis axis);

/// Whether some axis runs and has not reached its end stop, so positions still change.
bool isMoving(const UnitState& unit);

}  // namespace viewpost::camsim
