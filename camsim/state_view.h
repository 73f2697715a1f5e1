// The live view: the state of every simulated unit, redrawn whole on the terminal.
//
// renderView turns the state into the lines of one screen: a heading with the line's name and
// the counters, one block per unit (each axis with its direction, position and range, the port
// bits, the menu), and as many of the recent log lines as the remaining rows hold. It only
// formats; the screen guard of the event loop writes the lines and owns the terminal's modes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "camsim/simulator.h"

namespace viewpost::camsim {

/// The lines of one screen of `rows` lines; units are advanced to `now` by the caller.
std::vector<std::string> renderView(const SimState& state, std::string_view lineName, Seconds now,
                                    std::size_t rows);

}  // namespace viewpost::camsim
