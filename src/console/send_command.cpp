/*
 * Builds one frame per call and writes it under the console's fixed file number; with no line open
 * there, writeBytes raises a fatal error.
 */
#include "console/send_command.h"

#include "line/camera_line.h"

namespace viewpost::console {

void sendCommand(std::int16_t address, std::int16_t command) {
  line::writeBytes(line::kCameraFileNumber, protocol::makeCommandPacket(address, command).span());
}

void sendCommandWithData(std::int16_t address, std::int16_t command, std::int16_t data) {
  line::writeBytes(line::kCameraFileNumber,
                   protocol::makeCommandPacketWithData(address, command, data).span());
}

}  // namespace viewpost::console
