// ConsoleState: the console's one global record, and the console's fixed constants.
//
// Every flag is a truth value (false 0, true -1) toggled by bitwise NOT. The ten movement flags
// make up the five axis pairs (motion.h), the four port bits the port-bits command (port_bits.h).
#pragma once

#include <string_view>

#include "protocol/command_packet.h"
#include "runtime/truth.h"
#include "terminal/key_string.h"

namespace viewpost::console {

struct ConsoleState {
  Truth quitRequested = kFalse;
  Truth menuToggle = kFalse;
  Truth panRight = kFalse;
  Truth panLeft = kFalse;
  Truth tiltUp = kFalse;
  Truth tiltDown = kFalse;
  Truth zoomIn = kFalse;
  Truth zoomOut = kFalse;
  Truth focusNear = kFalse;
  Truth focusFar = kFalse;
  Truth irisOpen = kFalse;
  Truth irisClose = kFalse;
  Truth portBit1 = kFalse;
  Truth portBit2 = kFalse;
  Truth portBit3 = kFalse;
  Truth portBit4 = kFalse;
  protocol::CameraAddress address = 0;
  /// The key of the current pass, upper-cased when it is one character long.
  terminal::KeyString lastKey;
  std::int16_t lastKeyLength = 0;
  /// Seconds since midnight when lastKey arrived.
  float keyTime = 0;
};

extern ConsoleState consoleState;

/// The address prompt; the terminal adds "? " after it.
inline constexpr std::string_view kAddressPrompt = "Camera address ";
inline constexpr protocol::CameraAddress kLowestAddress = 1;
inline constexpr protocol::CameraAddress kHighestAddress = 99;

/// The camera line: the first serial port at 4800 baud, no parity, 8 data bits, 1 stop bit.
inline constexpr std::string_view kLineSpec = "COM1:4800,N,8,1";

/// The least time from one key's arrival to the handling of the next, in seconds.
inline constexpr float kPacingInterval = 0.05f;

/// Sets every flag to false, in the order of the record (the start-up's step).
void clearConsoleFlags();

}  // namespace viewpost::console
