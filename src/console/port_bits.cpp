/*
 * Flips the flags behind the function keys and sends the resulting command; the port bits always
 * go out together, so one key press repeats the state of the other three.
 */
#include "console/port_bits.h"

#include "console/send_command.h"
#include "protocol/command_packet.h"

namespace viewpost::console {

using protocol::codeValue;
using protocol::CommandCode;

void sendPortBits() {
  std::int16_t code = codeValue(CommandCode::PortBitsBase);
  for (const PortBit& bit : kPortBits) {
    // A true flag is -1, all bits set, so the AND gives the whole bitValue.
    code = static_cast<std::int16_t>(code | (consoleState.*bit.flag & bit.bitValue));
  }
  sendCommand(consoleState.address, code);
}

void togglePortBit(Truth ConsoleState::*flag) {
  consoleState.*flag = invert(consoleState.*flag);
  sendPortBits();
}

void toggleCameraMenu() {
  const std::int16_t data = consoleState.menuToggle != 0 ? kMenuDataSecond : kMenuDataFirst;
  sendCommandWithData(consoleState.address, codeValue(CommandCode::ConfigMenu), data);
  consoleState.menuToggle = invert(consoleState.menuToggle);
}

}  // namespace viewpost::console
