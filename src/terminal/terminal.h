// The operator terminal: the screen, the prompted number input, the key poll and the clock.
//
// Everything the console and the run-time frame use of the terminal, in one place; each topic
// has its own header. The terminal shows an 80 by 30 screen (screen.h), reads a whole number
// with a line editor (line_input.h), polls keys as PC key strings (keys.h), reads the clock
// (clock.h) and notes at start whether standard input and output are the console
// (standard_streams.h). Tests put a FakeTerminal (fake_terminal.h) in force instead of the
// Linux terminal; the program has the Linux terminal only.
#pragma once

#include "terminal/clock.h"
#include "terminal/key_string.h"
#include "terminal/keys.h"
#include "terminal/line_input.h"
#include "terminal/screen.h"
#include "terminal/standard_streams.h"
