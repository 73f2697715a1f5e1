// The function keys: F1 to F4 toggle the four port bits of the camera unit, and every toggle
// sends all four in one command; F10 sends the configuration-menu command, alternately with the
// data 1 and 2. The flags record what was last sent; the camera's real state is never learnt.
#pragma once

#include <cstdint>

#include "console/console_state.h"

namespace viewpost::console {

struct PortBit {
  Truth ConsoleState::*flag;
  std::int16_t bitValue;
};

/// PortBits: the four flags with their bits in the command byte.
inline constexpr PortBit kPortBits[] = {
    {&ConsoleState::portBit1, 1},
    {&ConsoleState::portBit2, 2},
    {&ConsoleState::portBit3, 4},
    {&ConsoleState::portBit4, 8},
};

inline constexpr std::int16_t kMenuDataFirst = 1;
inline constexpr std::int16_t kMenuDataSecond = 2;

/// Sends the port-bits command: 0xE0 OR the bits of the four flags.
void sendPortBits();

/// The action of F1 to F4: invert the flag, then send all four bits.
void togglePortBit(Truth ConsoleState::*flag);

/// The action of F10: the menu command with data 1, or 2 when menuToggle is set; then invert it.
void toggleCameraMenu();

}  // namespace viewpost::console
