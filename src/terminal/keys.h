// The key poll and the keyboard's other uses.
//
// pollKey never waits: it takes the oldest key the keyboard holds, or the next byte of a
// redirected standard input, and hands it over as a KeyString (key_string.h); it echoes nothing.
// Keys typed while the program is busy wait in the keyboard's type-ahead, in the order typed.
// Ctrl-C is the character 3 here, not a break; Ctrl-Break is dropped; an extended key the PC
// keyboard lacks (Ctrl-Up, Alt-Left, ...) is taken and gives the empty string. The end of a
// redirected standard input ends the program normally (runtime::endProgram).
//
// waitForKey is how a caller with nothing to do sleeps: it returns once a key (or input byte, or
// the input's end) is there, or a signal came, without taking anything.
#pragma once

#include <cstdint>

#include "terminal/key_string.h"

namespace viewpost::terminal {

inline constexpr std::uint8_t kEnter = 13;
inline constexpr std::uint8_t kBackspace = 8;
inline constexpr std::uint8_t kEscape = 27;
inline constexpr std::uint8_t kCtrlC = 3;

/// Takes the oldest waiting key; the empty string when there is none. Never waits.
KeyString pollKey();

/// Codes 97 to 122 (a to z) become 65 to 90; every other code, and a longer string, stays.
KeyString toUpper(const KeyString& key);

/// Waits until a key or redirected input is there, or a signal came; takes nothing. A poll
/// after it may still be empty (Ctrl-Break, a key outside the PC set, an Esc just timed out).
void waitForKey();

/// The wake-up of waitForKeyOrWake is ready; false when the terminal has none.
bool keyWaitCanBeWoken();

/// Waits as waitForKey does, and also until wakeKeyWait is called (a call that no such wait has
/// ended yet ends the next one); returns at once where only a timer could bring a key.
void waitForKeyOrWake();

/// Ends the waitForKeyOrWake under way, or else the next one. From any thread; never blocks.
void wakeKeyWait();

/// Drops every key typed ahead.
void discardTypeAhead();

/// Waits for one key press and takes it, without echo.
void awaitKeyPress();

}  // namespace viewpost::terminal
