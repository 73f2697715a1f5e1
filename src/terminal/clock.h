// The clock: the local time of day in seconds since midnight, single precision.
//
// The reading is formed exactly in hundredths, divided by 100 in extended precision and rounded
// once to a float, so it has the clock's hundredths as far as single precision holds them (a
// step of 1/256 s from 09:06:08 on, 1/128 s from 18:12:16 on). It falls back to 0 at midnight.
// Each call reads the clock afresh; nothing is smoothed.
#pragma once

#include <chrono>

#include "terminal/terminal_host.h"

namespace viewpost::terminal {

/// The time of day in seconds since midnight, 0 to 86399.99.
float secondsSinceMidnight();

/// The reading of a time of day.
float secondsOf(const TimeOfDay& time);

/// Sleeps for the duration; signals that come meanwhile are serviced.
void sleepFor(std::chrono::microseconds duration);

}  // namespace viewpost::terminal
